#pragma once
// The partition table and boot sector images of a new volume: our templates with the fields
// that depend on the volume plan filled in.
#include <array>
#include <cstdint>
#include <span>

#include "common/serial_source.h"
#include "fat/volume_plan.h"

namespace llf {

// Three bytes of a partition entry's CHS address: head, sector | cylinder bits 8-9 << 6,
// cylinder bits 0-7.
using ChsBytes = std::array<uint8_t, 3>;

ChsBytes ChsOfStart(uint32_t lba, const DiskGeometry& geometry);
// FAT12/16: the last whole cylinder of the disk.
ChsBytes ChsOfLastCylinder(const DiskGeometry& geometry);
// FAT32: derived from the partition length itself.
ChsBytes ChsOfFat32End(uint32_t partitionSectors, const DiskGeometry& geometry);

// Seeds the C run-time generator with the time in seconds and draws the four serial bytes,
// in draw order.
std::array<uint8_t, 4> DrawSerial(SerialSource& source);

// Each writes into the start of `image` (at least 512 bytes; 1,536 for FAT32) and leaves
// the rest of it alone.
void BuildMasterBootRecord(std::span<uint8_t> image, const VolumePlan& plan);
void BuildFatBootSector(std::span<uint8_t> image, const VolumePlan& plan,
                        const std::array<uint8_t, 4>& serial);
void BuildFat32BootRegion(std::span<uint8_t> image, const VolumePlan& plan,
                          const std::array<uint8_t, 4>& serial);

}  // namespace llf
