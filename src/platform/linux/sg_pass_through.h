#pragma once
// Carries one of our pass-through request blocks (44-byte header, sense at its
// SenseInfoOffset, data in the block or in the caller's buffer) to a disk with SG_IO, and
// writes the SCSI status and sense data back into the block as the system call would.
#include <cstdint>
#include <span>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace llf {

struct PassThroughOutcome {
  ControlResult result;
  int ioctlErrno = 0;  // errno of a refused SG_IO, 0 otherwise
};

// `code` is the buffered or the direct pass-through control code. A malformed block fails
// with kErrorInvalidParameter before anything reaches the disk.
PassThroughOutcome SendPassThrough(int fd, uint32_t code, std::span<uint8_t> block,
                                   uint32_t inLength, uint32_t outLength,
                                   std::span<uint8_t> direct, const IoctlCall& ioctl);

}  // namespace llf
