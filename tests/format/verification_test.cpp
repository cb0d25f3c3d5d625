// Verification after the format, end to end on emulated drives whose medium only reading back
// can judge: what the user is told, the exit status, the commands the drive received, and
// that a passing verification leaves the image exactly as the format left it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fat/volume_plan.h"
#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The base drive's FAT16 volume (100,000 sectors): where its FATs and root area lie.
const VolumePlan kPlan = PlanFat16(100000);
const uint64_t kFatStart = uint64_t{kPlan.start} + kPlan.reserved;
const uint64_t kRootStart = kFatStart + 2ull * kPlan.fatSectors;

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> LinesStartingWith(const FormatRun& f, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : f.run.OutLines()) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

struct DriveCase {
  const char* name;
  nlohmann::json patch;
  int status;
  std::string verdict;   // the line after the result (a regular expression); "" for none
  std::string verified;  // the report's verified line (a regular expression)
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DrivesVerified : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DrivesVerified, VerdictMessageAndStatus) {
  const DriveCase& c = GetParam();
  const WorldRunner runner(World(c.patch));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.run.status, c.status);
  EXPECT_EQ(f.ResultLine(), c.status == 0 ? kOkLine : kFailedLine);
  if (c.verdict.empty()) {
    EXPECT_EQ(f.VerdictLine(), "");
  } else {
    EXPECT_THAT(f.VerdictLine(), MatchesRegex(c.verdict));
  }
  EXPECT_THAT(LinesStartingWith(f, "Verified  "), ElementsAre(MatchesRegex(c.verified)));
  // Verification follows the engine's closing restart, and flushes twice.
  const std::vector<std::string> seq = f.Sequence();
  const auto restart = std::find(seq.begin(), seq.end(), "START_STOP_UNIT");
  ASSERT_NE(restart, seq.end());
  EXPECT_EQ(std::count(restart, seq.end(), "SYNCHRONIZE_CACHE"), 2);
  EXPECT_EQ(seq.back(), "SYNCHRONIZE_CACHE");
}

INSTANTIATE_TEST_SUITE_P(
    Format, DrivesVerified,
    ::testing::Values(
        DriveCase{"genuine", nlohmann::json::object(), 0, "",
                  "Verified  partition table, boot records, FATs, root; 576 of 576 points"},
        // A counterfeit that keeps a quarter of what it reports, a power of two.
        DriveCase{"real_sectors_quarter",
                  {{"capacity", 131072}, {"real_sectors", 32768}},
                  1,
                  "Verification failed: [1-9][0-9]* of 576 points were overwritten by others: "
                  "the drive holds about 16\\.0 MiB, not 64\\.0 MiB as it reports\\.",
                  // A point folded onto the sector after the boot sector.
                  "Verified  partition table, FATs, root; [0-9]* of 576 points; "
                  "not as written: boot records"},
        DriveCase{"bad_sector_in_root_area",
                  {{"unreadable_sectors", {kRootStart + 5}}},
                  1,
                  "Verification failed: the root directory \\(sector " +
                      std::to_string(kRootStart + 5) +
                      " of the primary volume\\) could not be read back\\.",
                  "Verified  partition table, boot records, FATs; 576 of 576 points; "
                  "not as written: root"},
        DriveCase{"flipped_fat_sector",
                  {{"changed_sectors", {kFatStart + kPlan.fatSectors}}},
                  1,
                  "Verification failed: the FAT \\(sector " +
                      std::to_string(kFatStart + kPlan.fatSectors) +
                      " of the primary volume\\) did not read back as written\\.",
                  "Verified  partition table, boot records, root; 576 of 576 points; "
                  "not as written: FATs"},
        // The format never flushes: the restart loses everything it wrote.
        DriveCase{"volatile_cache",
                  {{"volatile_cache", true}},
                  1,
                  "Verification failed: the partition table \\(sector 0 of the primary volume\\) "
                  "did not read back as written\\.",
                  // The empty root reads back as the zeros it was.
                  "Verified  root; 576 of 576 points; not as written: partition table, boot "
                  "records, FATs"}),
    [](const ::testing::TestParamInfo<DriveCase>& p) { return std::string(p.param.name); });

// Asked not to verify, the format of each drive above that verification fails succeeds,
// and says it was not verified; nothing is read back.
TEST(Verification, NoVerifyReportsSuccessAndNotVerified) {
  const nlohmann::json drives[] = {
      {{"capacity", 131072}, {"real_sectors", 32768}},
      {{"unreadable_sectors", {kRootStart + 5}}},
      {{"changed_sectors", {kFatStart + kPlan.fatSectors}}},
      {{"volatile_cache", true}},
  };
  for (const nlohmann::json& drive : drives) {
    SCOPED_TRACE(drive.dump());
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner, NoVerify());
    EXPECT_EQ(f.run.status, 0);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.VerdictLine(), "");
    EXPECT_THAT(LinesStartingWith(f, "Verified  "), ElementsAre("Verified  not verified"));
    EXPECT_EQ(f.Count("SYNCHRONIZE_CACHE"), 0u);
    EXPECT_EQ(f.Sequence().back(), "START_STOP_UNIT");
  }
}

// What passes leaves the image as the format alone leaves it: every point given back.
TEST(Verification, PassingVerificationLeavesTheImageAsTheFormatLeftIt) {
  const WorldRunner verified(World(nlohmann::json::object()));
  const WorldRunner unverified(World(nlohmann::json::object()));
  ASSERT_EQ(RunFormat(verified).ResultLine(), kOkLine);
  ASSERT_EQ(RunFormat(unverified, NoVerify()).ResultLine(), kOkLine);
  const std::string image = FileBytes(verified.folder() / "p.img");
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(image == FileBytes(unverified.folder() / "p.img"));
  EXPECT_TRUE(PartitionedFat((verified.folder() / "p.img").string(), "FAT16   "));
}

// The exact commands of verification with four points: the drive found again (INQUIRY and
// its record), each point read, written with its pattern, the cache flushed, each point read
// back, the structure sectors read in runs (partition table; boot sector and the one after;
// each FAT copy's first and last sector, the last copy's last running into the root area),
// each point given back, the cache flushed.
TEST(Verification, SendsItsCommandsToTheConfirmedDriveAfterTheRestart) {
  const WorldRunner runner(World(nlohmann::json::object()));
  FormatOptions options;
  options.args = {"--yes", "--verify-points", "4"};
  const FormatRun f = RunFormat(runner, options);
  ASSERT_EQ(f.ResultLine(), kOkLine);
  std::vector<std::string> after;
  bool restarted = false;
  for (const std::string& c : f.run.Commands()) {
    if (restarted) after.push_back(c);
    restarted = restarted || c.find(" START_STOP_UNIT ") != std::string::npos;
  }
  auto read = [](uint64_t lba, uint32_t n) {
    return "0 primary READ_SECTORS [28 00 " +
           HexBytes({static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                     static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba)}) +
           " 00 00 " + HexBytes({static_cast<uint8_t>(n)}) + " 00 00 00] in " +
           std::to_string(n * 512) + " 2s =0";
  };
  auto write = [](uint64_t lba) {
    return "0 primary WRITE_SECTORS [2a 00 " +
           HexBytes({static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                     static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba)}) +
           " 00 00 01 00 00 00] out 512 2s =0";
  };
  const std::string sync =
      "0 primary SYNCHRONIZE_CACHE [35 00 00 00 00 00 00 00 00 00 00 00] none 0 60s =0";
  ASSERT_GE(after.size(), 2u);
  EXPECT_THAT(after[0], ::testing::HasSubstr(" INQUIRY "));
  EXPECT_THAT(after[1], ::testing::HasSubstr(" READ_INFO "));
  // The points: the data area's first and last sector and a pair of a power of two apart.
  std::vector<uint64_t> points;
  for (size_t i = 2; i < after.size() && points.size() < 4; ++i) {
    const std::string& c = after[i];
    ASSERT_THAT(c, ::testing::HasSubstr(" READ_SECTORS [28 00 "));
    const std::string hex = c.substr(c.find("[28 00 ") + 7, 11);
    points.push_back(
        std::stoull(hex.substr(0, 2) + hex.substr(3, 2) + hex.substr(6, 2) + hex.substr(9, 2),
                    nullptr, 16));
  }
  ASSERT_EQ(points.size(), 4u);
  const uint64_t first = kPlan.FirstDataSector();
  const uint64_t last = uint64_t{kPlan.start} + kPlan.partitionSectors - 1;
  EXPECT_EQ(points.front(), first);
  EXPECT_EQ(points.back(), last);
  const uint64_t step = points[2] - points[1];
  EXPECT_EQ(step & (step - 1), 0u) << step;
  std::vector<std::string> expected = {after[0], after[1]};
  for (uint64_t p : points) expected.push_back(read(p, 1));
  for (uint64_t p : points) expected.push_back(write(p));
  expected.push_back(sync);
  for (uint64_t p : points) expected.push_back(read(p, 1));
  expected.push_back(read(0, 1));
  expected.push_back(read(kPlan.start, 2));
  expected.push_back(read(kFatStart, 1));
  expected.push_back(read(kFatStart + kPlan.fatSectors - 1, 2));
  expected.push_back(read(kRootStart - 1, 1 + kPlan.rootSectors));
  for (uint64_t p : points) expected.push_back(write(p));
  expected.push_back(sync);
  EXPECT_EQ(after, expected);
  EXPECT_THAT(LinesStartingWith(f, "Verified  "),
              ElementsAre("Verified  partition table, boot records, FATs, root; 4 of 4 points"));
}

// On ASPI and the private driver verification goes the transport's own way and finds the
// same: a genuine drive passes, a counterfeit one fails.
TEST(Verification, LegacyTransportsVerifyToo) {
  const nlohmann::json systems[] = {{{"os", "me"}, {"aspi", true}},
                                    {{"os", "98"}, {"driver", "first"}}};
  for (const nlohmann::json& system : systems) {
    SCOPED_TRACE(system.dump());
    const std::string path = system.contains("aspi") ? "aspi" : "driver";
    const FormatRun good = RunFormat(WorldRunner(World(nlohmann::json::object(), system)));
    EXPECT_EQ(good.run.status, 0);
    EXPECT_EQ(good.ResultLine(), kOkLine);
    const std::vector<nlohmann::json> syncs = good.Lines("SYNCHRONIZE_CACHE");
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0]["path"], path);
    EXPECT_EQ(syncs[0]["status"], 0);
    const FormatRun fake =
        RunFormat(WorldRunner(World({{"capacity", 131072}, {"real_sectors", 32768}}, system)));
    EXPECT_EQ(fake.run.status, 1);
    EXPECT_EQ(fake.ResultLine(), kFailedLine);
    EXPECT_THAT(fake.VerdictLine(),
                MatchesRegex("Verification failed: [0-9]+ of 576 points were overwritten by "
                             "others: the drive holds about 16\\.0 MiB, not 64\\.0 MiB as it "
                             "reports\\."));
  }
}

// A drive that is gone when verification looks for it again gets nothing more, and the
// format fails: what it wrote cannot be vouched for.
TEST(Verification, DriveNotFoundAgainFailsTheFormatAndGetsNothing) {
  const FormatRun baseline = RunFormat(WorldRunner(World(nlohmann::json::object())));
  const size_t inquiries = baseline.Count("INQUIRY");  // verification's look is the last
  const WorldRunner runner(
      World({{"fail", {{{"command", "INQUIRY"}, {"nth", inquiries}, {"unplug", true}}}}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.run.status, 1);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.VerdictLine(),
            "Verification failed: the drive was not found again to read back what was written.");
  EXPECT_THAT(LinesStartingWith(f, "Verified  "),
              ElementsAre("Verified  not possible: the drive was not found again"));
  EXPECT_EQ(f.Sequence().back(), "INQUIRY");
  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT16   "));
}

// The report and the verdict in the user's language.
TEST(Verification, ReportAndVerdictInTheUsersLanguage) {
  const WorldRunner runner(World({{"volatile_cache", true}}));
  FormatOptions options;
  options.args = {"--yes", "--lang", "ja"};
  const FormatRun f = RunFormat(runner, options);
  EXPECT_EQ(f.run.status, 1);
  EXPECT_EQ(f.ResultLine(), "エラーが発生しました。: フォーマットできませんでした。");
  EXPECT_EQ(f.VerdictLine(),
            "検証に失敗しました: パーティションテーブル (第1ボリューム のセクター 0) が書き込んだ"
            "とおりに読み戻せませんでした。");
  EXPECT_THAT(LinesStartingWith(f, "ドライブ E  "),
              ElementsAre("ドライブ E  シリアル番号 FT0123456789  コントローラー 0x2153  "
                          "ファームウェア CAFE 1.6/9"));
}

}  // namespace
}  // namespace llf::test
