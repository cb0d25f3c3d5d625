#include "fat/volume_plan.h"

#include <algorithm>

namespace llf {

namespace {

// Smallest power of two >= n, starting from 1, capped at 128.
uint32_t ClusterSizeFor(uint32_t n) {
  uint32_t s = 1;
  while (s < n && s < 128) s <<= 1;
  return s;
}

// A plan is only usable when the partition holds its fixed areas and at least one cluster.
void Validate(VolumePlan& plan) {
  plan.valid = plan.totalSectors > plan.start &&
               uint64_t{plan.partitionSectors} >= plan.DataOffset() + plan.sectorsPerCluster;
}

}  // namespace

DiskGeometry DiskGeometryFor(uint64_t totalSectors) {
  DiskGeometry g;
  g.sectorsPerTrack = 32;
  g.heads = totalSectors <= 65536 ? 2 : 16;
  g.cylinders = static_cast<uint32_t>((totalSectors / 32 / g.heads) & 0xFFFF);
  return g;
}

uint32_t ClusterSizeHint(uint8_t flashConfig) {
  static constexpr uint32_t kBase[16] = {16,  32, 16, 32, 64, 16,  32, 64,
                                         128, 32, 32, 64, 64, 128, 16, 16};
  const uint32_t high = flashConfig >> 4;
  uint32_t divisor = 1;
  if (high <= 3) {
    divisor = 4;
  } else if (high == 5 || high == 6) {
    divisor = 2;
  }
  return kBase[flashConfig & 0x0F] / divisor;
}

uint32_t ClusterSizeHint(std::span<const uint8_t> infoRecord) {
  return ClusterSizeHint(infoRecord.size() > rec::kFlashConfig ? infoRecord[rec::kFlashConfig]
                                                               : uint8_t{0});
}

int SelectFatType(uint64_t totalSectors) {
  if (totalSectors == 0) return 0;
  if (totalSectors < kFat16MinTotal) return 12;
  if (totalSectors < kFat32MinTotal) return 16;
  return 32;
}

uint32_t VolumePlan::Clusters() const {
  const uint64_t data = DataOffset();
  if (partitionSectors <= data || sectorsPerCluster == 0) return 0;
  return static_cast<uint32_t>((partitionSectors - data) / sectorsPerCluster);
}

uint64_t VolumePlan::FatEntries() const {
  const uint64_t bytes = uint64_t{fatSectors} * kSectorSize;
  switch (fatType) {
    case 12:
      return bytes * 2 / 3;
    case 16:
      return bytes / 2;
    case 32:
      return bytes / 4;
    default:
      return 0;
  }
}

namespace {

// What every FAT type's plan starts from: the drive, its geometry and the partition that
// begins at `start`.
VolumePlan OpenPlan(int fatType, uint64_t totalSectors, uint32_t start) {
  VolumePlan plan;
  const uint64_t usable = std::min(totalSectors, kMbrLimitSectors);
  plan.fatType = fatType;
  plan.totalSectors = usable;
  plan.start = start;
  plan.geometry = DiskGeometryFor(usable);
  plan.partitionSectors = usable > start ? static_cast<uint32_t>(usable - start) : 0;
  return plan;
}

}  // namespace

VolumePlan PlanFat12(uint64_t totalSectors) {
  VolumePlan plan = OpenPlan(12, totalSectors, kFat12Start);
  const uint32_t p = plan.partitionSectors;
  const uint32_t n = static_cast<uint32_t>((uint64_t{p} + 4084) / 4085);
  const uint32_t s = ClusterSizeFor(n);
  const uint32_t x = p / s;
  plan.sectorsPerCluster = s;
  plan.fatSectors = static_cast<uint32_t>(((uint64_t{x} + 2) * 3 + 1023) / 1024);
  plan.rootSectors = kRootDirSectors;
  plan.reserved = 9 - ((plan.rootSectors + 2 * plan.fatSectors + 1) % 8);
  Validate(plan);
  return plan;
}

VolumePlan PlanFat16(uint64_t totalSectors) {
  VolumePlan plan = OpenPlan(16, totalSectors, kFat1632Start);
  const uint32_t p = plan.partitionSectors;
  const uint32_t s = ClusterSizeFor(static_cast<uint32_t>((uint64_t{p} + 65524) / 65525));
  const uint32_t r = kRootDirSectors;
  const uint32_t nn = p > r + 1 ? p - r - 1 : 0;
  uint32_t f = ((nn + s - 1) / s + 2) / 256;
  for (int pass = 0; pass < 10; ++pass) {
    const uint32_t rest = nn > 2 * f ? nn - 2 * f : 0;
    const uint32_t next = (rest / s + 2) / 256;
    if (next >= f) break;
    f = next;
  }
  f = (f + 3) / 4 * 4;
  // Fixed FAT sizes keep small volumes in the sizes readers expect; a computed 256 also
  // becomes 512.
  if (f < 256) {
    f = 256;
  } else if (f < 512) {
    f = 512;
  } else if (f < 1024) {
    f = 1024;
  }
  plan.sectorsPerCluster = s;
  plan.fatSectors = f;
  plan.rootSectors = r;
  plan.reserved = 33 - ((r + 2 * f + 1) % 32);
  Validate(plan);
  return plan;
}

Fat32Layout Fat32LayoutFor(uint32_t partitionSectors, uint32_t sectorsPerCluster) {
  const uint32_t s = sectorsPerCluster;
  const uint32_t nn =
      partitionSectors > 2 * kFat32BackupBoot ? partitionSectors - 2 * kFat32BackupBoot : 0;
  uint32_t f = static_cast<uint32_t>((uint64_t{(nn + s - 1) / s} + 129) / 128);
  for (int pass = 0; pass < 10; ++pass) {
    const uint32_t rest = nn > 2 * f ? nn - 2 * f : 0;
    const uint32_t next = (rest / s + 129) / 128;
    if (next >= f) break;
    f = next;
  }
  f = (f + 7) / 8 * 8;
  return {f, 8192 - ((2 * f) % 8192)};
}

VolumePlan PlanFat32(uint64_t totalSectors, uint32_t hint) {
  VolumePlan plan = OpenPlan(32, totalSectors, kFat1632Start);
  const uint32_t p = plan.partitionSectors;
  uint32_t t = 64;
  if (p < 0x20000) {
    t = 1;
  } else if (p < 0x40000) {
    t = 2;
  } else if (p < 0x80000) {
    t = 4;
  } else if (p < 0x1000000) {
    t = 8;
  } else if (p < 0x2000000) {
    t = 16;
  } else if (p < 0x4000000) {
    t = 32;
  }
  uint32_t s = hint < 32 ? 32 : (t > hint ? t : hint);
  for (;;) {
    Fat32Layout layout = Fat32LayoutFor(p, s);
    // The refinement can leave the FAT one sector short of the clusters it must map; grow it
    // until every cluster has its entry.
    for (;;) {
      const uint64_t used = uint64_t{layout.reserved} + 2ull * layout.fatSectors;
      const uint64_t clusters = p > used ? (p - used) / s : 0;
      if (clusters + 2 <= 128ull * layout.fatSectors) break;
      layout.fatSectors += 8;
      layout.reserved = 8192 - ((2 * layout.fatSectors) % 8192);
    }
    plan.sectorsPerCluster = s;
    plan.fatSectors = layout.fatSectors;
    plan.reserved = layout.reserved;
    plan.rootSectors = s;
    // Readers tell FAT32 from FAT16 by the cluster count: a large cluster size on a volume
    // just past 2 or 4 GiB would be taken for FAT16, so use smaller clusters there.
    if (plan.Clusters() >= kFat32MinClusters || s == 1) break;
    s /= 2;
  }
  Validate(plan);
  return plan;
}

VolumePlan PlanVolume(uint64_t totalSectors, uint32_t hint) {
  switch (SelectFatType(totalSectors)) {
    case 12:
      return PlanFat12(totalSectors);
    case 16:
      return PlanFat16(totalSectors);
    case 32:
      return PlanFat32(totalSectors, hint);
    default:
      return {};
  }
}

}  // namespace llf
