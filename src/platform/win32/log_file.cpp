// The format's log on Windows: in the user's own local application data, made with
// CreateFileW so that a reparse point planted where the log goes is never followed.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/native_system.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace llf {
namespace {

// Owns the open log. After one failed write failed_ stays set and later calls return false at
// once, so no text lands behind a gap.
class HandleLogFile final : public LogFile {
 public:
  explicit HandleLogFile(win32::UniqueHandle file) : file_(std::move(file)) {}
  bool Write(std::string_view text) override {
    if (failed_) return false;
    while (!text.empty()) {
      DWORD written = 0;
      // Pieces of at most 1 MiB keep the length within a DWORD, whatever the size of the text.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
      // A write that succeeds with 0 bytes counts as a failure too; otherwise the loop would never
      // end.
      if (WriteFile(file_.get(), text.data(), chunk, &written, nullptr) == 0 || written == 0) {
        failed_ = true;
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  }

 private:
  win32::UniqueHandle file_;
  bool failed_ = false;
};

// Paths as the core's texts are: UTF-8 (the system's own narrow form could not hold every name).
std::string Text(const std::filesystem::path& path) { return win32::Narrow(path.wstring()); }

std::string ErrorText(DWORD error) { return "system error " + std::to_string(error); }

// Makes each level from the root down. A level that exists or denies access is passed over, as a
// drive's root may do either; the attribute check at the end decides whether the whole folder is
// there.
bool MakeFolders(const std::filesystem::path& folder, std::string& error) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (CreateDirectoryW(made.wstring().c_str(), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED) {
      error = Text(made) + ": " + ErrorText(GetLastError());
      return false;
    }
  }
  const DWORD attributes = GetFileAttributesW(folder.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = Text(folder) + ": not a folder";
    return false;
  }
  return true;
}

// The reparse flag opens a link itself, not its target. Others may read the log while it is open,
// but not write to it.
win32::UniqueHandle Open(const std::filesystem::path& path, DWORD disposition) {
  return win32::UniqueHandle(
      CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

// An empty path means there is no place for the log, because LOCALAPPDATA is unset or empty.
std::filesystem::path NativeLogFolder(const EnvLookup& env) {
  const std::optional<std::string> local = env("LOCALAPPDATA");
  if (!local || local->empty()) return {};
  return std::filesystem::path(win32::Widen(*local)) / L"llformat";
}

LogFileOutcome CreateLogFileIn(const std::filesystem::path& folder, const std::string& name) {
  LogFileOutcome outcome;
  outcome.path = Text(folder / name);
  if (!MakeFolders(folder, outcome.error)) return outcome;
  for (int n = 1; n <= 100; ++n) {
    const std::filesystem::path path = folder / win32::Widen(NumberedLogName(name, n));
    // CREATE_NEW tests and creates in one step, so two runs at once cannot end up with the same
    // file.
    win32::UniqueHandle file = Open(path, CREATE_NEW);
    if (file) {
      outcome.path = Text(path);
      outcome.file = std::make_unique<HandleLogFile>(std::move(file));
      return outcome;
    }
    // Only a name already taken moves on to the next number; another error would most likely
    // repeat for all 100.
    if (GetLastError() != ERROR_FILE_EXISTS) {
      outcome.path = Text(path);
      outcome.error = ErrorText(GetLastError());
      return outcome;
    }
  }
  outcome.error = "too many logs of the same name";
  return outcome;
}

LogFileOutcome OpenNamedLogFile(const std::filesystem::path& file) {
  LogFileOutcome outcome;
  outcome.path = Text(file);
  // OPEN_ALWAYS leaves an existing file's content alone until the checks below have passed.
  win32::UniqueHandle handle = Open(file, OPEN_ALWAYS);
  if (!handle) {
    outcome.error = ErrorText(GetLastError());
    return outcome;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Asked of the handle, not the path, so the answer is about the very object that was opened.
  if (GetFileInformationByHandle(handle.get(), &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(handle.get()) != FILE_TYPE_DISK) {
    outcome.error = "not a regular file";
    return outcome;
  }
  // The file pointer of a fresh handle is at 0, so this empties the file.
  if (SetEndOfFile(handle.get()) == 0) {
    outcome.error = ErrorText(GetLastError());
    return outcome;
  }
  outcome.file = std::make_unique<HandleLogFile>(std::move(handle));
  return outcome;
}

}  // namespace llf
