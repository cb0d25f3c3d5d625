// Whole formats on Windows ME through the ASPI layer and on Windows 98 through the private
// driver: the same result messages as on pass-through, the volumes each layout gives these
// transports (checked by fsck.fat -n, minfo, mdir and sfdisk), the secure volume, the
// preformat phase of each, and bounded waits on a layer that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/format_world.h"

namespace llf::test {
namespace {

enum class Via { Aspi, Driver };

const char* Name(Via v) { return v == Via::Aspi ? "aspi" : "driver"; }

nlohmann::json Top(Via v) {
  if (v == Via::Aspi) return {{"os", "me"}, {"aspi", true}, {"aspi_adapters", 2}};
  return {{"os", "98"}, {"driver", "first"}};
}

// The drive's secondary volume is the driver's logical unit 1 (record byte 204 > 1).
nlohmann::json Patch(Via v, nlohmann::json patch) {
  if (v == Via::Driver) patch["record"] = {{"204", 2}};
  return patch;
}

enum class Vol { Untouched, Fat12, Fat16, Floppy };

::testing::AssertionResult Holds(const std::string& image, Vol v) {
  switch (v) {
    case Vol::Untouched:
      return Untouched(image);
    case Vol::Fat12:
      return PartitionedFat(image, "FAT12   ");
    case Vol::Fat16:
      return PartitionedFat(image, "FAT16   ");
    case Vol::Floppy:
      return BareFat(image, 2880);
  }
  return ::testing::AssertionFailure();
}

struct LayoutCase {
  int layout;
  Vol primary, secondary;
  bool replug;
  std::string line = kOkLine;
};

class LegacyLayouts : public ::testing::TestWithParam<std::tuple<Via, LayoutCase>> {};

// On these transports the primary volume is built only for layouts other than 4, 7, 8 and
// 13; nothing is locked, no process is ended, no area is selected.
TEST_P(LegacyLayouts, BuildTheirVolumes) {
  const auto& [via, c] = GetParam();
  nlohmann::json top = Top(via);
  top["processes"] = {"Rundll32.exe"};
  const WorldRunner runner(World(Patch(via, {{"layout", c.layout},
                                             {"secondary_letter", "F"},
                                             {"secondary_capacity", 20000},
                                             {"secondary_image", "s.img"}}),
                                 top));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), c.line);
  EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
  const std::vector<std::string> out = f.run.OutLines();
  EXPECT_EQ(std::count(out.begin(), out.end(), kReplugLine), c.replug ? 1 : 0);
  EXPECT_TRUE(Holds((runner.folder() / "p.img").string(), c.primary));
  EXPECT_TRUE(Holds((runner.folder() / "s.img").string(), c.secondary));
  EXPECT_TRUE(f.terminated.empty());
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);  // the driver too, once the program ends
  for (const nlohmann::json& l : f.run.log) {
    if (!l.contains("command")) continue;
    EXPECT_EQ(l["path"], Name(via));
    EXPECT_NE(l["command"], "AREA_SELECT");
  }
  EXPECT_FALSE(std::any_of(f.run.log.begin(), f.run.log.end(),
                           [](const nlohmann::json& l) { return l.contains("control"); }));
}

const LayoutCase kLayouts[] = {
    {3, Vol::Fat16, Vol::Untouched, false},
    {4, Vol::Untouched, Vol::Floppy, true},
    {7, Vol::Untouched, Vol::Fat12, true},
    {13, Vol::Untouched, Vol::Fat12, false},
    {5, Vol::Fat16, Vol::Fat12, false},
    {255, Vol::Untouched, Vol::Untouched, false, kCorruptedLine},
    {21, Vol::Untouched, Vol::Untouched, false, kUnsupportedModeLine},
};

INSTANTIATE_TEST_SUITE_P(Format, LegacyLayouts,
                         ::testing::Combine(::testing::Values(Via::Aspi, Via::Driver),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& p) {
                           return std::string(Name(std::get<0>(p.param))) + "_layout" +
                                  std::to_string(std::get<1>(p.param).layout);
                         });

class LegacyFormat : public ::testing::TestWithParam<Via> {};

// The closing START STOP UNIT decides the result, as on pass-through.
TEST_P(LegacyFormat, FailedRestartFailsTheFormatAndUnsupportedControllerIsRefused) {
  const Via via = GetParam();
  const WorldRunner failing(
      World({{"fail", {{{"command", "START_STOP_UNIT"}, {"status", 2}, {"sense_key", 2}}}}},
            Top(via)));
  EXPECT_EQ(RunFormat(failing).ResultLine(), kFailedLine);
  const WorldRunner refused(World({{"controller", "0x2230"}, {"record", {{"155", 0}}}}, Top(via)));
  const FormatRun r = RunFormat(refused);
  EXPECT_EQ(r.ResultLine(), kNotSupportedLine);
  EXPECT_TRUE(Untouched((refused.folder() / "p.img").string()));
}

// The preformat phase of each transport: ASPI sends PREFORMAT on an event, the adapter
// inquiry and a 6-byte REQUEST SENSE; the driver sends it twice (two-plane, then one-plane)
// and polls READ_INFO for 20 s after each.
TEST_P(LegacyFormat, PreformatPhaseInTheTransportsForm) {
  const Via via = GetParam();
  const WorldRunner runner(World(nlohmann::json::object(), Top(via)));
  const FormatRun f = RunFormat(runner);
  ASSERT_EQ(f.ResultLine(), kOkLine);
  std::vector<std::string> all;
  for (const nlohmann::json& l : f.run.log) all.push_back(l.value("command", ""));
  const auto pre = std::find(all.begin(), all.end(), "PREFORMAT");
  ASSERT_NE(pre, all.end());
  if (via == Via::Aspi) {
    EXPECT_THAT(std::vector<std::string>(pre, pre + 3),
                ::testing::ElementsAre("PREFORMAT", "HA_INQUIRY", "REQUEST_SENSE"));
    const nlohmann::json p = f.Lines("PREFORMAT")[0];
    EXPECT_EQ(p["flags"], "0x48");
    EXPECT_EQ(p["completion"], "event");
    EXPECT_EQ(p["cdb"], "06 35 07 4b 44 52 58 50 46 00 00 00");
    EXPECT_EQ(f.Lines("REQUEST_SENSE")[0]["cdb"], "03 00 00 00 12 00");
  } else {
    const auto lines = f.Lines("PREFORMAT");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["cdb"], "06 35 07 4b 44 52 58 50 46 00 00 00 00 00 00 00");
    EXPECT_EQ(lines[1]["cdb"], "06 35 07 4b 44 52 58 50 46 c6 ad 00 00 00 00 00");
    size_t polls = 0;
    for (const emu::SleepRecord& s : f.sleeps) polls += s.ms == 200 ? 1 : 0;
    EXPECT_EQ(polls, 200u);
  }
  EXPECT_THAT(f.run.stderrLines, ::testing::Contains("Please wait, preformatting.....\t"));
}

// Layout 8: the secure volume between two Write_Pass blocks (bytes 16-21 open, 0-5 close).
TEST_P(LegacyFormat, SecureVolumeBetweenTwoPasswordBlocks) {
  const Via via = GetParam();
  const WorldRunner runner(
      World({{"layout", 8}, {"secure_capacity", 20000}, {"secure_image", "s.img"}}, Top(via)));
  const FormatRun f = RunFormat(runner, {.env = {{"LLFORMAT_SECURE_PASSWORD", "Zq9Xw2"}}});
  EXPECT_EQ(f.ResultLine(), kOkLine);
  const auto& blocks = f.drives[0].receipts.passwordBlocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::string(blocks[0].block.begin() + 16, blocks[0].block.begin() + 22), "Zq9Xw2");
  EXPECT_EQ(std::string(blocks[1].block.begin(), blocks[1].block.begin() + 6), "Zq9Xw2");
  EXPECT_FALSE(blocks[0].guarded);
  // The format's log names every command, never the password it carried.
  EXPECT_THAT(f.LogText(), ::testing::HasSubstr(" command Write_Pass "));
  EXPECT_FALSE(HasText(f.LogText(), "Zq9Xw2"));
  EXPECT_FALSE(HasText(f.LogText(), HexBytes({'Z', 'q', '9', 'X', 'w', '2'})));
  EXPECT_EQ(f.Count("AREA_REFRESH"), 1u);
  const nlohmann::json refresh = f.Lines("AREA_REFRESH")[0];
  if (via == Via::Aspi) {
    // A 12-byte block on an event, waited for at most 20 s.
    EXPECT_EQ(refresh["cdb"], "06 30 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(refresh["flags"], "0x40");
    EXPECT_EQ(refresh["completion"], "event");
    EXPECT_EQ(refresh["status"], 0);
  } else {
    // No data, yet a buffer is named as the output buffer, of length 0.
    for (const nlohmann::json& l : {refresh, f.Lines("PREFORMAT")[0]}) {
      EXPECT_EQ(l["out_length"], 0) << l;
      EXPECT_EQ(l["out_buffer"], true) << l;
      EXPECT_EQ(l["length"], 0) << l;
    }
  }
  EXPECT_EQ(f.Count("STATUS_POLL"), via == Via::Aspi ? 3u : 1u);  // check, then per block
  EXPECT_TRUE(Untouched((runner.folder() / "p.img").string()));
  EXPECT_TRUE(PartitionedFat((runner.folder() / "s.img").string(), "FAT12   "));
}

INSTANTIATE_TEST_SUITE_P(Format, LegacyFormat, ::testing::Values(Via::Aspi, Via::Driver),
                         [](const auto& p) { return std::string(Name(p.param)); });

// Two supported drives: E (drive 0, ASPI target 0 or driver unit 0) and G (drive 1, target 1
// or unit 1). E's image holds a file system of someone's, a few KiB of a pattern that must
// stay byte for byte.
std::string TwoDriveWorld(Via via) {
  nlohmann::json e = BaseDrive();
  e.merge_patch({{"serial", "EE0000000001"}, {"image", "e.img"}});
  nlohmann::json g = BaseDrive();
  g.merge_patch(
      {{"letter", "G"}, {"serial", "GG0000000002"}, {"capacity", 120000}, {"image", "g.img"}});
  nlohmann::json world = {{"log", "commands.jsonl"}};
  world["drives"] = nlohmann::json::array({e, g});
  world.merge_patch(Top(via));
  return world.dump();
}

std::string WritePattern(const std::filesystem::path& image) {
  std::string bytes(8192, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  std::ofstream(image, std::ios::binary) << bytes;
  return bytes;
}

std::string ReadAll(const std::filesystem::path& image) {
  std::ifstream in(image, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LegacyDriveOption : public ::testing::TestWithParam<Via> {};

// --drive filters discovery on these transports as on pass-through: the other drive's
// target or unit never receives a command, not even INQUIRY.
TEST_P(LegacyDriveOption, FormatsTheNamedDriveAndSendsTheOtherNothing) {
  const Via via = GetParam();
  for (const char* letter : {"G", "g:"}) {
    SCOPED_TRACE(letter);
    const WorldRunner runner(TwoDriveWorld(via));
    const std::string before = WritePattern(runner.folder() / "e.img");
    const FormatRun f = RunFormat(runner, {.args = {"--yes", "--drive", letter}});
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.run.status, 0);
    // The confirmation names the drive by its address on this transport.
    EXPECT_THAT(f.run.OutLines(),
                ::testing::Contains(
                    via == Via::Aspi
                        ? "Drive at adapter/target 0/1, serial GG0000000002, controller 0x2153, "
                          "120000 sectors (58.6 MiB)"
                        : "Drive at unit/logical unit 1/0, controller 0x2153, 120000 sectors "
                          "(58.6 MiB)"));
    EXPECT_TRUE(PartitionedFat((runner.folder() / "g.img").string(), "FAT16   "));
    EXPECT_EQ(ReadAll(runner.folder() / "e.img"), before);
    EXPECT_THAT(f.Sequence(0), ::testing::IsEmpty());
    EXPECT_EQ(f.Count("PREFORMAT", 1), via == Via::Aspi ? 1u : 2u);
    ASSERT_EQ(f.drives.size(), 2u);
    EXPECT_TRUE(f.drives[0].receipts.preformats.empty());
    EXPECT_TRUE(f.drives[0].startStops.empty());
  }
}

// A letter no drive has: the refusal start-up gives for no drive, and nothing reaches any
// drive (the driver is asked for its unit count, which reaches none).
TEST_P(LegacyDriveOption, MissingLetterIsARefusalWithNothingSent) {
  const Via via = GetParam();
  const WorldRunner runner(TwoDriveWorld(via));
  const std::string before = WritePattern(runner.folder() / "e.img");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--yes", "--drive", "Z"}, {"--drive", "Z"}}) {
    const FormatRun f = RunFormat(runner, {.args = args});
    EXPECT_EQ(f.ResultLine(), kNotFoundLine);
    EXPECT_EQ(f.run.status, 1);
    for (const nlohmann::json& l : f.run.log) {
      EXPECT_EQ(l.value("command", ""), "UNIT_COUNT") << l;
    }
  }
  EXPECT_EQ(ReadAll(runner.folder() / "e.img"), before);
  EXPECT_TRUE(Untouched((runner.folder() / "g.img").string()));
}

TEST_P(LegacyDriveOption, ListShowsTheNamedDriveAlone) {
  const Via via = GetParam();
  const WorldRunner runner(TwoDriveWorld(via));
  const WorldRun all = runner.Run({.args = {"--list"}});
  EXPECT_EQ(all.OutLines().size(), 3u) << all.out;
  for (const auto& [letter, serial, drive] :
       {std::tuple{"E", "EE0000000001", 0}, std::tuple{"G", "GG0000000002", 1}}) {
    const WorldRun run = runner.Run({.args = {"--list", "--drive", letter}});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(HasText(lines[1], serial)) << lines[1];
    for (const nlohmann::json& l : run.log) {
      if (l.contains("drive")) {
        EXPECT_EQ(l["drive"], drive) << l;
      }
    }
  }
  const WorldRun none = runner.Run({.args = {"--list", "--drive", "Z"}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "No drive Z found.\n");
}

INSTANTIATE_TEST_SUITE_P(Format, LegacyDriveOption, ::testing::Values(Via::Aspi, Via::Driver),
                         [](const auto& p) { return std::string(Name(p.param)); });

class LegacyAddressing : public ::testing::TestWithParam<Via> {};

// A controller whose capacity comes from READ CAPACITY (0x2101), behind a foreign disk that
// holds target 0 / unit 0: the capacity is the drive's own, and the foreign disk is asked
// nothing beyond discovery.
TEST_P(LegacyAddressing, CapacityIsReadAtTheDrivesOwnAddress) {
  const Via via = GetParam();
  nlohmann::json foreign = {{"letter", "D"}, {"identity", "other"}, {"capacity", 5000000}};
  nlohmann::json g = BaseDrive();
  g.merge_patch(
      {{"letter", "G"}, {"controller", "0x2101"}, {"capacity", 120000}, {"image", "g.img"}});
  nlohmann::json world = {{"log", "commands.jsonl"}};
  world["drives"] = nlohmann::json::array({foreign, g});
  world.merge_patch(Top(via));
  const WorldRunner runner(world.dump());
  const FormatRun f = RunFormat(runner, {.args = {"--yes", "--trace"}});
  EXPECT_EQ(f.ResultLine(), kOkLine);
  // The engine's capacity (this controller gets no volumes written afterwards).
  EXPECT_THAT(f.run.traceLines, ::testing::Contains("Preformat: Read Cap=120000"));
  for (const std::string& k : f.Sequence(0)) {
    EXPECT_TRUE(k == "INQUIRY" || k == "READ_INFO") << k;  // the driver tries the record
  }
  for (const nlohmann::json& l : f.Lines("READ_CAPACITY_10", 1)) {
    EXPECT_EQ(l.value(via == Via::Aspi ? "target" : "unit", -1), 1) << l;
  }
}

// The engine's first READ_INFO refused: nothing is known of the drive, so the format fails
// (not the message that sends the drive back) and nothing more is sent, PREFORMAT least of
// all. A refused request leaves no zeroed record behind for the engine to judge.
TEST_P(LegacyAddressing, RefusedRecordReadFailsTheFormatBeforeAnythingChanges) {
  const Via via = GetParam();
  const FormatRun baseline = RunFormat(WorldRunner(World(nlohmann::json::object(), Top(via))));
  ASSERT_EQ(baseline.ResultLine(), kOkLine);
  const std::vector<std::string> kinds = baseline.Sequence(0);
  const auto nth = std::count(kinds.begin(), kinds.begin() + kCommandsBeforeEngine, "READ_INFO");
  const WorldRunner runner(
      World({{"fail", {{{"command", "READ_INFO"}, {"nth", nth + 1}, {"not_carried", true}}}}},
            Top(via)));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.run.status, 1);
  const std::vector<std::string> sent = f.Sequence(0);
  ASSERT_EQ(sent.size(), kCommandsBeforeEngine + 1);
  EXPECT_EQ(sent.back(), "READ_INFO");
  EXPECT_TRUE(Untouched((runner.folder() / "p.img").string()));
}

INSTANTIATE_TEST_SUITE_P(Format, LegacyAddressing, ::testing::Values(Via::Aspi, Via::Driver),
                         [](const auto& p) { return std::string(Name(p.param)); });

// Both volumes of a layout-7 drive on adapter 1: the second volume's writes go to its own
// target, never over the primary volume.
TEST(AspiFormat, SecondVolumeOnTheSameAdapterIsWrittenAtItsOwnTarget) {
  const WorldRunner runner(World({{"layout", 7},
                                  {"ha", 1},
                                  {"target", 0},
                                  {"secondary_letter", "F"},
                                  {"secondary_ha", 1},
                                  {"secondary_target", 1},
                                  {"secondary_capacity", 20000},
                                  {"secondary_image", "s.img"}},
                                 {{"os", "me"}, {"aspi", true}, {"aspi_adapters", 2}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_TRUE(Untouched((runner.folder() / "p.img").string()));
  EXPECT_TRUE(PartitionedFat((runner.folder() / "s.img").string(), "FAT12   "));
  const std::vector<nlohmann::json> writes = f.Lines("WRITE_SECTORS");
  ASSERT_FALSE(writes.empty());
  for (const nlohmann::json& w : writes) {
    EXPECT_EQ(w["volume"], "secondary");
    EXPECT_EQ(w["ha"], 1);
    EXPECT_EQ(w["target"], 1);
  }
  // The PREFORMAT and the restart go to the primary volume's address.
  EXPECT_EQ(f.Lines("PREFORMAT")[0]["target"], 0);
  EXPECT_EQ(f.Lines("START_STOP_UNIT")[0]["target"], 0);
}

// Layouts that build only the second volume on ASPI, on a drive whose second volume is on
// adapter 0 (a one-adapter machine): one line says why, and nothing is preformatted.
TEST(AspiFormat, SecondVolumeOnAdapterZeroIsRefusedBeforeAnythingChanges) {
  for (const int layout : {4, 7, 13}) {
    SCOPED_TRACE(layout);
    const WorldRunner runner(World({{"layout", layout},
                                    {"secondary_letter", "F"},
                                    {"secondary_ha", 0},
                                    {"secondary_target", 1},
                                    {"secondary_image", "s.img"}},
                                   {{"os", "me"}, {"aspi", true}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.run.status, 1);
    EXPECT_THAT(f.run.stderrLines,
                ::testing::Contains("llformat: this drive's second volume is on ASPI adapter 0, "
                                    "where layout " +
                                    std::to_string(layout) +
                                    " can never build it; nothing was changed\n"));
    EXPECT_EQ(f.Count("PREFORMAT"), 0u);
    for (const std::string& k : f.Sequence(0)) {
      EXPECT_TRUE(k == "INQUIRY" || k == "READ_INFO") << k;
    }
    EXPECT_TRUE(Untouched((runner.folder() / "p.img").string()));
    EXPECT_TRUE(Untouched((runner.folder() / "s.img").string()));
  }
}

// A failed adapter inquiry costs 60 pauses of 2 s; the phase still ends on REQUEST SENSE and
// the format goes on.
TEST(AspiFormat, FailedAdapterInquiryCosts120SecondsAndStillEndsOnRequestSense) {
  const WorldRunner runner(
      World(nlohmann::json::object(), {{"os", "me"}, {"aspi", true}, {"ha_inquiry_status", 4}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  size_t pauses = 0;
  for (const emu::SleepRecord& s : f.sleeps) pauses += s.ms == 2000 ? 1 : 0;
  EXPECT_EQ(pauses, 60u);
  std::vector<std::string> all;
  for (const nlohmann::json& l : f.run.log) all.push_back(l.value("command", ""));
  const auto ha = std::find(all.begin(), all.end(), "HA_INQUIRY");
  ASSERT_NE(ha, all.end());
  EXPECT_EQ(*(ha + 1), "REQUEST_SENSE");
  EXPECT_THAT(f.run.stderrLines, ::testing::Contains("Windows ASPI status Error\n"));
}

// A PREFORMAT the layer never completes: the wait ends at the pass-through time limit
// (6,000 s for 0x2153 revision 1) and the format carries on.
TEST(AspiFormat, PreformatThatNeverCompletesEndsAtItsBound) {
  const WorldRunner runner(World({{"fail", {{{"command", "PREFORMAT"}, {"no_answer", true}}}}},
                                 {{"os", "me"}, {"aspi", true}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  const uint64_t pre = f.Lines("PREFORMAT")[0]["t_ms"];
  std::vector<nlohmann::json> after;
  for (const nlohmann::json& l : f.run.log)
    if (l.value("command", "") == "HA_INQUIRY") after.push_back(l);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GE(after[0]["t_ms"].get<uint64_t>() - pre, 6'000'000u);
}

}  // namespace
}  // namespace llf::test
