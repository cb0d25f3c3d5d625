#include "discovery/controller_identification.h"

#include "discovery/confirmed_drive.h"
#include "discovery/device_table.h"
#include "discovery/platform_probe.h"
#include "discovery/probe_device.h"
#include "transport/dispatch/dispatch.h"

namespace llf {

uint16_t ControllerCodeOf(std::span<const uint8_t> record) {
  if (record[rec::kVariant] == 0x11) return 0x2237;
  if (record[rec::kVariant] == 0x10) return 0x2232;
  return static_cast<uint16_t>((record[rec::kFamily] << 8) | record[rec::kModel]);
}

IdentifiedController ReadControllerIdentity(Context& ctx) {
  ctx.transportChoice.mode = ProbePlatform(ctx, ProbeForm::DeviceProbe);
  // Once a drive is confirmed, a probe that misses it selects nothing: there is nothing to
  // read then.
  if (ProbeConfirmedDevice(ctx) != kProbeFound && ctx.discovery.confirmedDrive) return {};
  const std::optional<InfoBlock> record = ReadInfo(ctx, nullptr);
  if (!record) return {};
  return {ControllerCodeOf(*record), *record};
}

uint16_t IdentifyController(Context& ctx) { return ReadControllerIdentity(ctx).code; }

}  // namespace llf
