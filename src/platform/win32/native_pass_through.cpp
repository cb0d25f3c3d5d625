/*
 * Sends a pass-through request block in the core's layout to the system and brings the results
 * back into the same block. CarryPassThrough checks the block first, copies it into aligned
 * storage with FillHeader writing the system's own header, makes the call, then returns header
 * fields, sense and data. Sense may sit at a different offset in the two layouts, while the data
 * area has the same offset in both.
 */
#include "platform/win32/native_pass_through.h"

#include <ntddscsi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/windows/pass_through_block.h"
#include "platform/windows/system_codes.h"

namespace llf::win32 {
namespace {

// Lets the one kNativeHeader serve both forms.
static_assert(sizeof(SCSI_PASS_THROUGH) == sizeof(SCSI_PASS_THROUGH_DIRECT));
constexpr size_t kNativeHeader = sizeof(SCSI_PASS_THROUGH);
// Sense data follows the header, no earlier than where the core keeps it.
constexpr size_t kNativeSense =
    std::max<size_t>(ptb::kSenseOffset, (kNativeHeader + 7) & ~size_t{7});
// With a 56-byte header sense starts at 56, which leaves 24 bytes before data at 80.
static_assert(kNativeSense + ptb::kSenseLength <= ptb::kDataOffset,
              "the data area must stay at the core's offset");

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void PutLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

ControlResult Refused() { return ControlResult{false, ERROR_INVALID_PARAMETER, 0}; }

// Header fields common to both forms, copied from the core's block.
template <typename Header>
void FillHeader(Header& h, std::span<const uint8_t> block) {
  h.Length = static_cast<USHORT>(sizeof(Header));
  h.ScsiStatus = block[ptb::kScsiStatus];
  h.PathId = block[ptb::kPathId];
  h.TargetId = block[ptb::kTargetId];
  h.Lun = block[ptb::kLun];
  h.CdbLength = block[ptb::kCdbLength];
  h.SenseInfoLength = block[ptb::kSenseInfoLength];
  h.DataIn = block[ptb::kDataIn];
  h.DataTransferLength = Le32(block, ptb::kDataTransferLength);
  h.TimeOutValue = Le32(block, ptb::kTimeOutValue);
  // Not copied from the block: the core's own offset may fall inside a wider native header.
  h.SenseInfoOffset = static_cast<ULONG>(kNativeSense);
  std::memcpy(h.Cdb, block.data() + ptb::kCdb, sizeof h.Cdb);
}

// Copies back only what the system may change; the core's offsets and buffer field keep their
// values.
template <typename Header>
void ReturnHeader(const Header& h, std::span<uint8_t> block) {
  block[ptb::kScsiStatus] = h.ScsiStatus;
  block[ptb::kSenseInfoLength] = h.SenseInfoLength;
  PutLe32(block, ptb::kDataTransferLength, h.DataTransferLength);
}

}  // namespace

// With a 56-byte native header 44 becomes 56; a length that reaches into the data area stays,
// since that area does not move.
uint32_t NativeLength(uint32_t coreLength) {
  return coreLength == ptb::kHeaderLength ? static_cast<uint32_t>(kNativeHeader) : coreLength;
}

ControlResult CarryPassThrough(HANDLE handle, uint32_t code, std::span<uint8_t> block,
                               uint32_t inLength, uint32_t outLength, std::span<uint8_t> direct) {
  const bool isDirect = code == sys::kIoctlScsiPassThroughDirect;
  // The size test comes first, so the header reads after it stay inside the block.
  if (block.size() < ptb::kDirectBlockSize || inLength > block.size() || outLength > block.size() ||
      block[ptb::kCdbLength] > 16 || Le32(block, ptb::kSenseInfoOffset) != ptb::kSenseOffset ||
      block[ptb::kSenseInfoLength] > ptb::kSenseLength) {
    return Refused();
  }
  const uint32_t dataLength = Le32(block, ptb::kDataTransferLength);
  if (isDirect) {
    if (dataLength > direct.size()) return Refused();
  } else {
    const uint32_t offset = Le32(block, ptb::kDataBuffer);
    // Added in 64 bits: in 32 bits, 80 + 0xFFFFFFF0 would wrap to 64 and pass.
    if (offset != ptb::kDataOffset || uint64_t{offset} + dataLength > block.size()) {
      return Refused();
    }
  }

  // 8-byte aligned room for the native block: header, sense, data area.
  std::vector<uint64_t> storage((block.size() + 7) / 8, 0);
  // Zeroed 64-bit words give the header the alignment its pointer field needs; 85 bytes round up
  // to 11 words.
  auto* native = reinterpret_cast<uint8_t*>(storage.data());
  std::memcpy(native + kNativeSense, block.data() + ptb::kSenseOffset, ptb::kSenseLength);
  std::memcpy(native + ptb::kDataOffset, block.data() + ptb::kDataOffset,
              block.size() - ptb::kDataOffset);
  if (isDirect) {
    auto* h = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(native);
    FillHeader(*h, block);
    h->DataBuffer = direct.empty() ? nullptr : direct.data();
  } else {
    auto* h = reinterpret_cast<SCSI_PASS_THROUGH*>(native);
    FillHeader(*h, block);
    h->DataBufferOffset = ptb::kDataOffset;
  }

  DWORD returned = 0;
  ControlResult result;
  result.ok = DeviceIoControl(handle, code, native, NativeLength(inLength), native,
                              NativeLength(outLength), &returned, nullptr) != 0;
  // Read at once, before another system call can replace the error.
  if (!result.ok) result.error = GetLastError();
  // The reverse of NativeLength: a count of just the native header becomes the core's 44, other
  // counts pass unchanged.
  result.bytesReturned = returned == kNativeHeader ? static_cast<uint32_t>(ptb::kHeaderLength)
                                                   : static_cast<uint32_t>(returned);

  // Done after a failed call too, so the block receives whatever status and sense the native block
  // then holds.
  if (isDirect) {
    ReturnHeader(*reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(native), block);
  } else {
    ReturnHeader(*reinterpret_cast<SCSI_PASS_THROUGH*>(native), block);
  }
  std::memcpy(block.data() + ptb::kSenseOffset, native + kNativeSense, ptb::kSenseLength);
  std::memcpy(block.data() + ptb::kDataOffset, native + ptb::kDataOffset,
              block.size() - ptb::kDataOffset);
  return result;
}

}  // namespace llf::win32
