/*
 * Keeps a small block of bytes in one file that is replaced as a whole or not at all. Writing goes
 * to a ".new" neighbour that takes the real name only once complete, so a reader meets the old
 * bytes or the new ones. Failures come back as false or nothing, not as file system exceptions.
 */
#include "common/kept_records.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace llf {

bool WriteKeptRecords(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::filesystem::path aside = file;
  aside += ".new";
  std::error_code ec;
  std::filesystem::remove(aside, ec);
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Owner only before any byte is in it: the records are the drive's, not the world's.
    std::filesystem::permissions(
        aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the stream's state before the
    // rename.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(aside, ec);
      return false;
    }
  }
  std::filesystem::rename(aside, file, ec);
  if (ec) {
    std::filesystem::remove(aside, ec);
    return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> ReadKeptRecords(const std::filesystem::path& file,
                                                    size_t maxBytes) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as no file, like a missing one.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Catches a read that stopped early or a file that changed size since it was measured.
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

void RemoveKeptRecords(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace llf
