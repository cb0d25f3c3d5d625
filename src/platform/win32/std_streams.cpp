/*
 * Writes text to a standard handle, calling WriteFile again from where a partial write stopped,
 * and gives up silently when the handle is missing or a write fails.
 */
#include "platform/win32/std_streams.h"

#include "platform/win32/windows_api.h"

namespace llf::win32 {
namespace {

void WriteHandle(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // Success with nothing written would loop forever.
    if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

void WriteStdErr(const std::string& text) { WriteHandle(STD_ERROR_HANDLE, text); }
void WriteStdOut(const std::string& text) { WriteHandle(STD_OUTPUT_HANDLE, text); }

}  // namespace llf::win32
