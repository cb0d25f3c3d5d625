// The info block: flash geometry from the record's bytes, the search over flash pages the
// drive answers, and the patch of whatever block the search returned.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz_drive.h"
#include "engine/info_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint16_t code = input.ConsumeIntegral<uint16_t>();
  const auto geometry =
      llf::FlashGeometry(input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>());
  if (!geometry) return 0;

  llf::fuzz::FuzzDrivePlatform platform(input);
  llf::Context ctx(platform);
  ctx.transportChoice.mode = llf::kModePassThrough;
  ctx.discovery.currentLetter = 'E';
  std::array<uint8_t, llf::kInfoBlockSize> block{};
  if (llf::FindInfoBlock(ctx, 'E', *geometry, block) != 0) return 0;
  llf::PatchInfoBlock(code, block);
  return 0;
}
