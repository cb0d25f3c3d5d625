// The SG_IO request made from a SCSI command: any command, any data path and caller's buffer,
// any kernel verdict. The stand-in ioctl checks that an in-place buffer handed to the kernel
// lies inside the caller's memory, and fills every buffer to its declared length as a disk
// would (the sanitizer catches one that is shorter).
#include <fuzzer/FuzzedDataProvider.h>
#include <scsi/sg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/sg_command.h"

namespace {

bool Inside(const void* p, size_t n, const std::vector<uint8_t>& buffer) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= buffer.data() && n <= buffer.size() &&
         static_cast<size_t>(b - buffer.data()) <= buffer.size() - n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  llf::ScsiCommand command;
  command.cdbLength = input.ConsumeIntegral<uint8_t>();
  command.direction = static_cast<llf::Direction>(input.ConsumeIntegralInRange<int>(0, 2));
  command.dataLength = input.ConsumeBool() ? input.ConsumeIntegral<uint32_t>()
                                           : input.ConsumeIntegralInRange<uint32_t>(0, 4096);
  command.timeLimit = std::chrono::seconds{input.ConsumeIntegral<uint32_t>()};
  const auto path = static_cast<llf::DataPath>(input.ConsumeIntegralInRange<int>(0, 2));
  std::vector<uint8_t> buffer(input.ConsumeIntegralInRange<size_t>(0, 4096), 0xC3);
  const bool fails = input.ConsumeBool();
  const auto err = input.ConsumeIntegral<uint8_t>();
  const auto status = input.ConsumeIntegral<uint8_t>();
  const auto host = input.ConsumeIntegral<uint16_t>();
  const auto driver = input.ConsumeIntegral<uint16_t>();
  const auto resid = input.ConsumeIntegral<int>();
  const auto senseWritten = input.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> cdb = input.ConsumeRemainingBytes<uint8_t>();
  std::copy_n(cdb.begin(), std::min(cdb.size(), command.cdb.size()), command.cdb.begin());

  int calls = 0;
  const llf::IoctlCall ioctl = [&](int, unsigned long request, void* arg) {
    ++calls;
    if (request != SG_IO) std::abort();
    auto& io = *static_cast<sg_io_hdr_t*>(arg);
    if (io.cmd_len == 0 || io.cmd_len > 16 || io.cmdp == nullptr) std::abort();
    if (io.mx_sb_len > 24 || (io.mx_sb_len != 0 && io.sbp == nullptr)) std::abort();
    if (io.dxfer_len != 0 && path != llf::DataPath::kStaged &&
        !Inside(io.dxferp, io.dxfer_len, buffer)) {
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
  const std::vector<uint8_t> before = buffer;
  const llf::SgOutcome out = llf::SendSgCommand(3, command, buffer, path, ioctl);
  // Never more moved or sensed than asked for and held; a refused command reaches nothing.
  if (out.moved > command.dataLength || out.senseBytes > out.outcome.sense.size()) std::abort();
  if (out.outcome.error.kind == llf::OsErrorKind::kInvalidRequest && calls != 0) std::abort();
  // A staged read that was not carried leaves the caller's buffer as it was.
  if (path == llf::DataPath::kStaged && !out.outcome.carried && buffer != before) std::abort();
  return 0;
}
