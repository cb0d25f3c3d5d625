// Drives at the edge of what READ CAPACITY(10) can say: 2^32 - 1 sectors (last LBA
// 0xFFFFFFFE), exactly 2 TiB (last LBA 0xFFFFFFFF, whose + 1 no longer fits 32 bits) and
// more than 2 TiB (READ CAPACITY(10) still says 0xFFFFFFFF). Each gets a whole FAT32 volume
// up to the last sector a partition table entry can reach, checked by fsck.fat -n, minfo,
// mdir and sfdisk on the sparse image; the two that report 0xFFFFFFFF are told that any
// space beyond 2 TiB is not used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "format/format_world.h"
#include "support/image_checks.h"

namespace llf::test {
namespace {

constexpr uint64_t k2TiB = uint64_t{1} << 32;  // sectors
constexpr uint64_t kPartitionStart = 8064;

const std::string kBeyondLine =
    "The drive reports 2 TiB or more: the volume covers its first 2 TiB; any space beyond is "
    "not used.";

struct SizeCase {
  const char* name;
  uint64_t sectors;
  uint32_t lastLba;  // what READ CAPACITY(10) reports: the partition ends there
  bool beyond;       // the rest-not-used line follows the result
  bool fsck;         // the volume differs from the cases before it (fsck.fat takes seconds)
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LargestDrives : public ::testing::TestWithParam<SizeCase> {};

// The volumes are built from READ CAPACITY whatever the controller; 0x2156's PREFORMAT time
// limit (60,000 s) covers the emulated drive's 2 TiB preformat (about 32,800 s).
TEST_P(LargestDrives, GetTheLargestVolumeAPartitionCanHold) {
  const SizeCase& c = GetParam();
  for (const char* tool : {"fsck.fat", "sfdisk", "minfo", "mdir"}) {
    if (FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  // "rd" bytes 1-5 stand for the record's capacity product, which cannot state 2^32 - 1;
  // 0x48 in byte 396 asks for 128-sector clusters (the smallest FAT to check).
  const WorldRunner runner(World({{"controller", "0x2156"},
                                  {"capacity", c.sectors},
                                  {"rd", {{"1", 1}}},
                                  {"record", {{"396", "0x48"}}}}));
  const FormatRun f = RunFormat(runner);
  const std::vector<std::string> out = f.run.OutLines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.back(), f.LogLine());  // the result ends with where the log is
  EXPECT_FALSE(f.LogLine().empty());
  if (c.beyond) {
    EXPECT_EQ(out[out.size() - 3], kOkLine);
    EXPECT_EQ(out[out.size() - 2], kBeyondLine);
  } else {
    EXPECT_EQ(out[out.size() - 2], kOkLine);
    EXPECT_THAT(f.run.out, ::testing::Not(::testing::HasSubstr("2 TiB")));
  }
  EXPECT_EQ(f.run.status, 0);

  const std::string image = (runner.folder() / "p.img").string();
  const SfdiskReport table = SfdiskDump(image);
  ASSERT_EQ(table.partitions.size(), 1u) << table.run.output;
  EXPECT_EQ(table.partitions[0].start, kPartitionStart);
  EXPECT_EQ(table.partitions[0].size, uint64_t{c.lastLba} + 1 - kPartitionStart);
  EXPECT_EQ(table.partitions[0].type, 0x0Cu);
  if (c.fsck) {
    EXPECT_TRUE(PartitionedFat(image, "FAT32   "));
  } else {
    const MinfoReport info = Minfo(image, kPartitionStart * 512);
    EXPECT_EQ(info.Number("big size"), table.partitions[0].size) << info.run.output;
    EXPECT_EQ(info.Number("hidden sectors"), kPartitionStart) << info.run.output;
    EXPECT_TRUE(Mdir(image, kPartitionStart * 512).ok());
  }
}

// A controller that takes its capacity from READ CAPACITY waits for its background preformat
// by it: 45 s for every started 128 MiB of the whole 2 TiB, not of a count wrapped to 0. (Its
// 12,000 s PREFORMAT limit runs out on a 2 TiB drive, so this format builds no volume.)
TEST(LargestDrives, BackgroundWaitCoversTheWhole2TiB) {
  const WorldRunner runner(World({{"controller", "0x2044"}, {"capacity", k2TiB}}));
  const FormatRun f = RunFormat(runner);
  const std::vector<nlohmann::json> ready = f.Lines("TEST_UNIT_READY");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["timeout_s"], 16384 * 45);
  EXPECT_THAT(f.run.traceLines, ::testing::Contains("Preformat: Read Cap=4294967296"));
}

INSTANTIATE_TEST_SUITE_P(
    Format, LargestDrives,
    ::testing::Values(SizeCase{"OneSectorShortOf2TiB", k2TiB - 1, 0xFFFFFFFE, false, true},
                      SizeCase{"Exactly2TiB", k2TiB, 0xFFFFFFFF, true, true},
                      // The same volume as at exactly 2 TiB, on a drive that goes on past it.
                      SizeCase{"MoreThan2TiB", k2TiB + (uint64_t{1} << 20), 0xFFFFFFFF, true,
                               false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace llf::test
