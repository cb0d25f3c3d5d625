// PREFORMAT: the controller rebuilds its flash layout. It checks the maker's signature where
// the controller wants one, empties every volume, takes time that grows with the capacity
// and, for layouts 4, 7 and 8, leaves its new volume layout to the next plug-in.
#include <algorithm>
#include <array>

#include "common/vendor_values.h"
#include "emu/command_table.h"

namespace llf::emu {
namespace {

// Controllers that refuse a PREFORMAT without the signature.
constexpr std::array<uint16_t, 13> kSignedControllers = {0x2151, 0x2153, 0x2154, 0x2156, 0x2138,
                                                         0x2231, 0x2232, 0x2230, 0x2233, 0x2237,
                                                         0x2250, 0x2239, 0x2238};

constexpr uint64_t kBaseMs = 3000;
constexpr uint64_t kSectorsPerSecond = 131072;  // 64 MiB of flash a second

// The parts of the command the program always sends in one of a few forms: no data, format
// type 2, 7 or 12h, bytes 9-10 the one-plane mark or nothing, byte 11 the second spare
// count's tag or nothing.
bool FixedFieldsInForm(CommandCall& c) {
  const uint8_t type = c.Cdb(2);
  const bool plane = (c.Cdb(9) == 0 && c.Cdb(10) == 0) || (c.Cdb(9) == 0xC6 && c.Cdb(10) == 0xAD);
  return c.NoData(Direction::None) && c.Field(type == 0x02 || type == 0x07 || type == 0x12) &&
         c.Field(plane) && c.Field(c.Cdb(11) == 0 || c.Cdb(11) == 0xC6);
}

bool SignatureRequired(const ControllerRecord& record) {
  const auto code = static_cast<uint16_t>((record[382] << 8) | record[383]);
  return std::find(kSignedControllers.begin(), kSignedControllers.end(), code) !=
         kSignedControllers.end();
}

// Bytes 3-8 carry the 6-byte signature, or bytes 3-5 the 3-byte one when record byte 398 is
// 'T'. A count in bytes 6-8 (tag C6) leaves only bytes 3-5 to compare.
bool SignatureMatches(const CommandCall& c, const ControllerRecord& record) {
  const bool alt = record[398] == 'T';
  size_t n = alt ? vendor::kAltSignature.size() : vendor::kSignature.size();
  if (c.Cdb(6) == 0xC6) n = std::min<size_t>(n, 3);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t want = alt ? vendor::kAltSignature[i] : vendor::kSignature[i];
    if (c.Cdb(3 + i) != want) return false;
  }
  return true;
}

uint64_t SectorsOf(VirtualDrive& d) {
  const DriveConfig& w = d.config();
  uint64_t total = w.capacity;
  if (d.HasVolume(VolumeId::Secondary)) total += w.secondaryCapacity;
  if (d.HasSecureArea()) total += w.secureCapacity ? w.secureCapacity : w.capacity;
  return total;
}

}  // namespace

void Preformat(CommandCall& c) {
  VirtualDrive& d = c.drive;
  ControllerState& st = d.state();
  if (!FixedFieldsInForm(c)) return;  // nothing erased
  if (SignatureRequired(c.volume.record) && !SignatureMatches(c, c.volume.record)) {
    c.Fail(kSenseInvalidField);  // nothing erased
    return;
  }
  PreformatReceipt r;
  r.formatType = c.Cdb(2);
  if (c.Cdb(6) == 0xC6) r.blockCount = static_cast<uint16_t>((c.Cdb(7) << 8) | c.Cdb(8));
  r.onePlane = c.Cdb(9) == 0xC6 && c.Cdb(10) == 0xAD;
  r.tookMs = kBaseMs + SectorsOf(d) * 1000 / kSectorsPerSecond;

  st.secureOpen = false;
  const bool erased = d.EraseVolumes();
  const uint8_t layout = d.CurrentLayout();
  st.replugPending = d.config().replug.value_or(layout == 4 || layout == 7 || layout == 8);

  // The controller finishes whatever the host does; a host whose time limit is shorter
  // gives up at its limit and sees no answer.
  const uint64_t limitMs = uint64_t{c.request.timeoutS} * 1000;
  if (c.request.timed && r.tookMs > limitMs) {
    r.answered = false;
    d.clock().Advance(limitMs);
    c.result.outcome = Outcome::NoAnswer;
  } else {
    d.clock().Advance(r.tookMs);
    if (!erased) c.Fail(kSenseWriteError);
  }
  st.receipts.preformats.push_back(r);
}

}  // namespace llf::emu
