#include "platform/windows/windows_errors.h"

#include <array>
#include <utility>

#include "platform/windows/system_codes.h"

namespace llf {
namespace {

constexpr std::array<std::pair<uint32_t, OsErrorKind>, 9> kKinds = {{
    {sys::kErrorDriveLocked, OsErrorKind::kInUse},
    {sys::kErrorAccessDenied, OsErrorKind::kAccessDenied},
    {sys::kErrorFileNotFound, OsErrorKind::kNotFound},
    {sys::kErrorPathNotFound, OsErrorKind::kNotFound},
    {sys::kErrorDeviceNotConnected, OsErrorKind::kGone},
    {sys::kErrorSemTimeout, OsErrorKind::kTimedOut},
    {sys::kErrorIoDevice, OsErrorKind::kIo},
    {sys::kErrorInvalidParameter, OsErrorKind::kInvalidRequest},
    {sys::kErrorInvalidFunction, OsErrorKind::kNotSupported},
}};

}  // namespace

OsError WindowsError(uint32_t code) {
  for (const auto& [number, kind] : kKinds) {
    if (number == code) return {kind, code};
  }
  return {OsErrorKind::kOther, code};
}

}  // namespace llf
