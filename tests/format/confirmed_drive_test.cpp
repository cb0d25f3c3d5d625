// The drive start-up identified is the drive that is formatted: a later probe that misses it
// (a drive that answers one INQUIRY with NOT READY) finds another drive first, and must end
// in "not found" or "Format FAILED!!!" before anything but discovery reaches that drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "format/format_world.h"

namespace llf::test {
namespace {

const std::set<std::string> kDiscovery = {"INQUIRY", "READ_INFO"};

nlohmann::json Other(const char* letter, const char* serial, const char* controller,
                     const char* image) {
  nlohmann::json d = BaseDrive();
  d.merge_patch(
      {{"letter", letter}, {"serial", serial}, {"controller", controller}, {"image", image}});
  return d;
}

std::string TwoDriveWorld(const nlohmann::json& e, const nlohmann::json& other) {
  nlohmann::json world = {{"os", "xp"}, {"log", "commands.jsonl"}};
  world["drives"] = nlohmann::json::array({e, other});
  return world.dump();
}

// Without echo of the answer, a result shown right after the dialog shares the prompt's line.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void ExpectOnlyDiscovery(const FormatRun& f, int drive) {
  for (const std::string& k : f.Sequence(drive)) EXPECT_EQ(kDiscovery.count(k), 1u) << k;
}

nlohmann::json NotReady(const char* kind, int nth) {
  return {{"command", kind}, {"nth", nth}, {"status", 2}, {"sense_key", 2}};
}

// E (0x2151) is drive 0, G drive 1. E's 4th INQUIRY is the worker's probe.
TEST(ConfirmedDrive, WorkerProbeThatMissesTheDriveFailsBeforeTouchingAnother) {
  struct Case {
    const char* name;
    const char* gController;
    bool fault;
    std::string line;
  };
  const Case cases[] = {
      {"no_fault_formats_e", "0x2153", false, kOkLine},
      {"g_supported", "0x2153", true, kFailedLine},
      {"g_unsupported", "0x2155", true, kFailedLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json e = Other("E", "EE0000000001", "0x2151", "e.img");
    if (c.fault) e["fail"] = nlohmann::json::array({NotReady("INQUIRY", 4)});
    const WorldRunner runner(TwoDriveWorld(e, Other("G", "GG0000000002", c.gController, "g.img")));
    // Format, then Enter at the result.
    const FormatRun f = RunFormat(runner, {.args = {}, .input = "f\n\n"});
    EXPECT_TRUE(EndsWith(f.ResultLine(), c.line)) << f.ResultLine();
    EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
    ExpectOnlyDiscovery(f, 1);
    EXPECT_TRUE(Untouched((runner.folder() / "g.img").string()));
    if (c.fault) {
      // Nothing after the worker's probe reached E either.
      EXPECT_EQ(f.Count("PREFORMAT", 0), 0u);
      EXPECT_TRUE(Untouched((runner.folder() / "e.img").string()));
    } else {
      EXPECT_TRUE(PartitionedFat((runner.folder() / "e.img").string(), "FAT16   "));
    }
  }
}

// The Format command's probe (E's 3rd INQUIRY) finds only G: the dialog says the drive is
// not found, in start-up's words, and stays open.
TEST(ConfirmedDrive, FormatPressThatMissesTheDriveKeepsTheDialog) {
  nlohmann::json e = Other("E", "EE0000000001", "0x2151", "e.img");
  e["fail"] = nlohmann::json::array({NotReady("INQUIRY", 3)});
  const WorldRunner runner(TwoDriveWorld(e, Other("G", "GG0000000002", "0x2153", "g.img")));
  // Format, Enter at the message, Cancel.
  const FormatRun f = RunFormat(runner, {.args = {}, .input = "f\n\nc\n"});
  const std::vector<std::string> lines = f.run.OutLines();
  ASSERT_THAT(lines, ::testing::Contains("[F]ormat / [C]ancel? " + kNotFoundLine));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Low Level Format"), 2);
  EXPECT_EQ(f.run.status, 1);
  ExpectOnlyDiscovery(f, 1);
}

// Layout 7 on E (secondary F) and a third drive K: both INQUIRYs of the probe after the
// re-plug fail on E, so that probe finds K alone. K must not be written.
TEST(ConfirmedDrive, ReplugProbeThatMissesTheDriveFailsBeforeWritingAnother) {
  for (const bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "E missed after the re-plug" : "no fault");
    nlohmann::json e = BaseDrive();
    e.merge_patch({{"controller", "0x2154"},
                   {"layout", 7},
                   {"secondary_letter", "F"},
                   {"secondary_capacity", 20000},
                   {"secondary_image", "f.img"}});
    if (fault) e["fail"] = nlohmann::json::array({NotReady("INQUIRY", 9), NotReady("INQUIRY", 10)});
    const WorldRunner runner(TwoDriveWorld(e, Other("K", "KK0000000003", "0x2153", "k.img")));
    // Format, Enter at the re-plug prompt, Enter at the result.
    const FormatRun f = RunFormat(runner, {.args = {}, .input = "f\n\n\n"});
    ASSERT_EQ(f.drives.size(), 2u);
    EXPECT_EQ(f.drives[0].receipts.replugs, 1u);
    ExpectOnlyDiscovery(f, 1);
    EXPECT_TRUE(Untouched((runner.folder() / "k.img").string()));
    if (fault) {
      EXPECT_TRUE(EndsWith(f.ResultLine(), kFailedLine)) << f.ResultLine();
      EXPECT_EQ(f.run.status, 1);
      EXPECT_EQ(f.Count("WRITE_SECTORS", 0), 0u);
    } else {
      EXPECT_TRUE(EndsWith(f.ResultLine(), kOkLine)) << f.ResultLine();
      EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT16   "));
    }
  }
}

}  // namespace
}  // namespace llf::test
