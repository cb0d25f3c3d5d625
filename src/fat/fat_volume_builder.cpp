/*
 * Builds a FAT volume: the sector count picks the FAT type, the type's planner lays the volume
 * out, and one shared routine writes it. That routine goes from the partition table to the boot
 * region to the FATs and root, and stepMask says which of these are done. A failing write ends the
 * build with its code and leaves the earlier steps on the drive. The plan's sector numbers are
 * relative to the base LBA, which is added when writing but does not enter the boot images.
 */
#include "fat/fat_volume_builder.h"

#include <cstring>
#include <memory>
#include <new>

#include "fat/boot_records.h"
#include "fat/fat_area_writer.h"
#include "fat/volume_plan.h"

namespace llf {

namespace {

// Images are prepared in a zeroed 64-sector buffer, so the sectors written after a template
// are zero.
constexpr size_t kImageBytes = size_t{kMaxSecNo} * kSectorSize;

int BuildPlannedVolume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t base,
                       uint32_t stepMask, const VolumePlan& plan) {
  // Refuse before the first write: a layout that does not fit would wrap or overlap.
  if (!plan.valid) return kBuildTooSmall;
  // One buffer serves both the partition table and the boot region; ClearFatArea allocates its
  // own.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageBytes]());
  if (!image) return kBuildNoMemory;
  const std::span<uint8_t> bytes(image.get(), kImageBytes);

  if ((stepMask & kStepPartitionTable) != 0) {
    BuildMasterBootRecord(bytes, plan);
    // Writes 32 sectors, so that what an earlier format left after the partition table is cleared
    // too.
    const int rc = env.writer.WriteSectors(device, unit, base, 32, image.get());
    if (rc != 0) return rc;
  }
  if ((stepMask & kStepBootRegion) != 0) {
    // The buffer may still hold the partition table, and whatever the boot template does not cover
    // would go to the drive with it.
    std::memset(image.get(), 0, kImageBytes);
    // Drawn once, so that the FAT32 boot region and its backup carry the same serial.
    const auto serial = DrawSerial(env.serials);
    int rc = 0;
    if (plan.fatType == 32) {
      BuildFat32BootRegion(bytes, plan, serial);
      rc = env.writer.WriteSectors(device, unit, base + plan.start, 8, image.get());
      if (rc == 0) {
        // The backup goes second: with kFat32BackupBoot below 8 the two writes overlap, and in the
        // other order the first region's tail would cover the backup's start.
        rc = env.writer.WriteSectors(device, unit, base + plan.start + kFat32BackupBoot, 8,
                                     image.get());
      }
    } else {
      BuildFatBootSector(bytes, plan, serial);
      // FAT12 writes every reserved sector; FAT16 only the boot sector and the one after.
      const uint32_t count = plan.fatType == 12 ? plan.reserved : 2;
      rc = env.writer.WriteSectors(device, unit, base + plan.start, count, image.get());
    }
    if (rc != 0) return rc;
  }
  if ((stepMask & kStepFatAndRoot) != 0) {
    // FAT32 has no fixed root area, so one cluster after the FATs is cleared for its root
    // directory.
    const uint32_t root = plan.fatType == 32 ? plan.sectorsPerCluster : plan.rootSectors;
    // The FATs follow the reserved sectors: base 0, start 64 and 6 reserved put the first copy at
    // 70.
    return ClearFatArea(env.writer, env.log, device, unit, base + plan.start + plan.reserved,
                        plan.fatType, plan.fatSectors, root);
  }
  return 0;
}

}  // namespace

int BuildFat12Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask) {
  return BuildPlannedVolume(env, device, unit, baseLba, stepMask, PlanFat12(totalSectors));
}

int BuildFat16Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask) {
  return BuildPlannedVolume(env, device, unit, baseLba, stepMask, PlanFat16(totalSectors));
}

int BuildFat32Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask, uint8_t flashConfig) {
  // FAT32 is the one type whose plan takes the flash configuration, as a hint for the cluster
  // size.
  return BuildPlannedVolume(env, device, unit, baseLba, stepMask,
                            PlanFat32(totalSectors, ClusterSizeHint(flashConfig)));
}

int BuildFatVolume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                   uint64_t totalSectors, uint32_t stepMask, uint8_t flashConfig) {
  switch (SelectFatType(totalSectors)) {
    case 12:
      return BuildFat12Volume(env, device, unit, baseLba, totalSectors, stepMask);
    case 16:
      return BuildFat16Volume(env, device, unit, baseLba, totalSectors, stepMask);
    case 32:
      return BuildFat32Volume(env, device, unit, baseLba, totalSectors, stepMask, flashConfig);
    default:
      // Returned before a plan is made or a sector written.
      return kBuildNoCapacity;
  }
}

}  // namespace llf
