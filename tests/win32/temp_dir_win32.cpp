// The scratch directory of the tests, on Windows (no mkdtemp there).
#include "platform/win32/windows_api.h"

#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace llf::test {

// Tries up to 100 names made of process id, tick count and attempt number.
TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("llf-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount()) + "-" + std::to_string(attempt));
    std::error_code ec;
    // An existing directory makes this return false without an error, so the loop moves on and
    // path_ only ever names a directory created here.
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Failures go into ec instead of being thrown.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace llf::test
