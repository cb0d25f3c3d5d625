/*
 * Lists the sectors of a volume that carry structure, notes a digest of each as it is written, and
 * bounds the area left for points. The list has to be in the volume before the writes pass through
 * RecordingWriter, which fills in existing entries and adds none. An entry whose write failed or
 * never came keeps written at false.
 */
#include "engine/written_volumes.h"

#include <algorithm>
#include <span>

#include "fat/fat_area_writer.h"

namespace llf {

uint64_t WrittenVolume::PointsFirst() const {
  // FAT32 keeps its root directory in the data area's first cluster.
  return plan.FirstDataSector() + (plan.fatType == 32 ? plan.sectorsPerCluster : 0);
}

uint64_t WrittenVolume::PointsLast() const {
  // Added in 64 bits so that the sum cannot wrap; a plan with both at zero gives 0 instead of a
  // huge last sector.
  const uint64_t end = uint64_t{plan.start} + plan.partitionSectors;
  return end == 0 ? 0 : end - 1;
}

std::vector<StructureSector> FatStructures(const VolumePlan& plan) {
  std::vector<StructureSector> out;
  auto add = [&out](uint64_t lba, StructurePart part) {
    out.push_back(StructureSector{static_cast<uint32_t>(lba), part, false, {}});
  };
  add(0, StructurePart::PartitionTable);
  const uint64_t start = plan.start;
  if (plan.fatType == 32) {
    // Boot sector, FSInfo and the rest of the boot region, then its backup.
    for (uint32_t i = 0; i < 2 * kFat32BackupBoot; ++i) add(start + i, StructurePart::BootRecord);
  } else {
    // Matches what the volume builder writes: every reserved sector for FAT12, two for FAT16.
    const uint32_t count = plan.fatType == 12 ? plan.reserved : 2;
    for (uint32_t i = 0; i < count; ++i) add(start + i, StructurePart::BootRecord);
  }
  const uint64_t fats = start + plan.reserved;
  for (uint64_t copy = 0; copy < 2; ++copy) {
    const uint64_t first = fats + copy * plan.fatSectors;
    add(first, StructurePart::Fat);
    // In a FAT of one sector the first is also the last, and must not be listed twice.
    if (plan.fatSectors > 1) add(first + plan.fatSectors - 1, StructurePart::Fat);
  }
  const uint64_t root = fats + 2ull * plan.fatSectors;
  const uint32_t rootSectors = plan.fatType == 32 ? plan.sectorsPerCluster : plan.rootSectors;
  for (uint32_t i = 0; i < rootSectors; ++i) add(root + i, StructurePart::Root);
  std::sort(out.begin(), out.end(),
            [](const StructureSector& a, const StructureSector& b) { return a.lba < b.lba; });
  return out;
}

std::vector<StructureSector> FloppyStructures() {
  return {StructureSector{0, StructurePart::FloppyBoot, false, {}}};
}

int RecordingWriter::WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                                  const uint8_t* data) {
  const int rc = inner_.WriteSectors(device, unit, lba, count, data);
  if (rc != 0 || data == nullptr) return rc;
  for (StructureSector& s : volume_.structures) {
    // The first test keeps the unsigned subtraction from wrapping. A write of 64 sectors at 64
    // covers sector 70, found six sectors into data.
    if (s.lba < lba || s.lba - lba >= count) continue;
    const size_t offset = size_t{s.lba - lba} * kSectorSize;
    // A later write of the same sector replaces the digest, so it stands for the last successful
    // write.
    s.digest = Sha256(std::span<const uint8_t>(data + offset, kSectorSize));
    s.written = true;
  }
  return rc;
}

}  // namespace llf
