/*
 * Keeps later probes tied to the one drive the user confirmed. An identity is taken from table
 * entry 0 or a fallback; each later probe rebuilds the table, looks for that identity and either
 * moves the match to entry 0 or empties the table. Entry 0 and the current-device values must
 * change together, so SelectDevice follows every reordering or clearing here.
 */
#include "discovery/confirmed_drive.h"

#include <algorithm>

#include "discovery/device_table.h"
#include "discovery/probe_device.h"

namespace llf {

bool IsSameDrive(const DriveIdentity& identity, const DeviceEntry& entry) {
  const DeviceEntry& want = identity.entry;
  if (entry.serialDescriptor != want.serialDescriptor) return false;
  if (entry.controllerCode != identity.controllerCode) return false;
  if (entry.primaryLetter != want.primaryLetter || entry.primaryHaId != want.primaryHaId ||
      entry.primaryTargetId != want.primaryTargetId || entry.driverUnit != want.driverUnit ||
      entry.driverLun != want.driverLun) {
    return false;
  }
  // The primary values are already known to be equal, so when they are zero they tell nothing
  // apart and the secondary address decides: a drive seen only at E does not match one seen only
  // at F.
  if (want.primaryLetter == 0 && want.primaryHaId == 0 && want.driverUnit == 0) {
    return entry.secondaryLetter == want.secondaryLetter &&
           entry.secondaryHaId == want.secondaryHaId &&
           entry.secondaryTargetId == want.secondaryTargetId;
  }
  return true;
}

DriveIdentity IdentityOfSelectedDrive(const Context& ctx, const DeviceEntry& fallback,
                                      uint16_t controllerCode) {
  DriveIdentity identity;
  identity.entry = ctx.discovery.deviceCount != 0 ? ctx.discovery.deviceTable[0] : fallback;
  identity.controllerCode = controllerCode;
  return identity;
}

int ProbeConfirmedDevice(Context& ctx) {
  const int found = ProbeDevice(ctx);
  if (!ctx.discovery.confirmedDrive) return found;
  const auto first = ctx.discovery.deviceTable.begin();
  const auto last = first + ctx.discovery.deviceCount;
  const auto match = std::find_if(first, last, [&](const DeviceEntry& e) {
    return IsSameDrive(*ctx.discovery.confirmedDrive, e);
  });
  if (match == last) {
    // Whatever the probe selected is not the confirmed drive: select nothing, so that no
    // later command can reach it.
    ClearDeviceTable(ctx);
    // Entry 0 is blank now, so this copies zeros over the current-device values.
    SelectDevice(ctx, 0);
    return kProbeNotFound;
  }
  // A match at index 2 turns A, B, C into C, A, B: the others keep their order and none is lost.
  std::rotate(first, match, match + 1);
  SelectDevice(ctx, 0);
  return kProbeFound;
}

bool ConfirmedDriveSelected(const Context& ctx) {
  return ctx.discovery.confirmedDrive && ctx.discovery.deviceCount != 0 &&
         IsSameDrive(*ctx.discovery.confirmedDrive, ctx.discovery.deviceTable[0]);
}

}  // namespace llf
