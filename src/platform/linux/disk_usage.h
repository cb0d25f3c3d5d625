#pragma once
// What is using a disk: mounts of its partitions and of what is stacked on them
// (device-mapper, md, LVM, loop devices), swap, and holders. Decides whether the disk carries
// the running system, and names the users when a whole-disk hold cannot be had.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/mount_info.h"
#include "platform/linux/system_calls.h"

namespace llf {

struct SwapEntry {
  std::string file;  // "/dev/sdb2" or a swap file's path, escapes decoded
  bool partition = false;
};

// Active swap areas; empty when the table cannot be read.
std::vector<SwapEntry> ReadSwaps(const std::filesystem::path& file);

// The disk, its partitions and everything stacked on them: holders (dm, md, LVM) and loop
// devices whose backing file is one of these nodes or lies on a file system mounted from them.
DiskNodes StackOfDisk(const SystemRoots& roots, const std::string& disk,
                      const std::vector<MountEntry>& mounts);

struct DiskUse {
  std::string text;      // "/dev/sdb1 mounted at /boot"
  bool system = false;   // carries the running system
  bool stacked = false;  // a device stacked on the disk: in use even with nothing mounted
};

// Everything that uses the disk, in the order of the tables it was found in. `rootNumber` is
// the device number of the root file system when the mount table has no "/" of its own
// (a chroot), otherwise empty.
std::vector<DiskUse> UsesOfDisk(const SystemRoots& roots, const std::string& disk,
                                const std::vector<MountEntry>& mounts,
                                const std::vector<SwapEntry>& swaps, const std::string& rootNumber);

// True for the places the running system lives in: /, /boot, /boot/efi, /usr, /var, /home,
// /opt, /srv, and where live systems keep the medium they were started from.
bool IsSystemMountPoint(const std::string& mountPoint);

}  // namespace llf
