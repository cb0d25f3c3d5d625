/*
 * Maps sector addresses to byte offsets in an ordinary file and moves the data with positioned
 * reads and writes. After a failed constructor fd_ stays -1, and the transfers, ok() and the
 * destructor all go by that value. Both transfers check the range first and then loop until the
 * full byte count has moved.
 */
#include "image_file/image_file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fat/volume_plan.h"

namespace llf {

ImageFileTransfer::ImageFileTransfer(const std::string& path, uint64_t sectorCount)
    : sectors_(sectorCount) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = path + ": " + std::strerror(errno);
    return;
  }
  if (::ftruncate(fd_, static_cast<off_t>(sectorCount * kSectorSize)) != 0) {
    error_ = path + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

ImageFileTransfer::~ImageFileTransfer() {
  if (fd_ >= 0) ::close(fd_);
}

int ImageFileTransfer::ReadSectors(uint32_t lba, uint32_t count, uint8_t* data) {
  if (fd_ < 0 || data == nullptr) return kIoFailed;
  // The sum is taken in 64 bits: lba 0xFFFFFFFF with count 1 gives 4294967296 instead of wrapping
  // to 0 and passing.
  if (uint64_t{lba} + count > sectors_) return kOutOfRange;
  const size_t bytes = size_t{count} * kSectorSize;
  const auto offset = static_cast<off_t>(uint64_t{lba} * kSectorSize);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd_, data + done, bytes - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file; going on would loop forever.
    if (n <= 0) return kIoFailed;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ImageFileTransfer::WriteSectors(uint32_t /*device*/, uint32_t /*unit*/, uint32_t lba,
                                    uint32_t count, const uint8_t* data) {
  if (fd_ < 0 || data == nullptr) return kIoFailed;
  if (uint64_t{lba} + count > sectors_) return kOutOfRange;
  const size_t bytes = size_t{count} * kSectorSize;
  const auto offset = static_cast<off_t>(uint64_t{lba} * kSectorSize);
  // When the file system refuses to punch a hole, the zeros are written by the loop below, so the
  // result is the same.
  if (sparseZeros_ && std::all_of(data, data + bytes, [](uint8_t b) { return b == 0; }) &&
      ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                  static_cast<off_t>(bytes)) == 0) {
    return 0;
  }
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pwrite(fd_, data + done, bytes - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kIoFailed;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace llf
