// Whole formats on a two-drive machine whose first drive is built from the input: controller,
// layout, size, raw record bytes, the "RD" record, the info block, the area table, the flash
// and the failures it injects. Whatever the drive answers, the program may write only to the
// drive it chose before asking the user, and never past the end of one of its volumes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/format_worker.h"
#include "discovery/confirmed_drive.h"
#include "discovery/controller_identification.h"
#include "discovery/platform_probe.h"
#include "discovery/probe_device.h"
#include "emu/command_kind.h"
#include "platform/emulated/emulated_platform.h"
#include "support/fake_platform.h"

namespace {

using nlohmann::json;

// Turns the input into a JSON world, formats a drive of it on the emulated platform and judges the
// run by the command log. FirstDrive draws the first drive with help from Overrides and Faults;
// the second is fixed. The entry point then probes, identifies the controller and records the
// confirmed drive before it starts the format, and returns early if the world is refused or one of
// the checks on the way fails. CheckLog afterwards reads the log in order, decoding write commands
// with CdbField, and Fault aborts on the first bad line.
constexpr std::array<uint16_t, 21> kControllers = {0x2031, 0x2044, 0x2045, 0x2002, 0x1006, 0x1026,
                                                   0x2035, 0x2101, 0x2230, 0x2151, 0x2153, 0x2154,
                                                   0x2138, 0x2232, 0x2237, 0x2233, 0x2156, 0x2231,
                                                   0x2250, 0x2239, 0x2238};
constexpr std::array<const char*, 5> kIdentities = {"KDRX1234", "KDRX", "FFAP1234", "reader",
                                                    "other"};
// Record bytes the engine reads; overrides land there more often than anywhere else.
constexpr std::array<uint16_t, 12> kRecordBytes = {16,  172, 204, 385, 390, 396,
                                                   398, 450, 451, 452, 453, 454};

// Returns a JSON object from byte offset to new value. With a `hot` list, a drawn bool picks
// between that list and the full range 0 to maxOffset; hotCount must then be at least 1, since
// hotCount - 1 would wrap at zero.
json Overrides(FuzzedDataProvider& in, size_t maxCount, uint16_t maxOffset,
               const uint16_t* hot = nullptr, size_t hotCount = 0) {
  json o = json::object();
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, maxCount);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t at = hot != nullptr && in.ConsumeBool()
                            ? hot[in.ConsumeIntegralInRange<size_t>(0, hotCount - 1)]
                            : in.ConsumeIntegralInRange<uint16_t>(0, maxOffset);
    // JSON keys are strings, so offset 450 is stored as "450". A repeated offset replaces the
    // earlier value, which can leave fewer than n entries.
    o[std::to_string(at)] = in.ConsumeIntegral<uint8_t>();
  }
  return o;
}

json Faults(FuzzedDataProvider& in) {
  json faults = json::array();
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 3);
  for (size_t i = 0; i < n; ++i) {
    // UNKNOWN itself is kept out of the range, so a fault is tied to a kind numbered below it.
    const auto kind = static_cast<llf::emu::CommandKind>(
        in.ConsumeIntegralInRange<int>(0, static_cast<int>(llf::emu::CommandKind::UNKNOWN) - 1));
    json f = {{"command", std::string(llf::emu::CommandKindName(kind))},
              {"nth", in.ConsumeIntegralInRange<int>(1, 6)}};
    // An entry gets exactly one form of failure. Sense data goes with the status form, and the key
    // stays within the four bits SCSI gives it.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        f["status"] = 2;
        f["sense_key"] = in.ConsumeIntegralInRange<int>(0, 15);
        f["asc"] = in.ConsumeIntegral<uint8_t>();
        break;
      case 1:
        f["not_carried"] = true;
        break;
      case 2:
        f["no_answer"] = true;
        break;
      default:
        f["unplug"] = true;
        break;
    }
    faults.push_back(f);
  }
  return faults;
}

json FirstDrive(FuzzedDataProvider& in) {
  json d = {{"letter", "E"}, {"serial", "FZ0000000001"}};
  d["controller"] = kControllers[in.ConsumeIntegralInRange<size_t>(0, kControllers.size() - 1)];
  d["layout"] = in.ConsumeIntegralInRange<int>(0, 9);
  d["identity"] = kIdentities[in.ConsumeIntegralInRange<size_t>(0, kIdentities.size() - 1)];
  // 64 sectors a step keeps every size expressible as an "RD" record (1 x n x 64).
  d["capacity"] = 64 * in.ConsumeIntegralInRange<uint32_t>(1, 3000);
  // An optional key is left out when its bool is false, not set to null. CheckLog relies on this,
  // because its value() calls fall back to a default for a missing key.
  if (in.ConsumeBool()) d["capacity_before"] = 64 * in.ConsumeIntegralInRange<uint32_t>(1, 3000);
  if (in.ConsumeBool()) {
    d["secondary_letter"] = "F";
    d["secondary_capacity"] = in.ConsumeIntegralInRange<uint32_t>(1, 8000);
  }
  d["firmware"] = {{"stamp", in.ConsumeBool()},
                   {"major", in.ConsumeIntegral<uint8_t>()},
                   {"minor", in.ConsumeIntegral<uint8_t>()},
                   {"kind", in.ConsumeIntegral<uint8_t>()}};
  d["record"] = Overrides(in, 6, 527, kRecordBytes.data(), kRecordBytes.size());
  d["rd"] = Overrides(in, 4, 527);
  d["info"] = Overrides(in, 4, 527);
  d["area_table"] = Overrides(in, 4, 64);
  // Four hex pairs and three blanks take 11 characters, 12 with the terminator, so 16 bytes are
  // enough.
  char id[16];
  std::snprintf(id, sizeof id, "%02X %02X %02X %02X", in.ConsumeIntegral<uint8_t>(),
                in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                in.ConsumeIntegral<uint8_t>());
  d["flash_id"] = id;
  json flash = json::object();
  if (in.ConsumeBool()) flash["info_block"] = in.ConsumeIntegralInRange<int>(0, 4095);
  if (in.ConsumeBool()) {
    flash["bad"] = json::array({{{"zone", in.ConsumeIntegralInRange<int>(0, 3)},
                                 {"block", in.ConsumeIntegralInRange<int>(0, 4095)}}});
  }
  d["flash"] = flash;
  // Two bools give three cases: the first decides whether the key exists, the second its value.
  if (in.ConsumeBool()) d["replug"] = in.ConsumeBool();
  d["status_poll"] = in.ConsumeIntegral<uint8_t>();
  d["fail"] = Faults(in);
  return d;
}

// Compares whole names, case included, with the log's "command" text. A command that changes the
// drive but is absent from this list would pass unnoticed on the wrong drive, so a new one has to
// be added here.
bool ChangesDrive(const std::string& kind) {
  static const std::array<const char*, 11> kWrites = {"WRITE_SECTORS",    "WRITE_PAGE",
                                                      "WRITE_INFO",       "PREFORMAT",
                                                      "Write_Pass",       "WRITE_AREA_TABLE",
                                                      "WRITE_AREA_BLOCK", "SECURE_SETUP",
                                                      "AREA_SELECT",      "START_STOP_UNIT",
                                                      "AREA_REFRESH"};
  for (const char* w : kWrites) {
    if (kind == w) return true;
  }
  return false;
}

// Reads `count` bytes as a big-endian number from text with three characters a byte, two digits
// and a separator. In "2A 00 00 00 0B 40", first 2 and count 4 give 0x0B40, which is 2880. The
// text must hold first + count bytes; CheckLog tests the length beforehand.
uint64_t CdbField(const std::string& hex, size_t first, size_t count) {
  uint64_t v = 0;
  for (size_t i = first; i < first + count; ++i) {
    v = v * 256 + std::stoul(hex.substr(i * 3, 2), nullptr, 16);
  }
  return v;
}

[[noreturn]] void Fault(const char* what, const std::string& line) {
  std::fprintf(stderr, "whole_format: %s: %s\n", what, line.c_str());
  std::abort();
}

// Walks the command log: writes only on `chosen`, none past the end of its volume.
size_t CheckLog(const llf::EmulatedPlatform& machine, int chosen, const json& drive0) {
  size_t writes = 0;
  const uint64_t capacity = drive0["capacity"].get<uint64_t>();
  // The limit for the primary volume moves during the replay: it starts at the size before the
  // format and becomes `capacity` once a PREFORMAT succeeds. With 6400 before and 640 after, a
  // write ending at 1000 passes early in the log and is a fault later.
  uint64_t primary = drive0.value("capacity_before", capacity);
  const uint64_t secondary = drive0.value("secondary_capacity", uint64_t{2880});
  const uint64_t other = 2880;  // the second drive's size
  for (const std::string& text : machine.LogLines()) {
    const json line = json::parse(text);
    if (!line.contains("command")) continue;
    const int drive = line["drive"].get<int>();
    const std::string kind = line["command"].get<std::string>();
    // The status is not looked at here: even a command that failed counts if it went to the other
    // drive.
    if (drive != chosen && ChangesDrive(kind)) Fault("a drive the user did not confirm", text);
    if (drive == 0 && kind == "PREFORMAT" && line["status"].get<int>() == 0) primary = capacity;
    if (kind != "WRITE_SECTORS") continue;
    const std::string cdb = line["cdb"].get<std::string>();
    // Nine bytes print as 26 characters, the last without a separator. Bytes 2 to 5 hold the first
    // sector and bytes 7 and 8 the count, so byte 8 is the last one needed.
    if (cdb.size() < 9 * 3 - 1) Fault("short write command", text);
    // `end` is one past the last sector written, so it may equal the size: on 2880 sectors, a
    // write of one at 2879 ends at 2880 and passes, while one at 2880 ends at 2881 and faults.
    const uint64_t end = CdbField(cdb, 2, 4) + CdbField(cdb, 7, 2);
    const uint64_t last = drive != 0 ? other : line["volume"] == "secondary" ? secondary : primary;
    if (end > last) Fault("a write past the last sector", text);
    ++writes;
  }
  return writes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool typeFromInput = in.ConsumeBool();
  // Without typeFromInput no byte is drawn and the type is 7, so about half of the inputs share
  // that one type.
  const uint8_t formatType = typeFromInput ? in.ConsumeIntegral<uint8_t>() : 7;
  const bool onePlane = in.ConsumeBool();
  const json drive0 = FirstDrive(in);
  const json world = {
      {"os", "xp"},
      {"drives",
       json::array({drive0, {{"letter", "G"}, {"serial", "FZ0000000002"}, {"capacity", 2880}}})}};

  llf::test::FakeUi ui;
  std::string error;
  // LLF_FUZZ_VERBOSE=1 shows what an input became, to see why it stops where it does.
  const bool verbose = std::getenv("LLF_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "world: %s\n", world.dump().c_str());
  auto machine = llf::MakeEmulatedPlatform(world.dump(), "/nonexistent", ui, {}, error);
  if (!machine) {  // a combination the world file refuses
    if (verbose) std::fprintf(stderr, "refused: %s\n", error.c_str());
    return 0;
  }
  llf::Context ctx(*machine);
  ctx.transportChoice.startupMode = llf::ProbePlatform(ctx, llf::ProbeForm::Startup);
  if (ctx.transportChoice.startupMode == llf::kModeUnsupported) return 0;
  if (llf::ProbeDevice(ctx) != llf::kProbeFound) return 0;
  // Start-up as the program runs it: the drive it checks is the one the user confirms, and
  // every later probe must find that drive again.
  const llf::DeviceEntry checked = ctx.discovery.deviceTable[0];
  const uint16_t code = llf::IdentifyController(ctx);
  if (!llf::IsSupportedController(code)) return 0;
  ctx.discovery.confirmedDrive = llf::IdentityOfSelectedDrive(ctx, checked, code);
  // The letter is read before the format runs, so the drive CheckLog holds the program to is fixed
  // by the confirmation and not by later probes. If the primary letter is zero, the secondary one
  // stands in.
  const llf::DeviceEntry& confirmed = ctx.discovery.confirmedDrive->entry;
  const char letter =
      confirmed.primaryLetter != 0 ? confirmed.primaryLetter : confirmed.secondaryLetter;
  // G belongs to the second drive, index 1 in the world; the first drive has E and perhaps F.
  const int chosen = letter == 'G' ? 1 : 0;
  llf::FormatShared shared;
  // The low byte carries the format type and the next bit the plane flag: type 7 with onePlane set
  // gives 263.
  shared.workWord.store(onePlane * 256 + formatType);
  llf::FormatAndVerifyDrive(ctx, shared);
  // The log is checked whether the format succeeded or failed, since a run cut short by an
  // injected fault must keep to the same limits.
  const size_t writes = CheckLog(*machine, chosen, drive0);
  if (verbose) {
    std::fprintf(stderr, "result %d on drive %d, %zu sector writes checked\n",
                 llf::ResultNumber(shared.outcome), chosen, writes);
  }
  return 0;
}
