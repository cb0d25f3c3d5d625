// Bad-block marking over flash pages whose spare areas the input gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz_drive.h"
#include "engine/bad_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::array<uint8_t, 528> record{};
  std::array<uint8_t, 528> rd{};
  std::array<uint8_t, 4> flashId{};
  const auto blockCount = input.ConsumeIntegralInRange<uint16_t>(0, 1100);
  // Mostly the one flash and zone size the marking is for, so the walk itself gets fuzzed.
  if (input.ConsumeBool()) {
    flashId = {0xEC, 0xDC, 0x10, 0x95};
    llf::PutLe16(rd, 6, 2048);
  } else {
    input.ConsumeData(flashId.data(), flashId.size());
    llf::PutLe16(rd, 6, input.ConsumeIntegral<uint16_t>());
  }
  rd[1] = input.ConsumeIntegral<uint8_t>();  // zones
  // Sectors per flash block: at most 1024 as flash has them. Larger values are left out on
  // purpose: the walk then reads up to 128 pages a block, millions of commands, which only
  // measures time.
  llf::PutLe16(rd, 4, input.ConsumeIntegralInRange<uint16_t>(0, 1024));
  record[396] = input.ConsumeIntegral<uint8_t>();  // plane configuration

  llf::fuzz::FuzzDrivePlatform platform(input);
  llf::Context ctx(platform);
  ctx.transportChoice.mode = llf::kModePassThrough;
  ctx.discovery.currentLetter = 'E';
  llf::MarkBadBlocks(ctx, record, rd, flashId, blockCount);
  return 0;
}
