/*
 * Carries out a Windows-style SCSI pass-through request on Linux. The request block is checked in
 * full first, so a malformed one is refused before anything is sent. Its header fields then become
 * a ScsiCommand for SendSgCommand, which moves the data in place, either inside the block or in
 * the caller's separate buffer. Status, sense and moved length go back into the same block, and
 * errno failures come back as Windows error numbers.
 */
#include "platform/linux/sg_pass_through.h"

#include <algorithm>

#include "common/bytes.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/sg_command.h"
#include "platform/pass_through_block.h"
#include "platform/system_codes.h"

namespace llf {
namespace {

PassThroughOutcome Refuse(uint32_t error) {
  PassThroughOutcome out;
  out.result.ok = false;
  out.result.error = error;
  return out;
}

Direction DirectionOf(uint8_t dataIn) {
  if (dataIn == ptb::kDataInDir) return Direction::In;
  return dataIn == ptb::kDataOut ? Direction::Out : Direction::None;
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
  // Held in 64 bits, like dataOffset below, so that adding a length to a 32-bit offset cannot wrap
  // round and slip past the limit checks.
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

  // A zero length counts as no transfer: the data offset is then neither read nor checked.
  const bool moves = dataIn != ptb::kDataNone && dataLength != 0;
  std::span<uint8_t> data;
  uint64_t dataOffset = 0;
  if (moves && buffered) {
    dataOffset = Le32(header, ptb::kDataBuffer);
    // Read data comes back through the output, written data goes in through the input.
    const uint64_t limit = dataIn == ptb::kDataInDir ? outLength : inLength;
    if (dataOffset < ptb::kHeaderLength || dataOffset + dataLength > limit) {
      return Refuse(sys::kErrorInvalidParameter);
    }
    // Sense and data may touch but not overlap. With 18 sense bytes at offset 64, data at 82
    // passes and data at 80 is refused.
    if (senseLength != 0 && senseOffset < dataOffset + dataLength &&
        dataOffset < senseOffset + senseLength) {
      return Refuse(sys::kErrorInvalidParameter);
    }
    data = block.subspan(dataOffset, dataLength);
  } else if (moves) {
    // The direct form takes its data from `direct` alone; the buffer field in the block is not
    // read.
    if (direct.size() < dataLength) return Refuse(sys::kErrorInvalidParameter);
    data = direct.first(dataLength);
  }

  ScsiCommand command;
  std::copy_n(block.begin() + ptb::kCdb, command.cdb.size(), command.cdb.begin());
  command.cdbLength = cdbLength;
  command.direction = DirectionOf(dataIn);
  command.dataLength = dataLength;
  command.timeoutSeconds = Le32(header, ptb::kTimeOutValue);
  const SgOutcome sent = SendSgCommand(fd, command, data, DataPath::kInPlace, ioctl);

  PassThroughOutcome out;
  out.ioctlErrno = sent.ioctlErrno;
  // SG_IO itself failed, so there is no status to report and the block stays as the caller filled
  // it.
  if (sent.ioctlErrno != 0) {
    out.result.error = WindowsNumberOf(sent.outcome.error);
    return out;
  }
  // What the system writes back into the block once the request reached the disk.
  block[ptb::kScsiStatus] = sent.outcome.status;
  const size_t senseKept = std::min(sent.senseBytes, senseLength);
  std::copy_n(sent.outcome.sense.begin(), senseKept, block.begin() + senseOffset);
  // Status and sense are already in the block here, so the caller gets them even when the path to
  // the disk failed.
  if (!sent.outcome.carried) {
    out.result.error = WindowsNumberOf(sent.outcome.error);
    return out;
  }
  if (moves) PutLe32(block, ptb::kDataTransferLength, sent.moved);
  out.result.ok = true;
  // A buffered read counts up to the last byte moved: data at offset 96 with 400 of 512 bytes read
  // gives 496. Otherwise the count ends after the sense bytes kept, or after the header when no
  // sense room was given.
  out.result.bytesReturned =
      (buffered && moves && dataIn == ptb::kDataInDir)
          ? static_cast<uint32_t>(dataOffset + sent.moved)
          : static_cast<uint32_t>(senseLength != 0
                                      ? senseOffset + std::min(sent.senseBytes, senseLength)
                                      : ptb::kHeaderLength);
  return out;
}

}  // namespace llf
