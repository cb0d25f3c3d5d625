#include "platform/file_claim.h"

#include <system_error>

#include "common/kept_records.h"

namespace llf {

bool FileClaim::KeepRecords(std::span<const uint8_t> bytes) {
  if (records_.empty()) return false;
  if (const std::filesystem::path folder = records_.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
  }
  return WriteKeptRecords(records_, bytes);
}

std::optional<std::vector<uint8_t>> FileClaim::KeptRecords(size_t maxBytes) {
  if (records_.empty()) return std::nullopt;
  return ReadKeptRecords(records_, maxBytes);
}

void FileClaim::ForgetRecords() {
  if (!records_.empty()) RemoveKeptRecords(records_);
}

}  // namespace llf
