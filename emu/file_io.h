#pragma once
// Positional reads and writes on an image file, for POSIX hosts and for the Windows program
// (whose C run-time has no pread/pwrite). Descriptors are the C run-time's; errors in errno.
#include <cstddef>
#include <cstdint>
#include <string>

namespace llf::emu::fileio {

// -1 when the file cannot be opened (errno says why).
int OpenReadWrite(const std::string& path);
// For reading only; on POSIX hosts without blocking, so a FIFO given by mistake is refused
// instead of waited on.
int OpenForReading(const std::string& path);
// Creates a file that must not exist yet; -1 otherwise.
int CreateNew(const std::string& path);
// The same, readable and writable by its owner only (a file that holds digests of secrets).
int CreatePrivate(const std::string& path);
bool SetSize(int fd, uint64_t bytes);
// Bytes read (0 at the end of the file) or -1.
int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset);
// Bytes written or -1.
int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset);
// Makes `size` bytes from `offset`, inside the file, read as zeros without taking disk space
// (a hole). False when the host cannot, or the range reaches past the end: write zeros then.
bool ZeroRange(int fd, size_t size, uint64_t offset);
// The process's id, to give a temporary file a name no other run uses.
int ProcessId();

}  // namespace llf::emu::fileio
