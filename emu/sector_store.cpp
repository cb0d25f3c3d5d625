#include "emu/sector_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emu/file_io.h"

namespace llf::emu {
namespace {

bool AllZero(std::span<const uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool MemorySectorStore::Read(uint64_t lba, std::span<uint8_t> data) {
  for (size_t off = 0; off + kSectorSize <= data.size(); off += kSectorSize, ++lba) {
    auto it = sectors_.find(lba);
    auto out = data.subspan(off, kSectorSize);
    if (it == sectors_.end()) std::fill(out.begin(), out.end(), uint8_t{0});
    else std::copy(it->second.begin(), it->second.end(), out.begin());
  }
  return true;
}

bool MemorySectorStore::Write(uint64_t lba, std::span<const uint8_t> data) {
  for (size_t off = 0; off + kSectorSize <= data.size(); off += kSectorSize, ++lba) {
    auto in = data.subspan(off, kSectorSize);
    // A zero sector reads as zeros when it is not held: a cleared FAT costs no memory.
    if (AllZero(in)) {
      sectors_.erase(lba);
      continue;
    }
    std::copy(in.begin(), in.end(), sectors_[lba].begin());
  }
  return true;
}

bool MemorySectorStore::Erase(uint64_t) {
  // Dropping the entries is enough, since Read gives zeros for a missing sector; the capacity is
  // not needed.
  sectors_.clear();
  return true;
}

std::unique_ptr<FileSectorStore> FileSectorStore::Open(const std::string& path, uint64_t capacity,
                                                       std::string& error) {
  UniqueFd fd(fileio::OpenReadWrite(path));
  if (!fd && errno == ENOENT) {
    fd = UniqueFd(fileio::CreateNew(path));
    if (fd && !fileio::SetSize(fd.get(), capacity * kSectorSize)) {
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
  const uint64_t base = lba * kSectorSize;
  while (done < data.size()) {
    const int64_t n =
        fileio::ReadAt(fd_.get(), data.data() + done, data.size() - done, base + done);
    if (n < 0) return false;
    if (n == 0) break;  // past the end of a file shorter than the volume: unwritten sectors
    done += static_cast<size_t>(n);
  }
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(done), data.end(), uint8_t{0});
  return true;
}

bool FileSectorStore::Write(uint64_t lba, std::span<const uint8_t> data) {
  size_t done = 0;
  const uint64_t base = lba * kSectorSize;
  // Zeros become a hole: a cleared FAT of a large volume takes no disk space.
  if (AllZero(data) && fileio::ZeroRange(fd_.get(), data.size(), base)) return true;
  while (done < data.size()) {
    const int64_t n =
        fileio::WriteAt(fd_.get(), data.data() + done, data.size() - done, base + done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace llf::emu

namespace llf::emu {

bool FileSectorStore::Erase(uint64_t capacity) {
  // Cutting to zero length is what discards the old data; setting the same size again would change
  // nothing. If the second step fails, the file stays empty and reads still give zeros.
  return fileio::SetSize(fd_.get(), 0) && fileio::SetSize(fd_.get(), capacity * kSectorSize);
}

}  // namespace llf::emu
