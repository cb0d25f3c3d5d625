#include "discovery/legacy_scans.h"

#include <array>
#include <span>

#include "discovery/controller_identification.h"
#include "discovery/device_table.h"
#include "transport/aspi/aspi_transport.h"
#include "transport/driver/driver_transport.h"

namespace llf {
namespace {

constexpr uint8_t kTargetsPerAdapter = 8;

}  // namespace

void ScanAspiTargets(Context& ctx, AspiTransport& aspi) {
  AdapterAccess* layer = ctx.platform.Adapters();
  const uint32_t adapters = layer != nullptr ? layer->AdapterCount() : 0;
  for (uint32_t ha = 0; ha < adapters; ++ha) {
    for (uint8_t target = 0; target < kTargetsPerAdapter; ++target) {
      std::array<uint8_t, 44> inquiry{};
      if (aspi.Inquiry(ctx, static_cast<uint8_t>(ha), target, inquiry) != 0) continue;
      // Only the maker's own identities: the alternative and the card reader are not taken.
      if (!HasMakerSignature(inquiry)) continue;
      ctx.discovery.currentHaId = static_cast<uint8_t>(ha);
      ctx.discovery.currentTargetId = target;
      const std::optional<InfoBlock> read = aspi.ReadInfo(ctx, std::nullopt);
      if (!read) continue;
      const InfoBlock& record = *read;
      if (!FirmwareAccepted(record, StampCompare::Unsigned)) continue;
      const uint8_t marker = record[rec::kVolumeMarker];
      if (marker > 1) continue;  // only 0 and 1 name a volume on this transport
      DeviceEntry* entry = RecordVolume(ctx, record);
      if (entry == nullptr) continue;
      // The controller code, so a later probe can tell the confirmed drive; the primary
      // volume's record decides it.
      if (marker == 0) {
        entry->primaryHaId = static_cast<uint8_t>(ha);
        entry->primaryTargetId = target;
        entry->controllerCode = ControllerCodeOf(record);
      } else {
        entry->secondaryHaId = static_cast<uint8_t>(ha);
        entry->secondaryTargetId = target;
        if (entry->controllerCode == 0) entry->controllerCode = ControllerCodeOf(record);
      }
    }
  }
}

void ScanDriverUnits(Context& ctx, DriverTransport& driver) {
  if (!driver.Open(ctx)) return;
  const uint32_t count = driver.CountUnits(ctx) & 0xFF;
  for (uint32_t unit = 0; unit < count; ++unit) {
    if (!ctx.discovery.driverCdbMode) continue;  // the older interface yields no drive
    std::array<uint8_t, 44> inquiry{};
    const bool hasSignature = driver.Inquiry(ctx, unit, inquiry) == 0 && HasMakerSignature(inquiry);
    // A unit without the signature gets one attempt at its record.
    std::optional<InfoBlock> attempt;
    if (!hasSignature && !(attempt = driver.ReadRecord(ctx, unit))) continue;
    // The record is read again; when that read fails, the attempt's record serves, and a
    // signed unit without one is passed over.
    std::optional<InfoBlock> read = driver.ReadRecord(ctx, unit);
    if (!read) read = attempt;
    if (!read) continue;
    const InfoBlock& record = *read;
    if (!FirmwareAccepted(record, StampCompare::Unsigned)) continue;
    if (ctx.discovery.deviceCount >= kDeviceTableSize) continue;
    DeviceEntry& e = ctx.discovery.deviceTable[ctx.discovery.deviceCount++];
    e.driverUnit = unit;
    e.driverLun = 0;
    e.driverMultiUnit = record[rec::kSecondUnit] > 1 ? 1 : 0;
    e.controllerCode = ControllerCodeOf(record);
  }
}

}  // namespace llf
