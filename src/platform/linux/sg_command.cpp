#include "platform/linux/sg_command.h"

#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "common/whole_milliseconds.h"
#include "platform/linux/errno_codes.h"

namespace llf {
namespace {

// Host and driver verdicts of the SCSI mid-layer (kernel ABI values).
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kHostBadTarget = 0x04;
constexpr uint16_t kDriverStatusMask = 0x0F;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDriverTimeout = 0x06;

SgOutcome Refused() {
  SgOutcome out;
  out.outcome.error = InvalidRequestError();
  return out;
}

// The call reached the disk but the path to it failed: no SCSI status to report.
OsError TransportError(uint16_t host, uint16_t driver) {
  if (host == kHostNoConnect || host == kHostBadTarget) return ErrnoError(ENODEV);
  if (host == kHostTimeOut || driver == kDriverTimeout) return ErrnoError(ETIMEDOUT);
  return ErrnoError(EIO);
}

int SgDirection(Direction direction) {
  switch (direction) {
    case Direction::In:
      return SG_DXFER_FROM_DEV;
    case Direction::Out:
      return SG_DXFER_TO_DEV;
    case Direction::None:
      break;
  }
  return SG_DXFER_NONE;
}

}  // namespace

SgOutcome SendSgCommand(int fd, const ScsiCommand& command, std::span<uint8_t> data, DataPath path,
                        const IoctlCall& ioctl) {
  if (command.cdbLength == 0 || command.cdbLength > command.cdb.size()) return Refused();
  const bool moves = command.direction != Direction::None && command.dataLength != 0;
  const bool staged = path == DataPath::kStaged;
  if (moves && staged && command.dataLength > kStagedDataMax) return Refused();
  if (moves && !staged && data.size() < command.dataLength) return Refused();
  // Staged data moves through a buffer of its own: a caller's buffer shorter than the
  // command gives only its own bytes, and takes back only as many.
  std::vector<uint8_t> stage;
  uint8_t* buffer = moves ? data.data() : nullptr;
  const size_t callerBytes = std::min<size_t>(command.dataLength, data.size());
  if (moves && staged) {
    stage.assign(command.dataLength, 0);
    if (command.direction == Direction::Out) {
      std::copy_n(data.begin(), callerBytes, stage.begin());
    }
    buffer = stage.data();
  }

  SgOutcome out;
  std::array<uint8_t, 16> cdb = command.cdb;
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = moves ? SgDirection(command.direction) : SG_DXFER_NONE;
  io.cmd_len = command.cdbLength;
  io.cmdp = cdb.data();
  io.mx_sb_len = static_cast<unsigned char>(out.outcome.sense.size());
  io.sbp = out.outcome.sense.data();
  io.dxfer_len = moves ? command.dataLength : 0;
  io.dxferp = buffer;
  io.timeout = WholeMilliseconds(command.timeLimit);

  if (ioctl(fd, SG_IO, &io) < 0) {
    out.ioctlErrno = errno;
    out.outcome.error = ErrnoError(out.ioctlErrno);
    return out;
  }
  out.outcome.status = io.status;
  out.senseBytes = std::min<uint8_t>(io.sb_len_wr, io.mx_sb_len);
  const uint16_t driver = static_cast<uint16_t>(io.driver_status & kDriverStatusMask);
  if (io.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
    out.outcome.error = TransportError(io.host_status, driver);
    return out;
  }
  out.outcome.carried = true;
  // Like the system, say how much really moved when the disk sent less than asked.
  const uint32_t resid = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0u;
  out.moved = moves ? command.dataLength - std::min(resid, command.dataLength) : 0u;
  if (moves && staged && command.direction == Direction::In) {
    std::copy_n(stage.begin(), callerBytes, data.begin());
  }
  return out;
}

}  // namespace llf
