#include "platform/emulated/pass_through_adapter.h"

#include <algorithm>

#include "common/bytes.h"
#include "platform/windows/pass_through_block.h"
#include "platform/windows/system_codes.h"

namespace llf::emulated {

std::optional<PassThroughRequest> DecodePassThrough(uint32_t code, std::span<uint8_t> block,
                                                    uint32_t inLength, uint32_t outLength,
                                                    std::span<uint8_t> direct, uint32_t& error) {
  error = sys::kErrorInvalidParameter;
  if (inLength > block.size() || outLength > block.size()) return std::nullopt;
  if (inLength < ptb::kHeaderLength || outLength < ptb::kHeaderLength) return std::nullopt;
  if (Le16(block, ptb::kLength) != ptb::kHeaderLength) return std::nullopt;

  PassThroughRequest r;
  r.direct = code == sys::kIoctlScsiPassThroughDirect;
  r.cdbLength = block[ptb::kCdbLength];
  r.senseLength = block[ptb::kSenseInfoLength];
  const uint8_t dataIn = block[ptb::kDataIn];
  r.transferLength = Le32(block, ptb::kDataTransferLength);
  r.timeoutS = Le32(block, ptb::kTimeOutValue);
  const uint32_t dataField = Le32(block, ptb::kDataBuffer);
  r.senseOffset = Le32(block, ptb::kSenseInfoOffset);

  if (r.cdbLength == 0 || r.cdbLength > 16) return std::nullopt;
  if (dataIn > ptb::kDataNone) return std::nullopt;
  r.direction = static_cast<emu::Direction>(dataIn);
  // Sense data goes back through the output buffer, clear of the header.
  if (r.senseLength > 0 &&
      (r.senseOffset < ptb::kHeaderLength || uint64_t{r.senseOffset} + r.senseLength > outLength))
    return std::nullopt;

  if (r.direct) {
    if (r.transferLength > 0) {
      if (dataField != ptb::kDirectBufferTag || direct.size() < r.transferLength)
        return std::nullopt;
      r.data = direct.first(r.transferLength);
    }
  } else if (r.transferLength > 0) {
    // Data travels inside the block: the input part for an out-transfer, the output part
    // for everything else.
    const uint32_t limit = r.direction == emu::Direction::Out ? inLength : outLength;
    if (r.transferLength > ptb::kBufferedDataMax || dataField < ptb::kHeaderLength ||
        uint64_t{dataField} + r.transferLength > limit)
      return std::nullopt;
    r.data = block.subspan(dataField, r.transferLength);
  }
  r.cdb = std::span<const uint8_t>(block).subspan(ptb::kCdb, r.cdbLength);
  error = 0;
  return r;
}

ControlResult CarryPassThrough(emu::VirtualDrive& drive, emu::VolumeId volume, uint32_t code,
                               std::span<uint8_t> block, uint32_t inLength, uint32_t outLength,
                               std::span<uint8_t> direct) {
  ControlResult out;
  const auto r = DecodePassThrough(code, block, inLength, outLength, direct, out.error);
  if (!r) return out;

  emu::ScsiRequest request;
  request.cdb = r->cdb;
  request.direction = r->direction;
  request.data = r->data;
  request.timeoutS = r->timeoutS;
  request.path = "passthrough";
  const emu::ScsiResult result = drive.Execute(volume, request);

  switch (result.outcome) {
    case emu::Outcome::Done:
      break;
    case emu::Outcome::NotCarried:
      out.error = result.error ? result.error : sys::kErrorIoDevice;
      return out;
    case emu::Outcome::NoAnswer:
      out.error = sys::kErrorSemTimeout;
      return out;
    case emu::Outcome::Unplugged:
      out.error = sys::kErrorDeviceNotConnected;
      return out;
  }

  block[ptb::kScsiStatus] = result.status;
  PutLe32(block, ptb::kDataTransferLength, result.transferred);
  out.bytesReturned = ptb::kHeaderLength;
  if (result.status == emu::kStatusCheckCondition && r->senseLength > 0) {
    const auto sense = emu::FixedSense(result.sense);
    const size_t n = std::min<size_t>(r->senseLength, sense.size());
    std::copy_n(sense.begin(), n, block.begin() + r->senseOffset);
    out.bytesReturned = r->senseOffset + static_cast<uint32_t>(n);
  }
  if (!r->direct && r->direction == emu::Direction::In && result.transferred > 0)
    out.bytesReturned = Le32(block, ptb::kDataBuffer) + result.transferred;
  out.ok = true;
  out.error = 0;
  return out;
}

}  // namespace llf::emulated
