/*
 * Creates a uniquely named directory under the system's temporary folder and deletes it with the
 * object; if creation fails, path_ stays empty and nothing is removed.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace llf::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "llf-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace llf::test
