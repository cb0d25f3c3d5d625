/*
 * Folds errno values into a few system codes, so callers can tell denied, gone, timed out, failed
 * and busy apart.
 */
#include "platform/linux/errno_codes.h"

#include <cerrno>

#include "platform/system_codes.h"

namespace llf {

uint32_t SystemErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return sys::kErrorAccessDenied;
    case ENODEV:
    case ENXIO:
      return sys::kErrorDeviceNotConnected;
    case ETIMEDOUT:
      return sys::kErrorSemTimeout;
    case EIO:
      return sys::kErrorIoDevice;
    case EBUSY:
      return sys::kErrorBusy;
    // Zero lands here too, so pass only the errno of a failed call.
    default:
      return sys::kErrorGenFailure;
  }
}

bool IsPermissionErrno(int err) { return err == EACCES || err == EPERM; }

}  // namespace llf
