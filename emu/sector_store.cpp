#include "emu/sector_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace llf::emu {

bool MemorySectorStore::Read(uint64_t lba, std::span<uint8_t> data) {
  for (size_t off = 0; off + kSectorSize <= data.size(); off += kSectorSize, ++lba) {
    auto it = sectors_.find(lba);
    auto out = data.subspan(off, kSectorSize);
    if (it == sectors_.end())
      std::fill(out.begin(), out.end(), uint8_t{0});
    else
      std::copy(it->second.begin(), it->second.end(), out.begin());
  }
  return true;
}

bool MemorySectorStore::Write(uint64_t lba, std::span<const uint8_t> data) {
  for (size_t off = 0; off + kSectorSize <= data.size(); off += kSectorSize, ++lba) {
    auto in = data.subspan(off, kSectorSize);
    std::copy(in.begin(), in.end(), sectors_[lba].begin());
  }
  return true;
}

bool MemorySectorStore::Erase(uint64_t) {
  sectors_.clear();
  return true;
}

std::unique_ptr<FileSectorStore> FileSectorStore::Open(const std::string& path,
                                                       uint64_t capacity, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd && ::ftruncate(fd.get(), static_cast<off_t>(capacity * kSectorSize)) != 0) {
      error = "cannot size \"" + path + "\": " + std::strerror(errno);
      return nullptr;
    }
  }
  if (!fd) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileSectorStore>(new FileSectorStore(std::move(fd)));
}

bool FileSectorStore::Read(uint64_t lba, std::span<uint8_t> data) {
  size_t done = 0;
  const auto base = static_cast<off_t>(lba * kSectorSize);
  while (done < data.size()) {
    const ssize_t n = ::pread(fd_.get(), data.data() + done, data.size() - done,
                              base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // past the end of a file shorter than the volume: unwritten sectors
    done += static_cast<size_t>(n);
  }
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(done), data.end(), uint8_t{0});
  return true;
}

bool FileSectorStore::Write(uint64_t lba, std::span<const uint8_t> data) {
  size_t done = 0;
  const auto base = static_cast<off_t>(lba * kSectorSize);
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_.get(), data.data() + done, data.size() - done,
                               base + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace llf::emu

namespace llf::emu {

bool FileSectorStore::Erase(uint64_t capacity) {
  return ::ftruncate(fd_.get(), 0) == 0 &&
         ::ftruncate(fd_.get(), static_cast<off_t>(capacity * kSectorSize)) == 0;
}

}  // namespace llf::emu
