/*
 * Derives a 16-bit controller code from a drive's information record and checks codes against a
 * fixed list. Identification probes for the drive, has the record read into the context's command
 * buffer and decodes it there; 0 stands for failure.
 */
#include "device/controller_identification.h"

#include <array>

#include "device/confirmed_drive.h"
#include "device/device_table.h"
#include "device/platform_probe.h"
#include "device/probe_device.h"
#include "transport/dispatch.h"

namespace llf {

uint16_t ControllerCodeOf(std::span<const uint8_t> record) {
  // The variant byte wins over family and model. With another variant, family 0x21 and model 0x53
  // give 0x2153.
  if (record[rec::kVariant] == 0x11) return 0x2237;
  if (record[rec::kVariant] == 0x10) return 0x2232;
  return static_cast<uint16_t>((record[rec::kFamily] << 8) | record[rec::kModel]);
}

uint16_t IdentifyController(Context& ctx) {
  ctx.transportMode = ProbePlatform(ctx, ProbeForm::DeviceProbe);
  // Once a drive is confirmed, a probe that misses it selects nothing: there is nothing to
  // read then.
  if (ProbeConfirmedDevice(ctx) != kProbeFound && ctx.confirmedDrive) return 0;
  // Without a confirmed drive, this read is tried even after a probe that found nothing.
  if (ReadInfo(ctx, nullptr) != 0) return 0;
  return ControllerCodeOf(ctx.commandBuffer);
}

bool IsSupportedController(uint16_t code) {
  static constexpr std::array<uint16_t, 21> kSupported = {
      0x2031, 0x2044, 0x2045, 0x2002, 0x1006, 0x1026, 0x2035, 0x2101, 0x2230, 0x2151, 0x2153,
      0x2154, 0x2138, 0x2232, 0x2237, 0x2233, 0x2156, 0x2231, 0x2250, 0x2239, 0x2238};
  for (uint16_t supported : kSupported) {
    if (supported == code) return true;
  }
  return false;
}

}  // namespace llf
