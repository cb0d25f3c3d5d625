#pragma once
// The real machine: drive letters for the USB disks sysfs shows, pass-through blocks carried
// with SG_IO, volume control mapped to mounts and exclusive opens.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace llf {

struct LinuxOptions {
  bool trace = false;  // trace and diagnostic lines to standard error
  SystemRoots roots;
  IoctlCall ioctl;      // empty: ioctl(2)
  OpenCall open;        // empty: open(2)
  UnmountCall unmount;  // empty: umount2(2)
  std::ostream* errorStream = nullptr;  // standard error when null
  std::optional<std::string> drive;     // --drive X: show the program only that drive
};

std::unique_ptr<Platform> MakeLinuxPlatform(Ui& ui, const LinuxOptions& options);

}  // namespace llf
