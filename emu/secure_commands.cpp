// The password, area-table and secure-volume commands. On a layout-8 drive the primary
// volume's address shows the public area until the drive accepts its password (a Write_Pass
// block with the password at bytes 16-21) or its PIN (SECURE_LOGIN); then it shows the secure
// area until a block with the password at bytes 0-5, AREA_SELECT 0, a PREFORMAT or a re-plug.
// What the host sends is kept for tests; no byte of a password, PIN or area block is logged.
#include <algorithm>

#include "common/vendor_values.h"
#include "emu/command_table.h"

namespace llf::emu {
namespace {

constexpr size_t kPasswordLength = 6;

bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

void Refuse(CommandCall& c) { c.Fail(kSenseAccessNotAuthorized); }

}  // namespace

void WritePass(CommandCall& c) {
  const bool guarded =
      c.Cdb(3) == vendor::kWritePasswordGuard[0] && c.Cdb(4) == vendor::kWritePasswordGuard[1];
  if (!guarded && (c.Cdb(3) != 0 || c.Cdb(4) != 0)) {
    c.Fail(kSenseInvalidField);
    return;
  }
  if (!c.Field(c.Cdb(2) == 0x01) || !c.Zero(5, 11)) return;  // selector 1
  if (!c.NeedData(Direction::Out, 512)) return;
  ControllerState& st = c.drive.state();
  PasswordBlock received;
  received.selector = c.Cdb(2);
  received.guarded = guarded;
  std::copy_n(c.DataOut(512).begin(), 512, received.block.begin());
  st.receipts.passwordBlocks.push_back(received);
  if (!c.drive.HasSecureArea()) return;

  const auto opening = std::span<const uint8_t>(received.block).subspan(16, kPasswordLength);
  const auto closing = std::span<const uint8_t>(received.block).first(kPasswordLength);
  const bool open = !AllZero(opening) && AllZero(closing);
  const bool close = AllZero(opening) && !AllZero(closing);
  if (!open && !close) {
    c.Fail(kSenseInvalidParameterList);
    return;
  }
  const auto given = open ? opening : closing;
  if (!st.password) {
    st.password = SecretDigest::Of(given);  // the drive takes the first it is given
  } else if (!st.password->Matches(given)) {
    Refuse(c);
    return;
  }
  st.secureOpen = open;
}

// FF 21 00 00 02 00 00: 512 bytes (little-endian at 3-6).
void ReadAreaTable(CommandCall& c) {
  if (!c.Zero(2, 3) || !c.Field(c.Cdb(4) == 0x02) || !c.Zero(5, 11)) return;
  std::array<uint8_t, 512> reply{};
  const AreaTable& t = c.drive.state().areaTable;
  std::copy(t.begin(), t.end(), reply.begin());
  const uint32_t allocation = c.Cdb(3) | (uint32_t{c.Cdb(4)} << 8) | (uint32_t{c.Cdb(5)} << 16) |
                              (uint32_t{c.Cdb(6)} << 24);  // 512, little-endian
  c.ReplyIn(reply, allocation);
}

void WriteAreaTable(CommandCall& c) {
  if (!c.Zero(2, 11) || !c.NeedData(Direction::Out, kAreaTableSize)) return;
  AreaTable t{};
  std::copy_n(c.DataOut(kAreaTableSize).begin(), kAreaTableSize, t.begin());
  // The controller checks the table as the host should have: at most eight entries, each
  // carrying its own number.
  bool valid = t[0] <= 8;
  for (size_t i = 0; valid && i < t[0]; ++i) valid = t[2 + 8 * i] == i;
  if (!valid) {
    c.Fail(kSenseInvalidParameterList);
    return;
  }
  ControllerState& st = c.drive.state();
  st.areaTable = t;
  st.receipts.areaTableWrites.push_back(t);
}

// FF A0 00 00: selector 0.
void ReadSecureStatus(CommandCall& c) {
  if (!c.Zero(2, 11)) return;
  c.ReplyIn(c.drive.state().secureStatus, c.drive.state().secureStatus.size());
}

void SecureSetup(CommandCall& c) {
  const uint8_t x = c.Cdb(6);
  if (c.Cdb(2) != 0 || c.Cdb(3) != 0 || c.Cdb(4) != 0 || c.Cdb(5) != 0 || c.Cdb(7) != 0xA2 ||
      (x != 0x00 && x != 0x41)) {
    c.Fail(kSenseInvalidField);
    return;
  }
  if (!c.Zero(8, 11)) return;
  if (!c.NeedData(Direction::Out, 20)) return;
  ControllerState& st = c.drive.state();
  SecureSetupReceipt r;
  r.selector = c.Cdb(3);
  r.flagByte = x;
  std::copy_n(c.DataOut(20).begin(), 20, r.data.begin());
  st.receipts.secureSetups.push_back(r);
  st.pin = SecretDigest::Of(std::span<const uint8_t>(r.data).subspan(4));
}

// FF A4 00 00: selector 0.
void SecureLogin(CommandCall& c) {
  if (!c.Zero(2, 11) || !c.NeedData(Direction::Out, 16)) return;
  ControllerState& st = c.drive.state();
  SecureLoginReceipt r;
  r.selector = c.Cdb(3);
  std::copy_n(c.DataOut(16).begin(), 16, r.data.begin());
  // Before a set-up the drive has no PIN of its own and takes any.
  r.accepted = !st.pin || st.pin->Matches(r.data);
  st.receipts.secureLogins.push_back(r);
  if (!r.accepted) {
    Refuse(c);
    return;
  }
  if (c.drive.HasSecureArea()) st.secureOpen = true;
}

// FF 60 00 05 00: the one area block the program writes, W = 5.
void WriteAreaBlock(CommandCall& c) {
  if (!c.Zero(2, 2) || !c.Field(c.Cdb(3) == 0x05 && c.Cdb(4) == 0x00) || !c.Zero(5, 11) ||
      !c.NeedData(Direction::Out, 512))
    return;
  AreaBlockWrite w;
  w.parameter = static_cast<uint16_t>(c.Cdb(3) | (c.Cdb(4) << 8));
  std::copy_n(c.DataOut(512).begin(), 512, w.data.begin());
  c.drive.state().receipts.areaBlocks.push_back(w);
}

}  // namespace llf::emu
