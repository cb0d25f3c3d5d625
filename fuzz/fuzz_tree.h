#pragma once
// A scratch folder for the fuzz targets that read files: made once per process, removed with
// its tree when the process ends normally (a static's destructor). Each input is written into
// it before the reader runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace llf::fuzz {

inline const std::filesystem::path& ScratchRoot() {
  static const test::TempDir folder;
  if (folder.path().empty()) std::abort();  // no folder: the tree must not land in the cwd
  return folder.path();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace llf::fuzz
