#include "platform/linux/errno_codes.h"

#include <cerrno>

#include "platform/system_codes.h"

namespace llf {

OsError ErrnoError(int err) {
  const auto code = static_cast<uint32_t>(err);
  switch (err) {
    case EACCES:
    case EPERM:
      return {OsErrorKind::kAccessDenied, code};
    case ENODEV:
    case ENXIO:
      return {OsErrorKind::kGone, code};
    case ETIMEDOUT:
      return {OsErrorKind::kTimedOut, code};
    case EIO:
      return {OsErrorKind::kIo, code};
    default:
      return {OsErrorKind::kOther, code};
  }
}

bool IsPermissionErrno(int err) { return err == EACCES || err == EPERM; }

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
    default:
      return sys::kErrorGenFailure;
  }
}

uint32_t WindowsNumberOf(const OsError& error) {
  switch (error.kind) {
    case OsErrorKind::kNone:
      return 0;
    case OsErrorKind::kInUse:
      return sys::kErrorDriveLocked;
    case OsErrorKind::kNotFound:
      return sys::kErrorFileNotFound;
    case OsErrorKind::kNotSupported:
      return sys::kErrorInvalidFunction;
    case OsErrorKind::kInvalidRequest:
      return sys::kErrorInvalidParameter;
    default:
      // A unit that is not ready says so with the errno the kernel gives a missing medium.
      if (error.code == ENOMEDIUM) return sys::kErrorNotReady;
      return SystemErrorFromErrno(static_cast<int>(error.code));
  }
}

}  // namespace llf
