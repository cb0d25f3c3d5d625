/*
 * Translates a pass-through request block into one SG_IO call and its outcome back into the same
 * block. The header fields are checked first, then the data pointer is chosen, inside the block
 * for the buffered form or in the caller's span for the direct form. After the call, three
 * outcomes are kept apart: the ioctl itself failed, the path to the disk failed, or the disk
 * answered. Only the last counts as ok, and it does so even when the SCSI status reports an error,
 * so callers must also look at the status byte.
 */
#include "platform/linux/sg_pass_through.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/bytes.h"
#include "platform/linux/errno_codes.h"
#include "platform/pass_through_block.h"
#include "platform/system_codes.h"

namespace llf {
namespace {

// Host and driver verdicts of the SCSI mid-layer (kernel ABI values).
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kHostBadTarget = 0x04;
// Only the low four bits carry the verdict: 0x18 is read as 0x08.
constexpr uint16_t kDriverStatusMask = 0x0F;
// Says that sense data is present, which means the disk did answer, so it is not treated as a
// transport failure.
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kDriverTimeout = 0x06;

PassThroughOutcome Refuse(uint32_t error) {
  PassThroughOutcome out;
  out.result.ok = false;
  out.result.error = error;
  return out;
}

// The call reached the disk but the path to it failed: no SCSI status to report.
uint32_t TransportError(uint16_t host, uint16_t driver) {
  if (host == kHostNoConnect || host == kHostBadTarget) return sys::kErrorDeviceNotConnected;
  if (host == kHostTimeOut || driver == kDriverTimeout) return sys::kErrorSemTimeout;
  return sys::kErrorIoDevice;
}

}  // namespace

PassThroughOutcome SendPassThrough(int fd, uint32_t code, std::span<uint8_t> block,
                                   uint32_t inLength, uint32_t outLength,
                                   std::span<uint8_t> direct, const IoctlCall& ioctl) {
  const bool buffered = code == sys::kIoctlScsiPassThrough;
  if (!buffered && code != sys::kIoctlScsiPassThroughDirect) {
    return Refuse(sys::kErrorInvalidParameter);
  }
  // The lengths given to the call must lie inside the block, and both directions must at
  // least hold the header.
  if (inLength > block.size() || outLength > block.size() || inLength < ptb::kHeaderLength ||
      outLength < ptb::kHeaderLength) {
    return Refuse(sys::kErrorInvalidParameter);
  }
  const std::span<const uint8_t> header = block;
  const uint8_t cdbLength = header[ptb::kCdbLength];
  const uint8_t senseLength = header[ptb::kSenseInfoLength];
  const uint8_t dataIn = header[ptb::kDataIn];
  const uint32_t dataLength = Le32(header, ptb::kDataTransferLength);
  const uint32_t timeoutSeconds = Le32(header, ptb::kTimeOutValue);
  // Held in 64 bits so that adding a length to an offset near the 32-bit maximum cannot wrap
  // around and slip past the range checks.
  const uint64_t senseOffset = Le32(header, ptb::kSenseInfoOffset);
  if (Le16(header, ptb::kLength) != ptb::kHeaderLength || cdbLength == 0 || cdbLength > 16 ||
      dataIn > ptb::kDataNone) {
    return Refuse(sys::kErrorInvalidParameter);
  }
  // Sense data is written back: it must fit the output, past the header.
  if (senseLength != 0 &&
      (senseOffset < ptb::kHeaderLength || senseOffset + senseLength > outLength)) {
    return Refuse(sys::kErrorInvalidParameter);
  }

  // A zero length counts as no transfer whatever the direction says, and the data offset or direct
  // buffer is then not checked at all.
  const bool moves = dataIn != ptb::kDataNone && dataLength != 0;
  uint8_t* data = nullptr;
  uint64_t dataOffset = 0;
  if (moves && buffered) {
    dataOffset = Le32(header, ptb::kDataBuffer);
    // Read data comes back through the output, written data goes in through the input.
    const uint64_t limit = dataIn == ptb::kDataInDir ? outLength : inLength;
    if (dataOffset < ptb::kHeaderLength || dataOffset + dataLength > limit) {
      return Refuse(sys::kErrorInvalidParameter);
    }
    // Two ranges overlap when each starts before the other ends. Sense at 48 to 72 with data from
    // 80 passes; sense data written over read data would corrupt both.
    if (senseLength != 0 && senseOffset < dataOffset + dataLength &&
        dataOffset < senseOffset + senseLength) {
      return Refuse(sys::kErrorInvalidParameter);
    }
    data = block.data() + dataOffset;
  } else if (moves) {
    if (direct.size() < dataLength) return Refuse(sys::kErrorInvalidParameter);
    data = direct.data();
  }

  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = !moves ? SG_DXFER_NONE
                              : (dataIn == ptb::kDataInDir ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV);
  io.cmd_len = cdbLength;
  // The command bytes are used in place. They start at offset 28, and the limit of 16 keeps them
  // within the 44-byte header.
  io.cmdp = block.data() + ptb::kCdb;
  io.mx_sb_len = senseLength;
  io.sbp = senseLength != 0 ? block.data() + senseOffset : nullptr;
  io.dxfer_len = moves ? dataLength : 0;
  io.dxferp = data;
  // The product needs 64 bits: 4,294,968 seconds is 4,294,968,000 ms, just above the 32-bit
  // maximum, and is clamped instead of wrapping to a tiny timeout.
  const uint64_t timeoutMs = static_cast<uint64_t>(timeoutSeconds) * 1000u;
  io.timeout = static_cast<unsigned int>(
      std::min<uint64_t>(timeoutMs, std::numeric_limits<unsigned int>::max()));

  if (ioctl(fd, SG_IO, &io) < 0) {
    PassThroughOutcome out;
    // Saved before anything else runs, since a later library call may overwrite errno.
    out.ioctlErrno = errno;
    out.result.ok = false;
    out.result.error = SystemErrorFromErrno(out.ioctlErrno);
    return out;
  }

  PassThroughOutcome out;
  // Stored before the transport check, so the block carries this byte even when the outcome is a
  // failure.
  block[ptb::kScsiStatus] = io.status;
  const uint16_t driver = static_cast<uint16_t>(io.driver_status & kDriverStatusMask);
  if (io.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
    out.result.ok = false;
    out.result.error = TransportError(io.host_status, driver);
    return out;
  }
  // Like the system, report how much really moved when the disk sent less than asked.
  const uint32_t resid = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0u;
  // With 512 bytes asked and 476 left over, 36 moved. The inner minimum keeps a residue larger
  // than the request from wrapping below zero.
  const uint32_t moved = moves ? dataLength - std::min(resid, dataLength) : 0u;
  if (moves) PutLe32(block, ptb::kDataTransferLength, moved);
  out.result.ok = true;
  // Counts up to the end of the last area filled. A buffered read of 36 bytes at offset 80 returns
  // 116; otherwise 18 sense bytes at offset 48 return 66, and a block with no sense area returns
  // the 44 header bytes.
  out.result.bytesReturned =
      (buffered && moves && dataIn == ptb::kDataInDir)
          ? static_cast<uint32_t>(dataOffset + moved)
          : static_cast<uint32_t>(senseLength != 0 ? senseOffset + std::min(io.sb_len_wr, senseLength)
                                                   : ptb::kHeaderLength);
  return out;
}

}  // namespace llf
