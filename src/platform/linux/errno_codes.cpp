/*
 * Sorts errno values into the core's error kinds; one without a case here, such as EBUSY, becomes
 * kOther, and its number in the code is then all that tells it apart.
 */
#include "platform/linux/errno_codes.h"

#include <cerrno>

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

OsError InvalidRequestError() {
  return {OsErrorKind::kInvalidRequest, static_cast<uint32_t>(EINVAL)};
}

bool IsPermissionErrno(int err) { return err == EACCES || err == EPERM; }

}  // namespace llf
