// The format's log on Linux: files made with open(2) so that a link planted where the log
// goes is never followed, readable by the user alone; folders made for the user alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/unique_fd.h"
#include "platform/native_system.h"

namespace llf {
namespace {

class FdLogFile final : public LogFile {
 public:
  explicit FdLogFile(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Write(std::string_view text) override {
    if (failed_) return false;
    while (!text.empty()) {
      const ssize_t n = ::write(fd_.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  UniqueFd fd_;
  bool failed_ = false;
};

// Every missing folder on the way, for the user alone.
bool MakeFolders(const std::filesystem::path& folder, std::string& error) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      error = made.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = folder.string() + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace

LogFileOutcome CreateLogFileIn(const std::filesystem::path& folder, const std::string& name) {
  LogFileOutcome outcome;
  outcome.path = (folder / name).string();
  if (!MakeFolders(folder, outcome.error)) return outcome;
  for (int n = 1; n <= 100; ++n) {
    const std::filesystem::path path = folder / NumberedLogName(name, n);
    // O_EXCL: a name already there, a link included, is never opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      outcome.path = path.string();
      outcome.file = std::make_unique<FdLogFile>(UniqueFd(fd));
      return outcome;
    }
    if (errno != EEXIST) {
      outcome.path = path.string();
      outcome.error = std::strerror(errno);
      return outcome;
    }
  }
  outcome.error = "too many logs of the same name";
  return outcome;
}

LogFileOutcome OpenNamedLogFile(const std::filesystem::path& file) {
  LogFileOutcome outcome;
  outcome.path = file.string();
  // O_NONBLOCK: a FIFO planted there must not hold the run; it is refused below.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    outcome.error = errno == ELOOP ? "a link is never followed" : std::strerror(errno);
    return outcome;
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome.error = "not a regular file";
    return outcome;
  }
  if (::ftruncate(fd, 0) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  outcome.file = std::make_unique<FdLogFile>(std::move(owned));
  return outcome;
}

}  // namespace llf
