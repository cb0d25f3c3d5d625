#pragma once
// The numbers of a new volume: FAT type, partition placement, cluster size, FAT size and
// reserved sectors, computed from the drive's sector count alone (and, for FAT32, the
// controller's flash configuration). Pure functions: no I/O, so every capacity can be
// checked without a drive.
#include <cstdint>
#include <span>

#include "common/controller_record.h"

namespace llf {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kFat12Start = 32;      // one track
inline constexpr uint32_t kFat1632Start = 8064;  // 0x1F80
inline constexpr uint32_t kRootDirSectors = 32;  // 512 entries of 32 bytes
inline constexpr uint32_t kFat32BackupBoot = 8;
inline constexpr uint32_t kFat16MinTotal = 32680;     // below: FAT12
inline constexpr uint32_t kFat32MinTotal = 4194304;   // 2 GiB and up: FAT32
inline constexpr uint32_t kFat32MinClusters = 65525;  // fewer reads as FAT16 to most readers
// A partition table entry reaches LBA 0xFFFFFFFF at most: a plan for a larger drive covers
// its first 2^32 sectors (2 TiB), as many as READ CAPACITY(10) can vouch for.
inline constexpr uint64_t kMbrLimitSectors = uint64_t{1} << 32;

struct DiskGeometry {
  uint32_t sectorsPerTrack = 32;
  uint32_t heads = 0;
  uint32_t cylinders = 0;  // low 16 bits kept
};

DiskGeometry DiskGeometryFor(uint64_t totalSectors);

// Sectors per cluster that the flash configuration byte suggests (4 to 128).
uint32_t ClusterSizeHint(uint8_t flashConfig);
// Same, from a whole controller information record (at least 397 bytes).
uint32_t ClusterSizeHint(std::span<const uint8_t> infoRecord);

// 12, 16 or 32 from the whole drive's sector count; 0 for an empty drive.
int SelectFatType(uint64_t totalSectors);

struct VolumePlan {
  int fatType = 0;
  uint64_t totalSectors = 0;      // T, the whole drive (at most kMbrLimitSectors)
  uint32_t start = 0;             // partition start LBA = hidden sectors
  uint32_t partitionSectors = 0;  // P
  uint32_t sectorsPerCluster = 0;
  uint32_t fatSectors = 0;  // F, per copy
  uint32_t reserved = 0;
  uint32_t rootSectors = 0;  // 32 for FAT12/16; FAT32 clears one cluster instead
  DiskGeometry geometry;
  bool valid = false;  // false: the drive cannot hold the fixed areas and one cluster

  // First data sector relative to the partition start.
  uint64_t DataOffset() const {
    return uint64_t{reserved} + 2ull * fatSectors + (fatType == 32 ? 0 : rootSectors);
  }
  uint64_t FirstDataSector() const { return start + DataOffset(); }
  uint32_t Clusters() const;
  // Entries the FAT can hold (including the two reserved ones).
  uint64_t FatEntries() const;
};

// The FAT32 layout for partition length P and cluster size S: a FAT size estimated until it
// stops shrinking, rounded up to 8 sectors, and the reserved sectors that end the FATs on an
// 8192-sector boundary. The estimate can leave the FAT short of the clusters it must map;
// PlanFat32 grows it there so the volume stays readable.
struct Fat32Layout {
  uint32_t fatSectors = 0;
  uint32_t reserved = 0;
};
Fat32Layout Fat32LayoutFor(uint32_t partitionSectors, uint32_t sectorsPerCluster);

VolumePlan PlanFat12(uint64_t totalSectors);
VolumePlan PlanFat16(uint64_t totalSectors);
VolumePlan PlanFat32(uint64_t totalSectors, uint32_t hint);
// The plan of the type SelectFatType picks; hint only matters for FAT32.
VolumePlan PlanVolume(uint64_t totalSectors, uint32_t hint);

}  // namespace llf
