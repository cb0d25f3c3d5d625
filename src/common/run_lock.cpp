#include "common/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace llf {
namespace {

// The holder's id as the file holds it: digits only, or nothing usable.
std::string HolderOf(int fd) {
  char text[24] = {};
#ifdef _WIN32
  _lseek(fd, 0, SEEK_SET);
  const int got = _read(fd, text, sizeof text - 1);
#else
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
#endif
  std::string digits;
  for (int i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) digits.push_back(text[i]);
  return digits.empty() ? "another process" : "process " + digits;
}

#ifdef _WIN32
// A byte far past the holder's id: a locked range cannot be read by others on Windows.
constexpr DWORD kLockOffset = 0x7FFFFFFF;

bool TryLock(int fd) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  return LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}
void WriteHolder(int fd) {
  const std::string id = std::to_string(_getpid()) + "\n";
  _chsize_s(fd, 0);
  _lseek(fd, 0, SEEK_SET);
  [[maybe_unused]] const int n = _write(fd, id.data(), static_cast<unsigned>(id.size()));
}
#endif

}  // namespace

RunLock::Outcome RunLock::Take(const std::string& path, std::unique_ptr<RunLock>& lock,
                               std::string& detail) {
#ifdef _WIN32
  const int fd =
      _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    detail = "cannot open " + path + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  if (!TryLock(fd)) {
    detail = HolderOf(fd);
    _close(fd);
    return Outcome::HeldByOther;
  }
  WriteHolder(fd);
#else
  // Never through a link: in a shared folder another user could point it anywhere.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  bool writable = fd >= 0;
  // A lock file another user made: it can still be locked, only not written to.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0) {
    detail = "cannot open " + path + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    detail = path + " is not a regular file";
    return Outcome::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    detail = why == EWOULDBLOCK ? HolderOf(fd) : "cannot lock " + path + ": " + std::strerror(why);
    ::close(fd);
    return why == EWOULDBLOCK ? Outcome::HeldByOther : Outcome::Failed;
  }
  if (writable) {
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(fd, id.data(), id.size(), 0);
    }
  }
#endif
  lock.reset(new RunLock(fd));
  return Outcome::Held;
}

RunLock::~RunLock() {
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
}

}  // namespace llf
