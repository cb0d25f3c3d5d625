// A fault sweep over a whole run, on each transport: every command the formatted drive
// receives fails once, in turn (a CHECK CONDITION with a sense key, or a call that is not
// carried), the discovery commands of every probe included. Whatever fails, the program ends
// with one of its messages and the matching exit status, closes what it opened, and never
// sends the other drive anything but discovery; with --drive naming the first, not even that.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "format/format_world.h"

namespace llf::test {
namespace {

// The systems of the three transports.
const nlohmann::json kPassThrough = {{"os", "xp"}};
const nlohmann::json kAspi = {{"os", "me"}, {"aspi", true}};
const nlohmann::json kDriver = {{"os", "98"}, {"driver", "first"}};

// Drive 0 (E) is formatted; drive 1 (G), found after it, must stay as it was. G's
// controller is one start-up refuses, so that --yes has one drive to take; a probe that
// misses E finds G alone.
std::string SweepWorld(const nlohmann::json& fail, const nlohmann::json& system = kPassThrough) {
  nlohmann::json drive = BaseDrive();
  drive["fail"] = fail;
  nlohmann::json other = BaseDrive();
  other.merge_patch(
      {{"letter", "G"}, {"serial", "GG0000000002"}, {"image", "g.img"}, {"controller", "0x2155"}});
  nlohmann::json world = {{"os", "xp"}, {"log", "commands.jsonl"}};
  world["drives"] = nlohmann::json::array({drive, other});
  world.merge_patch(system);
  return world.dump();
}

struct Place {
  std::string kind;
  uint32_t nth;  // counted over the whole run on drive 0, as the emulator counts
};

// The places to fail: every command, discovery included, except that of the runs of sector
// writes only the first and the last, of the sector reads (verification's, but the first)
// the first three, five spread between and the last two, and, given `thin`, of a kind sent
// more than 20 times the first ten and the last two (the driver's READ_INFO polls after its
// preformats).
std::vector<Place> PlacesOf(const FormatRun& baseline, bool thin = false) {
  std::vector<std::string> kinds;
  for (const nlohmann::json& l : baseline.run.log) {
    if (l.value("drive", -1) == 0 && l.contains("command")) kinds.push_back(l["command"]);
  }
  std::map<std::string, std::vector<uint32_t>> seen;
  std::map<std::string, uint32_t> count;
  for (size_t i = 0; i < kinds.size(); ++i) {
    seen[kinds[i]].push_back(++count[kinds[i]]);
  }
  std::vector<Place> places;
  for (const auto& [kind, nths] : seen) {
    if (kind == "WRITE_SECTORS") {
      places.push_back({kind, nths.front()});
      places.push_back({kind, nths.back()});
    } else if (kind == "READ_SECTORS" && nths.size() > 10) {
      std::set<size_t> picked = {0, 1, 2, nths.size() - 2, nths.size() - 1};
      for (size_t k = 1; k <= 5; ++k) picked.insert(k * nths.size() / 6);
      for (const size_t i : picked) places.push_back({kind, nths[i]});
    } else if (thin && nths.size() > 20) {
      for (size_t i = 0; i < nths.size(); ++i)
        if (i < 10 || i + 2 >= nths.size()) places.push_back({kind, nths[i]});
    } else {
      for (uint32_t nth : nths) places.push_back({kind, nth});
    }
  }
  return places;
}

// A line of the format's log saying a command of this kind did not end well.
bool LogNamesAFailed(const std::string& log, const std::string& kind) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" command " + kind + " ");
    if (at != std::string::npos && line.compare(line.size() - 4, 4, ": ok") != 0) return true;
  }
  return false;
}

const std::set<std::string> kReadOnlyKinds = {"INQUIRY", "READ_INFO"};

struct SweepSystem {
  const char* name;
  nlohmann::json system;
  bool named = false;  // --drive E: the other drive is not even offered to discovery
};

class FaultSweepOn : public ::testing::TestWithParam<SweepSystem> {};

TEST_P(FaultSweepOn, EveryFailedCommandEndsInAResultAndSparesTheOtherDrive) {
  const nlohmann::json& system = GetParam().system;
  const bool driver = system == kDriver;
  // Verification runs, with few points: every one of its steps is there, not hundreds of
  // sector commands alike.
  FormatOptions options;
  options.args = {"--yes", "--verify-points", "16"};
  if (GetParam().named) options.args = {"--yes", "--verify-points", "16", "--drive", "E"};
  const WorldRunner baseRunner(SweepWorld(nlohmann::json::array(), system));
  const FormatRun baseline = RunFormat(baseRunner, options);
  ASSERT_EQ(baseline.ResultLine(), kOkLine);
  // The engine's part of drive 0's commands starts with its own record read, then "INFO".
  std::vector<nlohmann::json> drive0;
  for (const nlohmann::json& l : baseline.run.log) {
    if (l.value("drive", -1) == 0 && l.contains("command")) drive0.push_back(l);
  }
  ASSERT_GE(drive0.size(), kCommandsBeforeEngine + 2);
  // The driver carries them in its 16-byte packet.
  const std::string tail = driver ? "00 00 00 00 00 00 00 00" : "80 00 00 00";
  EXPECT_EQ(drive0[kCommandsBeforeEngine]["cdb"], "06 05 00 00 00 00 00 00 " + tail);
  EXPECT_EQ(drive0[kCommandsBeforeEngine + 1]["cdb"], "06 05 49 4e 46 4f 00 00 " + tail);

  const std::vector<Place> places = PlacesOf(baseline, system != kPassThrough);
  ASSERT_GT(places.size(), 10u);
  // A probe that misses E: at start-up G is checked and refused, at Format the dialog
  // says so (and --yes cancels), in the worker the format fails.
  const std::set<std::string> results = {kOkLine, kFailedLine, kCorruptedLine,
                                         kUnsupportedIcResultLine, kNotFoundLine};
  // Failures the format carries on past, and failures that must fail the format. The driver
  // writes a failed run of sectors once more after REQUEST SENSE. A drive may refuse
  // SYNCHRONIZE CACHE (it keeps no cache); the engine's one sector read (before the
  // preformat) is not examined, while verification's reads are (one of a run of structure
  // sectors is read again alone, so not every failed read fails the format).
  std::set<std::string> mustPass = {"PREFORMAT",   "READ_FLASH_ID", "AREA_REFRESH",
                                    "AREA_SELECT", "REQUEST_SENSE", "SYNCHRONIZE_CACHE"};
  std::set<std::string> mustFail = {"WRITE_SECTORS", "START_STOP_UNIT"};
  if (driver) {
    mustFail.erase("WRITE_SECTORS");
    mustPass.insert("WRITE_SECTORS");
  }

  for (const Place& p : places) {
    for (const bool carried : {true, false}) {
      nlohmann::json fault = {{"command", p.kind}, {"nth", p.nth}};
      if (carried) {
        fault["status"] = 2;
        fault["sense_key"] = 3;
      } else {
        fault["not_carried"] = true;
      }
      SCOPED_TRACE(fault.dump());
      const WorldRunner runner(SweepWorld(nlohmann::json::array({fault}), system));
      const FormatRun f = RunFormat(runner, options);
      EXPECT_EQ(results.count(f.ResultLine()), 1u) << f.ResultLine();
      EXPECT_EQ(f.run.status, f.ResultLine() == kOkLine ? 0 : 1);
      EXPECT_EQ(f.run.handlesLeftOpen, 0u);
      // The fault was met where it was meant.
      const std::vector<nlohmann::json> lines = f.Lines(p.kind);
      ASSERT_GE(lines.size(), p.nth);
      if (carried) {
        EXPECT_EQ(lines[p.nth - 1]["status"], 2);
      } else {
        EXPECT_EQ(lines[p.nth - 1]["fault"], "not_carried");
      }
      // A format that showed its result left a log; a failed one names the command that
      // failed, with its outcome.
      const std::set<std::string> formatResults = {kOkLine, kFailedLine, kCorruptedLine};
      if (formatResults.count(f.ResultLine()) != 0) {
        EXPECT_FALSE(f.LogLine().empty()) << f.run.out;
      }
      if (f.ResultLine() != kOkLine && !f.LogLine().empty()) {
        EXPECT_TRUE(LogNamesAFailed(f.LogText(), p.kind)) << f.LogPath();
      }
      if (mustPass.count(p.kind) != 0 || (p.kind == "READ_SECTORS" && p.nth == 1)) {
        EXPECT_EQ(f.ResultLine(), kOkLine);
      }
      if (mustFail.count(p.kind) != 0) {
        EXPECT_EQ(f.ResultLine(), kFailedLine);
      }
      // The other drive answered discovery and nothing else; named, not even that.
      if (GetParam().named) {
        EXPECT_THAT(f.Sequence(1), ::testing::IsEmpty());
      }
      for (const std::string& k : f.Sequence(1)) {
        EXPECT_EQ(kReadOnlyKinds.count(k), 1u) << k;
      }
      EXPECT_TRUE(Untouched((runner.folder() / "g.img").string()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, FaultSweepOn,
                         ::testing::Values(SweepSystem{"passthrough", kPassThrough},
                                           SweepSystem{"aspi", kAspi},
                                           SweepSystem{"driver", kDriver},
                                           SweepSystem{"passthrough_named", kPassThrough, true},
                                           SweepSystem{"aspi_named", kAspi, true},
                                           SweepSystem{"driver_named", kDriver, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The second "INFO" read (after the capacity) is copied whatever it returned, and a block
// without serial index 3 counts as missing and is zeroed. One failed read of a valid block
// must not make the format write a zeroed info block back into the controller (wiping its
// USB device descriptor): the valid block of the first read goes back instead.
TEST(FaultSweep, FailedSecondInfoReadDoesNotZeroTheControllersBlock) {
  nlohmann::json fail = nlohmann::json::array(
      {{{"command", "READ_INFO"}, {"nth", 10}, {"status", 2}, {"sense_key", 3}}});
  const WorldRunner runner(World({{"fail", fail}}));
  const FormatRun f = RunFormat(runner);
  ASSERT_EQ(f.Cdb("READ_INFO", 9), "06 05 49 4e 46 4f 00 00 80 00 00 00");  // the second "INFO"
  const auto& writes = f.drives[0].receipts.infoWrites;
  ASSERT_EQ(writes.size(), 3u);
  for (const auto& w : writes) {
    EXPECT_EQ(w.block[0], 0x12);  // descriptor length
    EXPECT_EQ(w.block[16], 3);    // serial index
  }
}

}  // namespace
}  // namespace llf::test
