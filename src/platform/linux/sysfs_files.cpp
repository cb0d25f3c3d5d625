/*
 * Reads small files and directories without throwing, turning errors into empty results.
 */
#include "platform/linux/sysfs_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace llf {
namespace fs = std::filesystem;

std::optional<std::string> ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // An empty file sets only the fail and end flags, so it yields an empty string; nullopt is left
  // for a failed open or a real read error.
  if (in.bad()) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

std::vector<std::string> ListDirectory(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The error-code forms keep a vanishing directory from throwing; names gathered before an error
  // are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<fs::path> Resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool PathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace llf
