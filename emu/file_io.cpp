/*
 * Gives the emulator one set of file calls over two implementations, Win32 with the C run-time or
 * POSIX, chosen at compile time. Reads and writes take an explicit offset, so callers need not
 * seek or keep a file position. They may transfer fewer bytes than asked, so callers loop until
 * done. Failures leave a code in errno where callers build messages from it.
 */
#include "emu/file_io.h"

#include <cerrno>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace llf::emu::fileio {

#ifdef _WIN32

namespace {

HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Splits the offset into the two 32-bit halves Win32 expects: 0x100000200 becomes Offset 0x200 and
// OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

// Binary mode keeps the run-time from translating line ends, which would alter the bytes.
int OpenReadWrite(const std::string& path) {
  return _open(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

int OpenForReading(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int CreateNew(const std::string& path) {
  return _open(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_CREAT | _O_EXCL,
               _S_IREAD | _S_IWRITE);
}

// Windows files carry no POSIX mode; the folder's access rules apply.
int CreatePrivate(const std::string& path) { return CreateNew(path); }

bool SetSize(int fd, uint64_t bytes) {
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(bytes);
  return SetFilePointerEx(OsHandle(fd), size, nullptr, FILE_BEGIN) && SetEndOfFile(OsHandle(fd));
}

// Reads and writes that carry their own offset, as pread and pwrite do.
int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset) {
  OVERLAPPED o = At(offset);
  DWORD done = 0;
  if (ReadFile(OsHandle(fd), data, static_cast<DWORD>(size), &done, &o)) return done;
  // With an explicit offset, reading at the end of the file fails with this code; it becomes 0 to
  // match pread.
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  // Win32 calls do not set errno, yet callers pass it to strerror.
  errno = EIO;
  return -1;
}

int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  OVERLAPPED o = At(offset);
  DWORD done = 0;
  if (WriteFile(OsHandle(fd), data, static_cast<DWORD>(size), &done, &o)) return done;
  errno = EIO;
  return -1;
}

// No holes are made here, so callers always take their path of writing zeros.
bool ZeroRange(int, size_t, uint64_t) { return false; }

int ProcessId() { return _getpid(); }

#else

int OpenReadWrite(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

int OpenForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal opened by mistake from becoming the process's controlling terminal.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int CreateNew(const std::string& path) {
  // O_EXCL makes an existing file an error instead of opening it; the umask may narrow the mode
  // further.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int CreatePrivate(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool SetSize(int fd, uint64_t bytes) { return ::ftruncate(fd, static_cast<off_t>(bytes)) == 0; }

int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    // A signal that arrived before any data moved is no failure, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool ZeroRange(int fd, size_t size, uint64_t offset) {
#ifdef FALLOC_FL_PUNCH_HOLE
  struct stat st {};
  // KEEP_SIZE would not lengthen the file, so a range past the end is refused: offset 512 with
  // size 1024 in a 1024-byte file ends at 1536.
  if (::fstat(fd, &st) != 0 || offset + size > static_cast<uint64_t>(st.st_size)) return false;
  return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(size)) == 0;
#else
  (void)fd, (void)size, (void)offset;
  return false;
#endif
}

int ProcessId() { return static_cast<int>(::getpid()); }

#endif

}  // namespace llf::emu::fileio
