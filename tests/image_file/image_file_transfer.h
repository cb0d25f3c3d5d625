#pragma once
// Sectors of a disk image file: the builder's writes land in a sparse file that outside
// tools can check, and benchmarks measure the builder without a drive.
#include <cstdint>
#include <string>

#include "common/sector_writer.h"

namespace llf {

class ImageFileTransfer : public SectorWriter {
 public:
  // Like the transports: 1 when the request cannot be carried out, 2 (CHECK CONDITION) for
  // sectors beyond the end of the image.
  static constexpr int kIoFailed = 1;
  static constexpr int kOutOfRange = 2;

  // Opens or creates the image at `path` and sets its size to sectorCount sectors; existing
  // content up to that size is kept, new space reads as zeros and takes no disk space.
  ImageFileTransfer(const std::string& path, uint64_t sectorCount);
  ~ImageFileTransfer() override;
  ImageFileTransfer(const ImageFileTransfer&) = delete;
  ImageFileTransfer& operator=(const ImageFileTransfer&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  uint64_t sectorCount() const { return sectors_; }

  // When set, a write of all-zero sectors frees those sectors of the file instead of writing
  // them (the bytes read back are the same): large images stay sparse.
  void set_sparse_zero_writes(bool on) { sparseZeros_ = on; }

  // device and unit are not used: the image is the one volume.
  int WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                   const uint8_t* data) override;
  int ReadSectors(uint32_t lba, uint32_t count, uint8_t* data);

 private:
  int fd_ = -1;
  uint64_t sectors_ = 0;
  bool sparseZeros_ = false;
  std::string error_;
};

}  // namespace llf
