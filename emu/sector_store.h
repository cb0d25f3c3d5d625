#pragma once
// Where a volume's 512-byte sectors live: a sparse image file, or memory holding only the
// sectors ever written. Either way a huge capacity costs nothing until it is written.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "common/unique_fd.h"

namespace llf::emu {

inline constexpr uint32_t kSectorSize = 512;

class SectorStore {
 public:
  virtual ~SectorStore() = default;
  // `data` holds whole sectors. False on a host I/O failure (the drive reports a medium error).
  virtual bool Read(uint64_t lba, std::span<uint8_t> data) = 0;
  virtual bool Write(uint64_t lba, std::span<const uint8_t> data) = 0;
  // Forgets every sector (they read as zeros again) and sizes the store for `capacity`
  // sectors. False on a host I/O failure.
  virtual bool Erase(uint64_t capacity) = 0;
};

class MemorySectorStore : public SectorStore {
 public:
  bool Read(uint64_t lba, std::span<uint8_t> data) override;
  bool Write(uint64_t lba, std::span<const uint8_t> data) override;
  bool Erase(uint64_t capacity) override;
  size_t SectorsHeld() const { return sectors_.size(); }

 private:
  std::unordered_map<uint64_t, std::array<uint8_t, kSectorSize>> sectors_;
};

class FileSectorStore : public SectorStore {
 public:
  // Opens `path`, creating it as a sparse file of `capacity` sectors when it does not exist.
  // An existing file is used as it is: reads past its end give zeros, writes extend it.
  static std::unique_ptr<FileSectorStore> Open(const std::string& path, uint64_t capacity,
                                               std::string& error);
  bool Read(uint64_t lba, std::span<uint8_t> data) override;
  bool Write(uint64_t lba, std::span<const uint8_t> data) override;
  // Truncates the file and extends it again, so the erased sectors take no disk space.
  bool Erase(uint64_t capacity) override;

 private:
  explicit FileSectorStore(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace llf::emu
