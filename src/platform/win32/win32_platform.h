#pragma once
// The real Windows machine behind Platform: version word, drive letters and the
// MountedDevices values, volume handles and DeviceIoControl, the ASPI module, processes,
// time, the C run-time generator and the output channels.
#include <memory>

#include "platform/platform.h"

namespace llf {

struct Win32Options {
  bool trace = false;  // trace lines and the platform's system calls go to standard error
};

std::unique_ptr<Platform> MakeWin32Platform(Ui& ui, const Win32Options& options);

}  // namespace llf
