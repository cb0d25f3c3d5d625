// Bad-block marking over flash pages whose spare areas the input gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz_drive.h"
#include "preformat/bad_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::array<uint8_t, 528> record{};
  std::array<uint8_t, 528> rd{};
  std::array<uint8_t, 4> flashId{};
  const uint16_t blockCount = input.ConsumeIntegral<uint16_t>();
  input.ConsumeData(flashId.data(), flashId.size());
  // The few record bytes the rule reads, at their offsets, keep seeds short.
  const size_t recordBytes = input.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < recordBytes; ++i) {
    record[input.ConsumeIntegralInRange<size_t>(0, 527)] = input.ConsumeIntegral<uint8_t>();
  }
  input.ConsumeData(rd.data(), input.ConsumeIntegralInRange<size_t>(0, 16));

  llf::fuzz::FuzzDrivePlatform platform(input);
  llf::Context ctx(platform);
  ctx.transportMode = llf::kModePassThrough;
  ctx.currentLetter = 'E';
  llf::MarkBadBlocks(ctx, record, rd, flashId, blockCount);
  return 0;
}
