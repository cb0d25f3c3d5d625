// The area table as the drive returns it, and the write-back that must refuse a table that
// fails its own check.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdlib>

#include "fuzz_drive.h"
#include "transport/pass_through/device_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  llf::fuzz::FuzzDrivePlatform platform(input);
  llf::Context ctx(platform);
  ctx.transportChoice.mode = llf::kModePassThrough;
  ctx.discovery.currentLetter = 'E';
  llf::DeviceObject device(ctx);
  (void)device.BindVolume('E', llf::kInvalidHandle);  // a handle always binds
  const std::optional<std::array<uint8_t, llf::kAreaTableSize>> read = device.ReadAreaTable();
  if (!read) return 0;
  const std::array<uint8_t, llf::kAreaTableSize>& table = *read;
  const size_t before = platform.calls;
  const int written = device.WriteAreaTable(table);
  // A table that fails its check never reaches the drive.
  if (!llf::AreaTableValid(table) && (written == 0 || platform.calls != before)) std::abort();
  return 0;
}
