#pragma once
// A Windows error number as the core's OsError: the number is kept as it is (trace lines and
// the format's log show it), the kind is what the core decides on.
#include <cstdint>

#include "platform/os_error.h"

namespace llf {

// The error of a call that failed with GetLastError() == code. Never kind kNone: a failed call
// whose code is 0 is still a failure.
OsError WindowsError(uint32_t code);

}  // namespace llf
