// Volume plans: FAT type, geometry, cluster size, FAT size and reserved sectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "fat/volume_plan.h"

namespace llf {
namespace {

struct PlanRow {
  uint32_t total;
  uint8_t flashConfig;
  int type;
  uint32_t start, spc, fat, reserved;
  uint64_t firstData;
};

TEST(VolumePlan, WorkedPlansTable) {
  const PlanRow rows[] = {
      {16000, 0x41, 12, 32, 4, 12, 8, 96},
      {32679, 0x41, 12, 32, 8, 12, 8, 96},
      {32680, 0x41, 16, 8064, 1, 256, 32, 8640},
      {1000000, 0x41, 16, 8064, 16, 256, 32, 8640},
      {4194303, 0x41, 16, 8064, 64, 512, 32, 9152},
      {4194304, 0x41, 32, 8064, 32, 1024, 6144, 16256},
      {15663104, 0x41, 32, 8064, 32, 3824, 544, 16256},
      {15663104, 0x44, 32, 8064, 64, 1912, 4368, 8064 + 4368 + 2 * 1912},
      {15663104, 0x40, 32, 8064, 32, 3824, 544, 16256},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "T=" << r.total << " flash=0x" << std::hex << int{r.flashConfig});
    const VolumePlan p = PlanVolume(r.total, ClusterSizeHint(r.flashConfig));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.fatType, r.type);
    EXPECT_EQ(p.start, r.start);
    EXPECT_EQ(p.partitionSectors, r.total - r.start);
    EXPECT_EQ(p.sectorsPerCluster, r.spc);
    EXPECT_EQ(p.fatSectors, r.fat);
    EXPECT_EQ(p.reserved, r.reserved);
    EXPECT_EQ(p.FirstDataSector(), r.firstData);
  }
}

TEST(VolumePlan, TypeBoundariesAndGeometry) {
  struct Row {
    uint32_t total;
    int type;
    uint32_t heads, cylinders;
  } rows[] = {
      {0, 0, 2, 0},
      {32679, 12, 2, 510},
      {32680, 16, 2, 510},
      {65536, 16, 2, 1024},
      {65537, 16, 16, 128},
      {4194303, 16, 16, 8191},
      {4194304, 32, 16, 8192},
      // 2 TiB: the cylinder count keeps its low 16 bits only.
      {4294967295u, 32, 16, (4294967295u / 32 / 16) & 0xFFFF},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    EXPECT_EQ(SelectFatType(r.total), r.type);
    const DiskGeometry g = DiskGeometryFor(r.total);
    EXPECT_EQ(g.sectorsPerTrack, 32u);
    EXPECT_EQ(g.heads, r.heads);
    EXPECT_EQ(g.cylinders, r.cylinders);
  }
}

TEST(VolumePlan, ClusterSizeHintFromFlashConfiguration) {
  // Low nibble picks the base, high nibble the divisor.
  const std::array<uint32_t, 16> base = {16,  32, 16, 32, 64, 16,  32, 64,
                                         128, 32, 32, 64, 64, 128, 16, 16};
  const std::array<uint32_t, 16> divisor = {4, 4, 4, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (uint32_t hi = 0; hi < 16; ++hi) {
    for (uint32_t lo = 0; lo < 16; ++lo) {
      EXPECT_EQ(ClusterSizeHint(static_cast<uint8_t>(hi << 4 | lo)), base[lo] / divisor[hi])
          << hi << "/" << lo;
    }
  }
  std::array<uint8_t, 512> record{};
  record[rec::kFlashConfig] = 0x48;
  EXPECT_EQ(ClusterSizeHint(std::span<const uint8_t>(record)), 128u);
}

TEST(VolumePlan, Fat16SnapsComputedFatSizes) {
  // 4,194,303 refines to 255, rounds to 256 and snaps to 512; small drives get 256.
  EXPECT_EQ(PlanFat16(4194303).fatSectors, 512u);
  EXPECT_EQ(PlanFat16(32680).fatSectors, 256u);
  // T = 65,536 keeps 2 heads; 65,537 has 16.
  EXPECT_EQ(PlanFat16(65536).geometry.heads, 2u);
  EXPECT_EQ(PlanFat16(65537).geometry.heads, 16u);
}

TEST(VolumePlan, Fat32ClusterSizeFromSizeTableAndHint) {
  const uint32_t p26 = 67108864;  // partition of exactly 32 GiB
  struct Row {
    uint32_t total, hint, spc;
  } rows[] = {
      {p26 + kFat1632Start, 32, 64},      // size table says 64 from here on
      {p26 + kFat1632Start - 1, 32, 32},  // one sector less: 32
      {p26 + kFat1632Start, 16, 32},      // a hint below 32 always gives 32
      {4294967295u, 4, 32},
      {4294967295u, 128, 128},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.total << " hint " << r.hint);
    EXPECT_EQ(PlanFat32(r.total, r.hint).sectorsPerCluster, r.spc);
  }
}

// Fat32LayoutFor's estimate stops one sector short on some capacities: the FAT cannot map
// every cluster. PlanFat32 grows the FAT by 8 sectors there.
TEST(VolumePlan, Fat32FatAlwaysMapsEveryCluster) {
  const uint32_t first = 16760672;
  const uint32_t p = first - kFat1632Start;
  const Fat32Layout estimate = Fat32LayoutFor(p, 32);
  EXPECT_EQ(estimate.fatSectors, 4088u);
  EXPECT_EQ((p - estimate.reserved - 2 * estimate.fatSectors) / 32, 523263u);  // > 4088*128-2

  const VolumePlan mended = PlanFat32(first, 32);
  EXPECT_EQ(mended.fatSectors, 4096u);
  EXPECT_EQ(mended.reserved, 8192u);
  EXPECT_LE(uint64_t{mended.Clusters()} + 2, mended.FatEntries());

  // One sector less the estimate is sound and the plan keeps it.
  const Fat32Layout before = Fat32LayoutFor(p - 1, 32);
  const VolumePlan same = PlanFat32(first - 1, 32);
  EXPECT_EQ(same.fatSectors, before.fatSectors);
  EXPECT_EQ(same.reserved, before.reserved);
}

// Large clusters just above 2 GiB (hint 64) or 4 GiB (hint 128) would leave fewer than
// 65,525 clusters, which readers take for FAT16: the plan halves the cluster size there.
TEST(VolumePlan, Fat32KeepsEnoughClustersForItsType) {
  struct Row {
    uint32_t hint, firstLarge;  // first capacity at which the hint's own size is kept
  } rows[] = {{64, 4209856}, {128, 8403456}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hint);
    const uint32_t below = r.firstLarge - 1;
    const Fat32Layout estimate = Fat32LayoutFor(below - kFat1632Start, r.hint);
    EXPECT_EQ((below - kFat1632Start - estimate.reserved - 2 * estimate.fatSectors) / r.hint,
              65524u);
    const VolumePlan halved = PlanFat32(below, r.hint);
    EXPECT_EQ(halved.sectorsPerCluster, r.hint / 2);
    EXPECT_GE(halved.Clusters(), kFat32MinClusters);

    const VolumePlan kept = PlanFat32(r.firstLarge, r.hint);
    EXPECT_EQ(kept.sectorsPerCluster, r.hint);
    EXPECT_EQ(kept.Clusters(), 65525u);
  }
  // Most 4 GB drives with hint 128.
  EXPECT_EQ(PlanFat32(7831552, 128).sectorsPerCluster, 64u);
  EXPECT_EQ(PlanFat32(4194304, 64).sectorsPerCluster, 32u);
}

// Every plan must be one that readers accept: the cluster count fits its FAT type and the
// FAT maps every cluster. Checked densely at the edges and on a spread of other capacities.
TEST(VolumePlan, EveryPlanIsReadableAcrossCapacities) {
  auto check = [](uint32_t total, uint32_t hint) {
    const VolumePlan p = PlanVolume(total, hint);
    if (!p.valid) return ::testing::AssertionFailure() << "invalid plan at " << total;
    const uint64_t clusters = p.Clusters();
    bool typeOk = false;
    if (p.fatType == 12) typeOk = clusters < 4085;
    if (p.fatType == 16) typeOk = clusters >= 4085 && clusters < 65525;
    if (p.fatType == 32) typeOk = clusters >= 65525 && clusters < 0x0FFFFFF5;
    if (!typeOk || clusters + 2 > p.FatEntries()) {
      return ::testing::AssertionFailure()
             << "T=" << total << " hint=" << hint << " type=" << p.fatType
             << " clusters=" << clusters << " entries=" << p.FatEntries();
    }
    return ::testing::AssertionSuccess();
  };
  for (uint32_t hint : {16u, 32u, 64u, 128u}) {
    for (uint32_t t = 2000; t < 70000; ++t) ASSERT_TRUE(check(t, hint));
    for (uint32_t t = 4194304 - 2000; t < 4194304 + 300000; t += 7) ASSERT_TRUE(check(t, hint));
    for (uint32_t t = 8300000; t < 8500000; t += 3) ASSERT_TRUE(check(t, hint));
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
      x = x * 1664525u + 1013904223u;
      ASSERT_TRUE(check(x | 0x400000u, hint));
    }
    ASSERT_TRUE(check(4294967295u, hint));
  }
}

TEST(VolumePlan, TooSmallDrivesAreNotValidAndNeverWrap) {
  for (uint32_t t : {1u, 31u, 32u, 33u, 71u, 72u}) {
    const VolumePlan p = PlanVolume(t, 32);
    EXPECT_FALSE(p.valid) << t;
    EXPECT_LE(p.partitionSectors, t);
  }
  // The smallest drive that holds the fixed areas and one cluster.
  EXPECT_TRUE(PlanVolume(73, 32).valid);
  EXPECT_EQ(PlanVolume(73, 32).Clusters(), 1u);
}

}  // namespace
}  // namespace llf
