// Discovery and identification on answers from the input: the MountedDevices values of the
// letters, INQUIRY, the controller information record and its firmware rule; on Windows ME the
// ASPI layer's adapter count, statuses and completions, on Windows 98 the private driver's
// unit counts and packet replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "discovery/controller_identification.h"
#include "discovery/probe_device.h"
#include "fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  llf::fuzz::FuzzDrivePlatform platform(input);
  platform.driveMask = input.ConsumeIntegral<uint32_t>();
  platform.system =
      static_cast<llf::fuzz::FuzzDrivePlatform::System>(input.ConsumeIntegralInRange<int>(0, 2));
  llf::Context ctx(platform);
  const int found = llf::ProbeDevice(ctx);
  if (ctx.discovery.deviceCount > llf::kDeviceTableSize) std::abort();
  if ((found == llf::kProbeFound) != (ctx.discovery.deviceCount != 0)) std::abort();
  if (found == llf::kProbeFound) {
    // Only the way there is under test: that identification survives whatever the drive says.
    (void)llf::IsSupportedController(llf::IdentifyController(ctx));
  }
  return 0;
}
