// The emulated machine's pass-through adapter: request blocks of any shape and content,
// carried to a virtual drive one after another.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/virtual_drive.h"
#include "platform/emulated/pass_through_adapter.h"
#include "platform/windows/pass_through_block.h"
#include "platform/windows/system_codes.h"

// Creates one virtual drive from the first input bytes, then sends it up to sixteen pass-through
// requests, so state left by one request is there for the next. A round draws its control code,
// volume, buffers and two lengths, and aborts if a successful call reports more returned bytes
// than outLength.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  llf::emu::DriveConfig config;
  config.letter = 'E';
  config.serial = "FZ0000000001";
  config.capacity = 4096;
  config.layout = input.ConsumeIntegral<uint8_t>();
  if (input.ConsumeBool()) config.secondaryLetter = 'F';
  llf::emu::Clock clock(llf::emu::ClockMode::Virtual, 0);
  llf::emu::CommandLog log;
  std::string error;
  auto drive = llf::emu::VirtualDrive::Create(config, 0, clock, log, error);
  if (!drive) std::abort();

  for (int n = 0; n < 16 && input.remaining_bytes() > 0; ++n) {
    const uint32_t code = input.ConsumeBool() ? llf::sys::kIoctlScsiPassThrough
                                              : llf::sys::kIoctlScsiPassThroughDirect;
    // The bool is drawn before HasVolume is asked, so a drive without a second volume uses up the
    // input in the same way.
    const auto volume = input.ConsumeBool() && drive->HasVolume(llf::emu::VolumeId::Secondary)
                            ? llf::emu::VolumeId::Secondary
                            : llf::emu::VolumeId::Primary;
    std::vector<uint8_t> block(
        input.ConsumeIntegralInRange<size_t>(0, llf::ptb::kBufferedBlockSize));
    std::vector<uint8_t> direct(input.ConsumeIntegralInRange<size_t>(0, 8192));
    // Neither length is tied to block.size(): a 10-byte block may come with an inLength in the
    // billions.
    const auto inLength = input.ConsumeIntegral<uint32_t>();
    const auto outLength = input.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> head =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 96));
    // The block may be shorter than the head, even empty; whatever the head does not cover stays
    // zero.
    std::copy_n(head.begin(), std::min(head.size(), block.size()), block.begin());
    const llf::ControlResult r =
        llf::emulated::CarryPassThrough(*drive, volume, code, block, inLength, outLength, direct);
    if (r.ok && r.bytesReturned > outLength) std::abort();
  }
  return 0;
}
