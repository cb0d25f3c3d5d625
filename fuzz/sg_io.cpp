// The SG_IO translation of a pass-through request block: any block, any lengths, any kernel
// verdict. The stand-in ioctl checks that every buffer handed to the kernel lies inside the
// caller's memory, and fills each one to its declared length as a disk would.
#include <fuzzer/FuzzedDataProvider.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/sg_pass_through.h"
#include "platform/pass_through_block.h"
#include "platform/system_codes.h"

namespace {

bool Inside(const void* p, size_t n, const std::vector<uint8_t>& buffer) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= buffer.data() && n <= buffer.size() &&
         static_cast<size_t>(b - buffer.data()) <= buffer.size() - n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint32_t code = input.ConsumeBool() ? llf::sys::kIoctlScsiPassThrough
                                            : llf::sys::kIoctlScsiPassThroughDirect;
  std::vector<uint8_t> block(input.ConsumeIntegralInRange<size_t>(0, llf::ptb::kBufferedBlockSize));
  std::vector<uint8_t> direct(input.ConsumeIntegralInRange<size_t>(0, 4096));
  const auto inLength = input.ConsumeIntegral<uint32_t>();
  const auto outLength = input.ConsumeIntegral<uint32_t>();
  const bool fails = input.ConsumeBool();
  const auto err = input.ConsumeIntegral<uint8_t>();
  const auto status = input.ConsumeIntegral<uint8_t>();
  const auto host = input.ConsumeIntegral<uint16_t>();
  const auto driver = input.ConsumeIntegral<uint16_t>();
  const auto resid = input.ConsumeIntegral<int>();
  const auto senseWritten = input.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> header = input.ConsumeRemainingBytes<uint8_t>();
  std::copy_n(header.begin(), std::min(header.size(), block.size()), block.begin());

  const llf::IoctlCall ioctl = [&](int, unsigned long request, void* arg) {
    if (request != SG_IO) std::abort();
    auto& io = *static_cast<sg_io_hdr_t*>(arg);
    if (io.cmd_len == 0 || io.cmd_len > 16 || !Inside(io.cmdp, io.cmd_len, block)) std::abort();
    if (io.mx_sb_len != 0 && !Inside(io.sbp, io.mx_sb_len, block)) std::abort();
    if (io.dxfer_len != 0 && !Inside(io.dxferp, io.dxfer_len, block) &&
        !Inside(io.dxferp, io.dxfer_len, direct)) {
      std::abort();
    }
    if (fails) {
      errno = err;
      return -1;
    }
    if (io.dxfer_direction == SG_DXFER_FROM_DEV) std::memset(io.dxferp, 0x5A, io.dxfer_len);
    if (io.mx_sb_len != 0) std::memset(io.sbp, 0x70, io.mx_sb_len);
    io.status = status;
    io.host_status = host;
    io.driver_status = driver;
    io.resid = resid;
    io.sb_len_wr = senseWritten;
    return 0;
  };
  const llf::PassThroughOutcome out =
      llf::SendPassThrough(3, code, block, inLength, outLength, direct, ioctl);
  // The system never reports more returned bytes than the output holds.
  if (out.result.ok && out.result.bytesReturned > outLength) std::abort();
  return 0;
}
