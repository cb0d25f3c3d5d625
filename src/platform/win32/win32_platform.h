#pragma once
// The real Windows machine behind Platform: version word, drive letters and the
// MountedDevices values, volume handles and DeviceIoControl, the ASPI module, processes,
// time, the C run-time generator and the output channels.
#include <memory>
#include <optional>
#include <string>

#include "platform/windows/windows_platform.h"

namespace llf {

struct Win32Options {
  bool trace = false;  // trace lines and the platform's system calls go to standard error
  // --drive: a drive letter; the program then sees that drive alone (with its other volume).
  std::optional<std::string> drive;
};

std::unique_ptr<WindowsPlatform> MakeWin32Platform(Ui& ui, const Win32Options& options);

}  // namespace llf
