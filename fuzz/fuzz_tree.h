#pragma once
// A scratch folder for the fuzz targets that read files: made once per process, removed at
// exit. Each input is written into it before the reader runs.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace llf::fuzz {

inline const std::filesystem::path& ScratchRoot() {
  static const std::filesystem::path root = [] {
    std::string name = (std::filesystem::temp_directory_path() / "llf-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchRoot(), ec);
    });
    return std::filesystem::path(name);
  }();
  return root;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace llf::fuzz
