#pragma once
// A drive claimed by a lock file, with the records a format must be able to finish from kept
// in a file of their own (none kept when that file's path is empty). Both the Linux and the
// emulated machine claim drives this way; they differ only in where the files are.
#include <filesystem>
#include <memory>

#include "common/run_lock.h"
#include "platform/platform.h"

namespace llf {

class FileClaim : public DriveClaim {
 public:
  FileClaim(std::unique_ptr<RunLock> lock, std::filesystem::path records)
      : lock_(std::move(lock)), records_(std::move(records)) {}

  // The records file's folder is made when first needed.
  bool KeepRecords(std::span<const uint8_t> bytes) override;
  std::optional<std::vector<uint8_t>> KeptRecords(size_t maxBytes) override;
  void ForgetRecords() override;

 private:
  std::unique_ptr<RunLock> lock_;
  std::filesystem::path records_;
};

}  // namespace llf
