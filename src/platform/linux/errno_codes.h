#pragma once
// errno values of the Linux calls, as the core's OsError: the errno itself is the code.
#include "platform/os_error.h"

namespace llf {

// The failure of a call that set `err`. Never kind kNone: a failed call is a failure whatever
// its errno. A busy device is not a refused change (kInUse): only the hold rule refuses one.
OsError ErrnoError(int err);

// A request refused before any call was made, as the kernel would refuse it (EINVAL).
OsError InvalidRequestError();

// True for the errno values that mean "not allowed" rather than "not there".
bool IsPermissionErrno(int err);

}  // namespace llf
