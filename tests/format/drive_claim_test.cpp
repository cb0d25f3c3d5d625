// One format of a drive at a time, as two real processes meet: a second run wanting the drive
// a first one holds refuses, names the first and sends nothing beyond discovery; --list never
// takes the drive and never cuts the running format's command log; the drive is free again
// once the first run has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "format/format_world.h"
#include "support/live_child.h"

namespace llf::test {
namespace {

using ::testing::AnyOf;
using ::testing::Each;
using ::testing::Not;

const char kPrompt[] = "[F]ormat / [C]ancel? ";
const char kReplugText[] = "Please unplug the USB flash drive";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::string> kReads = {"TEST_UNIT_READY",  "REQUEST_SENSE", "INQUIRY",
                                         "READ_CAPACITY_10", "READ_SECTORS",  "READ_INFO",
                                         "READ_FLASH_ID",    "MODE_SWITCH",   "STATUS_POLL"};

TEST(DriveClaim, ASecondRunOnTheSameDriveRefusesAndNamesTheFirst) {
  const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
  const auto logFile = runner.folder() / "commands.jsonl";
  LiveChild first({"--emulate", runner.worldPath().string()});
  ASSERT_TRUE(first.WaitForOut(kPrompt)) << first.out();
  const std::string firstLog = ReadFile(logFile);
  ASSERT_FALSE(firstLog.empty());

  const WorldRun second = runner.Run({.args = {"--yes"}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.OutLines().back(),
            "Error: This USB flash drive is being formatted by another run of the program "
            "(process " +
                std::to_string(first.pid()) +
                "). Nothing was changed; try again when it has finished.");
  EXPECT_THAT(second.Kinds(), Each(AnyOf(kReads[0], kReads[1], kReads[2], kReads[3], kReads[4],
                                         kReads[5], kReads[6], kReads[7], kReads[8])));
  EXPECT_EQ(ReadFile(logFile), firstLog);  // the holder's log alone

  first.Write("f\n\n");  // Format; the re-plug is done
  ASSERT_TRUE(first.WaitForOut(kOkLine)) << first.out();
  first.Finish();
  EXPECT_EQ(first.status(), 0);
  EXPECT_TRUE(PartitionedFat((runner.folder() / "floppy_primary.img").string(), "FAT16   "));
  EXPECT_TRUE(BareFat((runner.folder() / "floppy_secondary.img").string(), 2880));

  // The drive is free again once its holder has ended.
  const WorldRun third = runner.Run({.args = {"--yes"}});
  EXPECT_EQ(third.status, 0);
  const std::vector<std::string> lines = third.OutLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kOkLine);
  EXPECT_THAT(lines.back(), ::testing::StartsWith("Log: " + runner.folder().string() + "/"));
}

TEST(DriveClaim, ListDuringAFormatTakesNothingAndCutsNoLog) {
  const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
  const auto logFile = runner.folder() / "commands.jsonl";
  LiveChild format({"--emulate", runner.worldPath().string()});
  ASSERT_TRUE(format.WaitForOut(kPrompt)) << format.out();
  format.Write("f\n");
  ASSERT_TRUE(format.WaitForOut(kReplugText)) << format.out();  // half way through
  const std::string sofar = ReadFile(logFile);
  ASSERT_NE(sofar.find("\"PREFORMAT\""), std::string::npos);

  const WorldRun list = runner.Run({.args = {"--list"}});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("FL0123456789"), std::string::npos) << list.out;
  EXPECT_EQ(ReadFile(logFile), sofar);

  format.Write("\n");
  format.Finish();
  EXPECT_EQ(format.status(), 0);
  const std::string whole = ReadFile(logFile);
  EXPECT_EQ(whole.rfind(sofar, 0), 0u);  // the format's log went on where it was
  EXPECT_NE(whole.find("\"START_STOP_UNIT\""), std::string::npos);
}

// A world whose drive keeps no image is this run's own: two runs never share it.
TEST(DriveClaim, ADriveKeptInMemoryIsNeverShared) {
  const WorldRunner runner(World({{"image", nullptr}}));
  LiveChild first({"--emulate", runner.worldPath().string()});
  ASSERT_TRUE(first.WaitForOut(kPrompt)) << first.out();
  const WorldRun second = runner.Run({.args = {"--yes"}});
  EXPECT_EQ(second.status, 0);
  const std::vector<std::string> lines = second.OutLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kOkLine);
  EXPECT_THAT(lines.back(), ::testing::StartsWith("Log: "));
}

}  // namespace
}  // namespace llf::test
