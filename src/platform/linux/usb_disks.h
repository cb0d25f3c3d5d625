#pragma once
// The disks the program may offer: /dev/sda../dev/sdz that sit on a USB bus, never the disk
// that holds the root file system. Drive letter A stands for sda, B for sdb, and so on.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/linux/system_calls.h"

namespace llf {

struct UsbDisk {
  char letter = 0;
  std::string name;    // "sdb"
  std::string sgName;  // "sg2", empty when the disk has no SCSI generic node
  std::string vendor, model, revision, serial;
};

// Whole disks that hold the root file system (through a partition, device-mapper or md).
// nullopt when the mount table cannot be read: the caller then offers no disk at all.
std::optional<std::set<std::string>> RootDisks(const SystemRoots& roots);

// The USB disk a letter stands for, given the root disks to leave alone.
std::optional<UsbDisk> FindUsbDisk(const SystemRoots& roots, char letter,
                                   const std::set<std::string>& rootDisks);

// Bit mask of the letters FindUsbDisk would answer, bit 0 = A.
uint32_t UsbDiskMask(const SystemRoots& roots, const std::set<std::string>& rootDisks);

// The MountedDevices-style path of the disk, as the registry would hold it for a USB disk
// (UTF-16LE, no terminator).
std::vector<uint8_t> MountedDevicePath(const UsbDisk& disk);

}  // namespace llf
