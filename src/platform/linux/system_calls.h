#pragma once
// The few system calls that reach a real disk. Tests hand in their own so that a fake
// machine can be driven without a device; an empty function means the real call.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace llf {

// ioctl(2): returns -1 and sets errno on failure.
using IoctlCall = std::function<int(int fd, unsigned long request, void* arg)>;
// open(2) of a device node: must return a real descriptor (it is closed with close(2)),
// or -1 with errno set.
using OpenCall = std::function<int(const std::string& path, int flags)>;
// faccessat(2) of a device node with the effective ids (AT_EACCESS): 0, or -1 with errno set.
using AccessCall = std::function<int(const std::string& path, int mode)>;
// umount2(2) of a mount point without flags: -1 with errno on failure.
using UnmountCall = std::function<int(const std::string& mountPoint)>;
// A pause of the program (nanosleep), and the monotonic clock.
using SleepCall = std::function<void(std::chrono::milliseconds duration)>;
using ClockCall = std::function<std::chrono::milliseconds()>;

// Where the kernel's views of the machine are found; a fake tree in tests.
struct SystemRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
  std::filesystem::path proc = "/proc";
};

}  // namespace llf
