// The two pass-through request blocks, filled byte by byte and handed to the platform.
#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "common/text_format.h"
#include "transport/pass_through.h"

namespace llf {
namespace {

constexpr uint8_t kTargetId = 1;

void FillHeader(std::span<uint8_t> block, const ScsiCommand& cmd, uint32_t dataBuffer) {
  std::fill(block.begin(), block.end(), uint8_t{0});
  PutLe16(block, ptb::kLength, static_cast<uint16_t>(ptb::kHeaderLength));
  block[ptb::kPathId] = 0;
  block[ptb::kTargetId] = kTargetId;
  block[ptb::kLun] = 0;
  block[ptb::kCdbLength] = std::min<uint8_t>(cmd.cdbLength, 16);
  block[ptb::kSenseInfoLength] = static_cast<uint8_t>(ptb::kSenseLength);
  block[ptb::kDataIn] = PassThroughDataIn(cmd.direction);
  PutLe32(block, ptb::kDataTransferLength, cmd.dataLength);
  PutLe32(block, ptb::kTimeOutValue, cmd.timeoutSeconds);
  PutLe32(block, ptb::kDataBuffer, dataBuffer);
  PutLe32(block, ptb::kSenseInfoOffset, static_cast<uint32_t>(ptb::kSenseOffset));
  std::copy(cmd.cdb.begin(), cmd.cdb.end(), block.begin() + ptb::kCdb);
}

PtOutcome Outcome(Context& ctx, const ControlResult& result, std::span<const uint8_t> block) {
  // The flag is only ever set here, so a later successful command does not clear it.
  if (!result.ok && result.error == sys::kErrorDriveLocked) ctx.changeRefused = true;
  PtOutcome outcome;
  outcome.carried = result.ok;
  outcome.error = result.ok ? 0 : result.error;
  outcome.status = block[ptb::kScsiStatus];
  std::copy_n(block.begin() + ptb::kSenseOffset, ptb::kSenseLength, outcome.sense.begin());
  return outcome;
}

// The command's one line in the format's log: where it went and how it ended.
void Note(Context& ctx, Handle handle, const ScsiCommand& cmd, const PtOutcome& outcome) {
  CommandNote note;
  note.name = cmd.name;
  note.address = ctx.VolumeName(handle);
  note.ok = outcome.carried && outcome.status == 0;
  if (!outcome.carried) {
    note.outcome = Format("not carried (error %u)", outcome.error);
  } else if (outcome.status != 0) {
    note.outcome = Format("status %u, sense key %u", unsigned{outcome.status},
                          outcome.sense[2] & 0x0Fu);
  } else {
    note.outcome = "ok";
  }
  ctx.NoteCommand(note);
}

// A request that cannot be put into a block fails the way the system call would.
PtOutcome Refused() {
  PtOutcome outcome;
  outcome.error = sys::kErrorInvalidParameter;
  return outcome;
}

}  // namespace

PtOutcome PtSendBuffered(Context& ctx, Handle handle, const ScsiCommand& cmd,
                         std::span<uint8_t> data) {
  const uint32_t withData = static_cast<uint32_t>(ptb::kDataOffset) + cmd.dataLength;
  switch (cmd.direction) {
    case Direction::In:
      return PtSendBuffered(ctx, handle, cmd, data, ptb::kHeaderLength, withData);
    case Direction::Out:
      return PtSendBuffered(ctx, handle, cmd, data, withData, ptb::kDataOffset);
    default:
      return PtSendBuffered(ctx, handle, cmd, data, ptb::kDataOffset, ptb::kDataOffset);
  }
}

PtOutcome PtSendBuffered(Context& ctx, Handle handle, const ScsiCommand& cmd,
                         std::span<uint8_t> data, uint32_t inLength, uint32_t outLength) {
  if (cmd.dataLength > ptb::kBufferedDataMax) return Refused();
  const size_t length = std::min<size_t>(cmd.dataLength, data.size());
  std::vector<uint8_t> block(ptb::kBufferedBlockSize);
  FillHeader(block, cmd, static_cast<uint32_t>(ptb::kDataOffset));
  if (cmd.direction == Direction::Out) {
    std::copy_n(data.begin(), length, block.begin() + ptb::kDataOffset);
  }
  const ControlResult result =
      ctx.platform.DeviceControl(handle, sys::kIoctlScsiPassThrough, block, inLength, outLength, {});
  const PtOutcome outcome = Outcome(ctx, result, block);
  if (outcome.carried && cmd.direction == Direction::In) {
    std::copy_n(block.begin() + ptb::kDataOffset, length, data.begin());
  }
  Note(ctx, handle, cmd, outcome);
  return outcome;
}

PtOutcome PtSendDirect(Context& ctx, Handle handle, const ScsiCommand& cmd,
                       std::span<uint8_t> data) {
  return PtSendDirect(ctx, handle, cmd, data, ptb::kHeaderLength, ptb::kDirectBlockSize);
}

PtOutcome PtSendDirect(Context& ctx, Handle handle, const ScsiCommand& cmd,
                       std::span<uint8_t> data, uint32_t inLength, uint32_t outLength) {
  // The drive moves DataTransferLength bytes to or from the caller's buffer.
  if (data.size() < cmd.dataLength) return Refused();
  std::array<uint8_t, ptb::kDirectBlockSize> block{};
  FillHeader(block, cmd, ptb::kDirectBufferTag);
  const ControlResult result =
      ctx.platform.DeviceControl(handle, sys::kIoctlScsiPassThroughDirect, block, inLength,
                                 outLength, data.first(cmd.dataLength));
  const PtOutcome outcome = Outcome(ctx, result, block);
  Note(ctx, handle, cmd, outcome);
  return outcome;
}

}  // namespace llf
