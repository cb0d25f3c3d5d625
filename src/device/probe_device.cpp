#include "device/probe_device.h"

#include "device/device_table.h"
#include "device/drive_letter_scan.h"
#include "device/platform_probe.h"

namespace llf {

int ProbeDevice(Context& ctx) {
  ClearDeviceTable(ctx);
  ctx.transportMode = ProbePlatform(ctx, ProbeForm::DeviceProbe);
  switch (ctx.transportMode) {
    case kModePassThrough:
      ScanDriveLetters(ctx, 'A');
      break;
    // The ASPI and private-driver scans arrive with their back ends; until then these
    // transports reach no drive.
    default:
      break;
  }
  if (ctx.deviceCount != 0) SelectDevice(ctx, 0);
  return ctx.deviceCount != 0 ? kProbeFound : kProbeNotFound;
}

}  // namespace llf
