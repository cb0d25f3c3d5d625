#pragma once
// The drive the user confirmed, found again by every probe after start-up: a probe that
// finds no drive, or only other ones, must not leave another drive selected.
#include "transport/context.h"

namespace llf {

// The same physical drive: equal serial descriptors, controller codes and addresses (the
// primary volume's; the secondary volume's for a drive that shows only that one). Drives
// without a serial descriptor (all zero) are thereby told apart by their address alone.
[[nodiscard]] bool IsSameDrive(const DriveIdentity& identity, const DeviceEntry& entry);

// Start-up's identity of the drive it checked: entry 0 of the table as identification's
// probe left it, or `fallback` (the entry start-up's own probe selected) when that probe
// found nothing and identification read the device still selected.
[[nodiscard]] DriveIdentity IdentityOfSelectedDrive(const Context& ctx, const DeviceEntry& fallback,
                                                    uint16_t controllerCode);

// Rebuilds the device table like ProbeDevice. Once a drive is confirmed, that drive is
// moved to entry 0 and selected; when it is not among the drives found, the table is left
// empty and no device selected (every current-device value zero), and the result is
// kProbeNotFound. Without a confirmed drive it is ProbeDevice.
[[nodiscard]] int ProbeConfirmedDevice(Context& ctx);

// True when a drive is confirmed and entry 0 of the table is that drive.
[[nodiscard]] bool ConfirmedDriveSelected(const Context& ctx);

}  // namespace llf
