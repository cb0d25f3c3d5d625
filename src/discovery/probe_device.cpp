/*
 * Clears the table, stores the mode, runs the one scan that fits the transport, and reports by the
 * entry count whether a drive was recorded.
 */
#include "discovery/probe_device.h"

#include "discovery/device_table.h"
#include "discovery/drive_letter_scan.h"
#include "discovery/legacy_scans.h"
#include "discovery/platform_probe.h"
#include "transport/transport.h"
#include "transport/dispatch/dispatch.h"

namespace llf {

int ProbeDevice(Context& ctx) {
  ClearDeviceTable(ctx);
  ctx.transportChoice.mode = ProbePlatform(ctx, ProbeForm::DeviceProbe);
  // The transport is chosen here, with the mode; each has its own scan.
  Transport& transport = CurrentTransport(ctx);
  if (transport.Mode() == kModePassThrough) {
    ScanDriveLetters(ctx, 'A');
  } else if (AspiTransport* aspi = transport.AsAspi()) {
    ScanAspiTargets(ctx, *aspi);
  } else if (DriverTransport* driver = transport.AsDriver()) {
    // A transport that matches none of the three branches runs no scan, so nothing is added.
    ScanDriverUnits(ctx, *driver);
  }
  // Entry 0 is selected only once a scan has filled it.
  if (ctx.discovery.deviceCount != 0) SelectDevice(ctx, 0);
  return ctx.discovery.deviceCount != 0 ? kProbeFound : kProbeNotFound;
}

}  // namespace llf
