// The drive's size from the controller record and the "RD" record (or READ CAPACITY for
// controllers without one), and the bad-block rule that reads the same records.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz_drive.h"
#include "engine/bad_blocks.h"
#include "engine/capacity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::array<uint8_t, 528> record{};
  std::array<uint8_t, 528> rd{};
  std::array<uint8_t, 4> flashId{};
  const uint16_t code = input.ConsumeIntegral<uint16_t>();
  input.ConsumeData(record.data(), input.ConsumeIntegralInRange<size_t>(0, record.size()));
  input.ConsumeData(rd.data(), input.ConsumeIntegralInRange<size_t>(0, rd.size()));
  input.ConsumeData(flashId.data(), flashId.size());

  llf::fuzz::FuzzDrivePlatform platform(input);
  llf::Context ctx(platform);
  ctx.transportChoice.mode = llf::kModePassThrough;
  ctx.discovery.currentLetter = 'E';
  uint64_t capacity = 0;
  // Only crashes and sanitizer findings count here, not whether the capacity was known.
  (void)llf::ComputeCapacity(ctx, code, record, rd, capacity);
  llf::NeedsBadBlockMarking(record, rd, flashId);
  return 0;
}
