#pragma once
// Sends one SCSI command to a disk with SG_IO: the command's CDB, direction, length and time
// limit go into an sg_io_hdr as they are, the data moves to or from the caller's buffer, and
// the kernel's verdict comes back as the command's outcome.
#include <cstdint>
#include <span>

#include "platform/linux/system_calls.h"
#include "platform/scsi_command.h"

namespace llf {

struct SgOutcome {
  // Not carried: the ioctl failed (error is its errno) or the path to the disk did (the
  // nearest errno to the host or driver verdict: ENODEV gone, ETIMEDOUT, EIO). Status and
  // sense are what the kernel wrote, whether carried or not.
  ScsiOutcome outcome;
  int ioctlErrno = 0;      // errno of a refused SG_IO, 0 otherwise
  uint32_t moved = 0;      // data bytes that really moved: dataLength less what the disk left
  uint8_t senseBytes = 0;  // sense bytes the disk wrote
};

// Requires nothing of `command`: one whose CDB length is not 1..16, or one that moves data
// and is staged with more than kStagedDataMax bytes or in place with `data` shorter than
// dataLength, is refused
// (kInvalidRequest, EINVAL) before anything reaches the disk. The kernel touches no byte
// outside `data`, and `data` changes only for a carried Direction::In command (staged) or as
// the disk wrote it (in place).
SgOutcome SendSgCommand(int fd, const ScsiCommand& command, std::span<uint8_t> data, DataPath path,
                        const IoctlCall& ioctl);

}  // namespace llf
