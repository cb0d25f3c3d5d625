/*
 * Builds the partition table and boot sectors in memory by copying a template and then storing the
 * plan's values over it at fixed offsets, low byte first. The copy has to come first, or it would
 * wipe the fields. The CHS helpers count 32 sectors to a track whatever the geometry's own
 * sectorsPerTrack says, and need at least one head. DrawSerial supplies the serial that both boot
 * sector builders take; writing the images to the drive is left to the caller.
 */
#include "fat/boot_records.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "fat/loader_images.h"

namespace llf {

namespace {

constexpr size_t kPartitionEntry = 0x1BE;

// Cylinder 677 (0x2A5) with sector 1 gives 0x81 and 0xA5: bits 8-9 go above the six sector bits.
// Higher cylinder bits are dropped.
ChsBytes EncodeChs(uint32_t head, uint32_t sector, uint32_t cylinder) {
  return {static_cast<uint8_t>(head),
          static_cast<uint8_t>((sector & 0x3F) | (((cylinder >> 8) & 3) << 6)),
          static_cast<uint8_t>(cylinder & 0xFF)};
}

}  // namespace

// With 64 heads a cylinder is 2048 sectors, so LBA 2080 is head 1, sector 1, cylinder 1.
ChsBytes ChsOfStart(uint32_t lba, const DiskGeometry& g) {
  return EncodeChs((lba / 32) % g.heads, (lba % 32) + 1, lba / (32 * g.heads));
}

ChsBytes ChsOfLastCylinder(const DiskGeometry& g) {
  return EncodeChs(g.heads - 1, 32, (g.cylinders - 1) & 0xFFFF);
}

// Takes a length, not an LBA: with 64 heads, 5000 sectors leave 904 after two cylinders, giving
// head 28, sector 8, cylinder 2.
ChsBytes ChsOfFat32End(uint32_t p, const DiskGeometry& g) {
  const uint32_t perCylinder = g.heads * 32;
  uint32_t c = p / perCylinder;
  const uint32_t r = p - c * perCylinder;
  uint32_t head = r / 32;
  uint32_t sector = r - 32 * head;
  // A length of whole cylinders ends in the one before: 4096 sectors with 64 heads give head 63,
  // sector 32, cylinder 1.
  if (r == 0) {
    head = g.heads - 1;
    sector = 32;
    c -= 1;
  } else if (sector == 0) {
    sector = 32;
  }
  return EncodeChs(head, sector, c);
}

std::array<uint8_t, 4> DrawSerial(SerialSource& source) {
  source.SeedRandom(static_cast<uint32_t>(source.TimeSeconds()));
  std::array<uint8_t, 4> serial{};
  for (auto& b : serial) {
    const auto r = static_cast<uint32_t>(source.Random());
    // Scales a draw of 0 to 32767 to a byte: 16384 gives 127, 32767 gives 255. A source with a
    // wider range would not fit this.
    b = static_cast<uint8_t>(r * 255 / 32767);
  }
  return serial;
}

void BuildMasterBootRecord(std::span<uint8_t> image, const VolumePlan& plan) {
  std::copy(kMbrTemplate.begin(), kMbrTemplate.end(), image.begin());
  auto e = image.subspan(kPartitionEntry, 16);
  e[0] = 0x00;  // left inactive
  const ChsBytes first = ChsOfStart(plan.start, plan.geometry);
  const ChsBytes last = plan.fatType == 32 ? ChsOfFat32End(plan.partitionSectors, plan.geometry)
                                           : ChsOfLastCylinder(plan.geometry);
  std::copy(first.begin(), first.end(), e.begin() + 1);
  e[4] = plan.fatType == 12 ? 0x01 : plan.fatType == 16 ? 0x0E : 0x0C;
  std::copy(last.begin(), last.end(), e.begin() + 5);
  PutLe32(e, 8, plan.start);
  PutLe32(e, 12, plan.partitionSectors);
}

void BuildFatBootSector(std::span<uint8_t> image, const VolumePlan& plan,
                        const std::array<uint8_t, 4>& serial) {
  std::copy(kFatBootTemplate.begin(), kFatBootTemplate.end(), image.begin());
  const bool fat12 = plan.fatType == 12;
  // FAT16 drives above 32 MiB carry the length in the 32-bit field.
  const bool wide = !fat12 && plan.totalSectors > 65536;
  PutLe16(image, 0x0B, kSectorSize);
  image[0x0D] = static_cast<uint8_t>(plan.sectorsPerCluster);
  PutLe16(image, 0x0E, static_cast<uint16_t>(plan.reserved));
  // One of the two length fields holds the partition's sectors and the other zero; the 32-bit one
  // is at 0x20.
  PutLe16(image, 0x13, wide ? 0 : static_cast<uint16_t>(plan.partitionSectors));
  PutLe16(image, 0x16, static_cast<uint16_t>(plan.fatSectors));
  PutLe16(image, 0x18, static_cast<uint16_t>(plan.geometry.sectorsPerTrack));
  PutLe16(image, 0x1A, static_cast<uint16_t>(plan.geometry.heads));
  PutLe32(image, 0x1C, plan.start);
  PutLe32(image, 0x20, wide ? plan.partitionSectors : 0);
  image[0x24] = 0x00;
  // The first byte drawn gets the lowest address here, the reverse of the FAT32 region.
  std::copy(serial.begin(), serial.end(), image.begin() + 0x27);
  if (fat12) std::fill_n(image.begin() + 0x2B, 11, uint8_t{0});
  // The digit in the file system name at 0x36, so that one template serves both types.
  image[0x3A] = fat12 ? '2' : '6';
}

void BuildFat32BootRegion(std::span<uint8_t> image, const VolumePlan& plan,
                          const std::array<uint8_t, 4>& serial) {
  std::copy(kFat32BootTemplate.begin(), kFat32BootTemplate.end(), image.begin());
  PutLe16(image, 0x0B, kSectorSize);
  image[0x0D] = static_cast<uint8_t>(plan.sectorsPerCluster);
  PutLe16(image, 0x0E, static_cast<uint16_t>(plan.reserved));
  PutLe16(image, 0x18, static_cast<uint16_t>(plan.geometry.sectorsPerTrack));
  PutLe16(image, 0x1A, static_cast<uint16_t>(plan.geometry.heads));
  PutLe32(image, 0x1C, plan.start);
  PutLe32(image, 0x20, plan.partitionSectors);
  PutLe32(image, 0x24, plan.fatSectors);
  // The root directory starts at cluster 2, the first of the data area, which ClearFatArea zeroes
  // right after the FATs.
  PutLe32(image, 0x2C, 2);
  // The builder writes this same image again at that sector, so the field and the write must use
  // one constant.
  PutLe16(image, 0x32, static_cast<uint16_t>(kFat32BackupBoot));
  image[0x40] = 0x00;
  image[0x41] = 0x00;
  // First draw is the most significant byte of the serial.
  PutLe32(image, 0x43,
          (uint32_t{serial[0]} << 24) | (uint32_t{serial[1]} << 16) | (uint32_t{serial[2]} << 8) |
              uint32_t{serial[3]});
  // FSInfo: unknown free count, so readers recount.
  PutLe32(image, 512 + 0x1E8, 0xFFFFFFFFu);
}

}  // namespace llf
