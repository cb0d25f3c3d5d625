#pragma once
// The real machine: drive letters for the USB disks sysfs shows (never one that carries the
// running system), SCSI commands carried with SG_IO, the drive controls mapped to mounts and
// exclusive opens. A command that changes a drive reaches it only while the whole disk is held.
#include <iosfwd>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace llf {

struct LinuxOptions {
  bool trace = false;  // trace and diagnostic lines to standard error
  SystemRoots roots;
  IoctlCall ioctl;                      // empty: ioctl(2)
  OpenCall open;                        // empty: open(2)
  AccessCall access;                    // empty: faccessat(2) with the effective ids
  UnmountCall unmount;                  // empty: umount2(2)
  SleepCall sleep;                      // empty: a real sleep
  ClockCall clock;                      // empty: the steady clock
  std::ostream* errorStream = nullptr;  // standard error when null
  // Offer only this drive: a letter as --list prints it, a serial number, or a /dev/sdX path.
  std::optional<std::string> drive;
  // Where a format's lock of its drive lives (the system's folder for lock files; /tmp on a
  // system without it).
  std::filesystem::path lockDir = "/run/lock";
  // Where a format keeps a drive's records until it has written them back (the user's own
  // state folder, made when needed); empty: none are kept.
  std::filesystem::path recordsDir;
};

std::unique_ptr<Platform> MakeLinuxPlatform(Ui& ui, const LinuxOptions& options);

}  // namespace llf
