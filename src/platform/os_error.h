#pragma once
// Why a call to the operating system failed, in the program's own terms. The core decides on
// the kind alone; the code is the system's own number (a Windows error code on Windows, an
// errno value on Linux), shown as it is in trace lines and the format's log.
#include <cstdint>

namespace llf {

enum class OsErrorKind : uint8_t {
  kNone,            // no failure
  kNotFound,        // no such drive, device or file
  kAccessDenied,    // the system refuses this user the drive
  kInUse,           // the system keeps the drive (mounted, held, locked): a change was refused
  kGone,            // the device left while in use
  kTimedOut,        // no answer within the time limit
  kIo,              // the transfer itself failed
  kInvalidRequest,  // the request cannot be made as it stands
  kNotSupported,    // the device or system does not do this
  kOther,
};

struct OsError {
  OsErrorKind kind = OsErrorKind::kNone;
  uint32_t code = 0;
  // True for a failure, whatever its code (a system may fail a call and give code 0).
  explicit operator bool() const { return kind != OsErrorKind::kNone; }
};

}  // namespace llf
