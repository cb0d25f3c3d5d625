/*
 * Writes the areas of a new volume that are almost wholly zero: the two FAT copies with the root
 * behind them, or a whole floppy image. Both writers go upward through the sectors in bounded
 * transfers from a small zeroed buffer and put the few bytes that are not zero into the first
 * chunk. The first failing write ends the work and its code is returned, so the sectors before it
 * are already changed.
 */
#include "fat/fat_area_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_format.h"
#include "fat/build_result.h"
#include "fat/loader_images.h"
#include "fat/volume_plan.h"

namespace llf {

namespace {

constexpr uint32_t kChunkBytes = kMaxSecNo * kSectorSize;

std::unique_ptr<uint8_t[]> AllocZeroed(size_t bytes) {
  // The nothrow form gives null instead of throwing, which callers turn into kBuildNoMemory; the
  // trailing parentheses zero the bytes.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

}  // namespace

int ClearFatArea(SectorWriter& writer, DiagnosticLog& log, uint32_t device, uint32_t unit,
                 uint32_t offset, int fatType, uint32_t fatSiz, uint32_t rootSizeInSectors) {
  log.Diagnostic(
      Format("Clear_FAT: drive=%d offset=%d fatType=%d fatSiz=%d rootSizeInSectors=%d\r\n",
             static_cast<int>(static_cast<int8_t>(device)), static_cast<int>(offset), fatType,
             static_cast<int>(fatSiz), static_cast<int>(rootSizeInSectors)));

  // The FAT image is zero beyond its first bytes, so one chunk holding those bytes and one
  // zero chunk stand for the whole of it: the writes are the same for any FAT size.
  auto buffer = AllocZeroed(2 * size_t{kChunkBytes});
  if (!buffer) return kBuildNoMemory;
  uint8_t* head = buffer.get();
  uint8_t* zeros = buffer.get() + kChunkBytes;
  static constexpr uint8_t kFat12[] = {0xF8, 0xFF, 0xFF};
  static constexpr uint8_t kFat16[] = {0xF8, 0xFF, 0xFF, 0xFF};
  // Three 32-bit entries, one more than the reserved two: the third marks cluster 2, the root
  // directory, as a chain that ends there. The shorter images hold two entries of 12 or 16 bits.
  static constexpr uint8_t kFat32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (fatType == 12) {
    std::memcpy(head, kFat12, sizeof kFat12);
  } else if (fatType == 16) {
    std::memcpy(head, kFat16, sizeof kFat16);
  } else if (fatType == 32) {
    std::memcpy(head, kFat32, sizeof kFat32);
  }

  // A FAT of 150 sectors is two chunks of 64 and a rest of 22. From offset 32 the first copy is
  // written at 32, 96 and 160, the second starts at 182, and the root at 332.
  const uint32_t full = fatSiz / kMaxSecNo;
  const uint32_t rest = fatSiz % kMaxSecNo;
  for (uint32_t j = 0; j < 2; ++j) {
    const uint32_t start = offset + j * fatSiz;
    for (uint32_t i = 0; i < full; ++i) {
      const uint32_t lba = start + i * kMaxSecNo;
      log.Diagnostic(Format(
          "Clear_FAT: j=%d i=%d lbaSector+(i*MaxSecNo)=%d MaxSecNo=%d ((i*MaxSecNo)<<9)=%d\r\n",
          static_cast<int>(j), static_cast<int>(i), static_cast<int>(lba),
          static_cast<int>(kMaxSecNo), static_cast<int>(i * kChunkBytes)));
      // The reserved entries belong at the start of each copy, so i == 0 picks the head again when
      // j is 1.
      const int rc = writer.WriteSectors(device, unit, lba, kMaxSecNo, i == 0 ? head : zeros);
      if (rc != 0) return rc;
    }
    if (rest != 0) {
      // A FAT under 64 sectors has no full chunk, so this is its first write and has to carry the
      // reserved entries.
      const int rc = writer.WriteSectors(device, unit, start + full * kMaxSecNo, rest,
                                         full == 0 ? head : zeros);
      if (rc != 0) return rc;
    }
  }

  int result = 0;
  const uint32_t rootStart = offset + 2 * fatSiz;
  const uint32_t rootFull = rootSizeInSectors / kMaxSecNo;
  for (uint32_t i = 0; i < rootFull; ++i) {
    result = writer.WriteSectors(device, unit, rootStart + i * kMaxSecNo, kMaxSecNo, zeros);
    if (result != 0) return result;
  }
  // A root of 32 sectors makes no full chunk and is written here alone; a size of zero writes
  // nothing and returns 0.
  if (rootSizeInSectors % kMaxSecNo != 0) {
    result = writer.WriteSectors(device, unit, rootStart + rootFull * kMaxSecNo,
                                 rootSizeInSectors % kMaxSecNo, zeros);
  }
  return result;
}

int WriteFloppyImage(SectorWriter& writer, uint32_t device, uint32_t unit) {
  constexpr size_t kBytes = size_t{kFloppyChunkSectors} * kSectorSize;
  auto buffer = AllocZeroed(kBytes);
  if (!buffer) return kBuildNoMemory;
  // 2880 / 72 makes 40 writes with nothing left over; a chunk size that does not divide the total
  // would leave the end unwritten.
  for (uint32_t k = 0; k < kFloppySectors / kFloppyChunkSectors; ++k) {
    // Wipes the boot sector and FAT entries of the first chunk, which would otherwise be repeated
    // in the second.
    std::memset(buffer.get(), 0, kBytes);
    if (k == 0) {
      std::memcpy(buffer.get(), kFloppyBootTemplate.data(), kFloppyBootTemplate.size());
      // First entries of both FAT copies (sectors 1 and 10), media 0xF0.
      for (size_t at : {size_t{0x200}, size_t{0x1400}}) {
        buffer[at] = 0xF0;
        buffer[at + 1] = 0xFF;
        buffer[at + 2] = 0xFF;
      }
    }
    const int rc = writer.WriteSectors(device, unit, k * kFloppyChunkSectors, kFloppyChunkSectors,
                                       buffer.get());
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace llf
