// Built images checked by tools nobody here wrote: fsck.fat, mtools and sfdisk must accept
// every volume the builder makes, from the smallest drive to 2 TiB.
#include <gtest/gtest.h>

#include <string>

#include "build_doubles.h"
#include "fat/fat_volume_builder.h"
#include "fat/fat_area_writer.h"
#include "image_file/image_file_transfer.h"
#include "fat/volume_plan.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

// Stops at the first tool it cannot find and names it in `missing`, which keeps its old value when
// the result is true.
bool ToolsPresent(std::string* missing) {
  for (const char* tool : {"fsck.fat", "minfo", "mdir", "sfdisk"}) {
    if (test::FindTool(tool).empty()) {
      *missing = tool;
      return false;
    }
  }
  return true;
}

// `total` counts 512-byte sectors. The nibbles of `flashConfig` give the cluster size hint: 0x41
// gives 32 sectors, 0x44 gives 64 and 0x48 gives 128.
struct Capacity {
  uint32_t total;
  uint8_t flashConfig;
};

// The cast to int matters: a uint8_t would print as a character, 0x41 as "A".
void PrintTo(const Capacity& c, std::ostream* os) {
  *os << c.total << " sectors, flash 0x" << std::hex << int{c.flashConfig};
}

class ExternalValidation : public ::testing::TestWithParam<Capacity> {};

TEST_P(ExternalValidation, ToolsAcceptTheVolume) {
  std::string missing;
  if (!ToolsPresent(&missing)) GTEST_SKIP() << missing << " is not installed";
  const Capacity cap = GetParam();
  test::TempDir dir;
  const std::string image = (dir / "disk.img").string();
  test::FakeSerials serials;
  test::RecordingLog log;
  {
    ImageFileTransfer disk(image, cap.total);
    ASSERT_TRUE(disk.ok()) << disk.error();
    disk.set_sparse_zero_writes(true);  // 2 TiB of FAT stays cheap on disk
    ASSERT_EQ(BuildFatVolume({disk, serials, log}, 'E', 0, 0, cap.total, kStepAll, cap.flashConfig),
              0);
  }
  const VolumePlan plan = PlanVolume(cap.total, ClusterSizeHint(cap.flashConfig));
  const uint64_t offset = uint64_t{plan.start} * 512;

  const auto sfdisk = test::SfdiskDump(image);
  ASSERT_EQ(sfdisk.run.exitCode, 0) << sfdisk.run.output;
  EXPECT_EQ(sfdisk.label, "dos");
  ASSERT_EQ(sfdisk.partitions.size(), 1u) << sfdisk.run.output;
  EXPECT_EQ(sfdisk.partitions[0].start, plan.start);
  EXPECT_EQ(sfdisk.partitions[0].size, plan.partitionSectors);
  EXPECT_EQ(sfdisk.partitions[0].type, plan.fatType == 12   ? 0x01u
                                       : plan.fatType == 16 ? 0x0Eu
                                                            : 0x0Cu);
  EXPECT_FALSE(sfdisk.partitions[0].bootable);

  const auto fsck = test::FsckFat(image, offset, uint64_t{plan.partitionSectors} * 512);
  EXPECT_TRUE(fsck.ok()) << fsck.run.output;
  EXPECT_EQ(fsck.totalClusters, plan.Clusters()) << fsck.run.output;
  EXPECT_EQ(fsck.usedClusters, plan.fatType == 32 ? 1u : 0u);  // the FAT32 root cluster
  EXPECT_EQ(fsck.accepted.size(), plan.fatType == 12   ? 1u
                                  : plan.fatType == 32 ? 2u
                                                       : 0u)
      << fsck.run.output;

  const auto info = test::Minfo(image, offset);
  ASSERT_EQ(info.run.exitCode, 0) << info.run.output;
  EXPECT_EQ(info.Number("cluster size"), plan.sectorsPerCluster);
  EXPECT_EQ(info.Number("reserved (boot) sectors"), plan.reserved);
  EXPECT_EQ(info.Number("hidden sectors"), plan.start);
  EXPECT_EQ(info.Number(plan.fatType == 32 ? "Big fatlen" : "sectors per fat"), plan.fatSectors);
  const bool small = plan.fatType == 12 || (plan.fatType == 16 && cap.total <= 65536);
  EXPECT_EQ(info.Number(small ? "small size" : "big size"), plan.partitionSectors);
  EXPECT_EQ(info.fields.at("disk type"), "FAT" + std::to_string(plan.fatType) + "   ");

  const auto dir_listing = test::Mdir(image, offset);
  EXPECT_TRUE(dir_listing.ok()) << dir_listing.run.output;
  EXPECT_TRUE(dir_listing.entries.empty()) << dir_listing.run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, ExternalValidation,
    ::testing::Values(Capacity{73, 0x41},  // smallest drive that takes a volume
                      Capacity{16000, 0x41}, Capacity{32679, 0x41}, Capacity{32680, 0x41},
                      Capacity{65536, 0x41}, Capacity{65537, 0x41}, Capacity{1000000, 0x41},
                      Capacity{4194303, 0x41}, Capacity{4194304, 0x41},
                      Capacity{4209855, 0x44},  // large clusters halved just above 2 GiB
                      Capacity{7831552, 0x48},  // a 4 GB drive with hint 128
                      Capacity{15663104, 0x41}, Capacity{15663104, 0x44},
                      Capacity{16760672, 0x41},  // the FAT grows to map every cluster
                      Capacity{62914560, 0x41}, Capacity{268435456, 0x41},
                      Capacity{4294967295u, 0x41}),
    [](const auto& p) {
      return std::to_string(p.param.total) + "_h" + std::to_string(p.param.flashConfig);
    });

TEST(ExternalValidationFloppy, ToolsAcceptTheFloppyImage) {
  std::string missing;
  if (!ToolsPresent(&missing)) GTEST_SKIP() << missing << " is not installed";
  test::TempDir dir;
  const std::string image = (dir / "floppy.img").string();
  {
    // A larger drive: nothing past the floppy's 2,880 sectors may be touched.
    ImageFileTransfer disk(image, 4000);
    ASSERT_TRUE(disk.ok()) << disk.error();
    ASSERT_EQ(WriteFloppyImage(disk, 'G', 0), 0);
  }
  const auto fsck = test::FsckFat(image, 0, uint64_t{2880} * 512);
  EXPECT_TRUE(fsck.ok()) << fsck.run.output;
  EXPECT_EQ(fsck.totalClusters, 2847u);
  EXPECT_TRUE(fsck.accepted.empty()) << fsck.run.output;
  const auto listing = test::Mdir(image);
  EXPECT_TRUE(listing.ok()) << listing.run.output;
  EXPECT_TRUE(listing.entries.empty()) << listing.run.output;
  const auto info = test::Minfo(image);
  EXPECT_EQ(info.Number("small size"), 2880u);
  EXPECT_EQ(info.Number("sectors per fat"), 9u);
}

// The judge must not let a real fault through behind an accepted remark or exit code 1.
TEST(FsckJudge, FlagsAnyRemarkButTheAcceptedOnes) {
  test::FsckReport bad;
  bad.run.started = true;
  bad.run.exitCode = 1;
  bad.run.output = "fsck.fat 4.2 (2021-01-31)\n"
                   "Free cluster summary uninitialized (should be 523262)\n"
                   "Filesystem has 523263 clusters but only space for 523262 FAT entries.\n"
                   "v: 0 files, 1/523263 clusters\n";
  test::JudgeFsckOutput(bad);
  EXPECT_FALSE(bad.ok());
  ASSERT_EQ(bad.unexpected.size(), 1u);
  EXPECT_EQ(bad.accepted.size(), 1u);

  test::FsckReport good;
  good.run.started = true;
  good.run.exitCode = 1;
  good.run.output = "fsck.fat 4.2 (2021-01-31)\nLabel '' stored in boot sector is not valid.\n"
                    "  Auto-removing label from boot sector.\n\nLeaving filesystem unchanged.\n"
                    "v: 0 files, 0/3976 clusters\n";
  test::JudgeFsckOutput(good);
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.totalClusters, 3976u);
}

TEST(ImageFileTransferTest, ReadsBackAndRefusesSectorsPastTheEnd) {
  test::TempDir dir;
  ImageFileTransfer disk((dir / "d.img").string(), 100);
  ASSERT_TRUE(disk.ok());
  std::vector<uint8_t> out(1024, 0x5A), in(1024, 0);
  EXPECT_EQ(disk.WriteSectors(0, 0, 98, 2, out.data()), 0);
  EXPECT_EQ(disk.ReadSectors(98, 2, in.data()), 0);
  EXPECT_EQ(in, out);
  EXPECT_EQ(disk.WriteSectors(0, 0, 99, 2, out.data()), ImageFileTransfer::kOutOfRange);
  EXPECT_EQ(disk.ReadSectors(100, 1, in.data()), ImageFileTransfer::kOutOfRange);
  // Zero writes that free space still read back as zeros over earlier data.
  disk.set_sparse_zero_writes(true);
  std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(disk.WriteSectors(0, 0, 98, 2, zeros.data()), 0);
  EXPECT_EQ(disk.ReadSectors(98, 2, in.data()), 0);
  EXPECT_EQ(in, zeros);
}

}  // namespace
}  // namespace llf
