#include "app/device_listing.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/command_line.h"
#include "app/messages.h"
#include "common/bytes.h"
#include "common/terminal_text.h"
#include "common/text_format.h"
#include "device/controller_identification.h"
#include "device/device_table.h"
#include "device/platform_probe.h"
#include "device/probe_device.h"
#include "transport/dispatch.h"
#include "transport/transport.h"

namespace llf {

std::string SerialText(const DeviceEntry& e) {
  const size_t length = e.serialDescriptor[0];
  std::string serial;
  for (size_t i = 2; i + 1 < length && i < e.serialDescriptor.size(); i += 2) {
    const char c = static_cast<char>(e.serialDescriptor[i]);
    serial.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return serial.empty() ? "-" : serial;
}

namespace {

std::string LettersText(const DeviceEntry& e) {
  std::string s;
  s.push_back(e.primaryLetter != 0 ? e.primaryLetter : '-');
  if (e.secondaryLetter != 0) s += std::string(" +") + e.secondaryLetter;
  return s;
}

std::string StampText(std::span<const uint8_t> record) {
  const bool marker = rec::HasFirmwareStamp(record);
  return Format("%s%u.%u/%u", marker ? "CAFE " : "", record[rec::kStampMajor],
                record[rec::kStampMinor], record[rec::kStampKind]);
}

std::string CapacityText(Context& ctx, const DeviceEntry& e, Language language) {
  uint32_t last = 0;
  const int r = CurrentTransport(ctx).ReadLastLba(ctx, e, last);
  if (r == kNotCarriable) return "-";
  if (r != 0) return "?";
  const uint64_t sectors = static_cast<uint64_t>(last) + 1;
  return FillIn(LoadFrameworkText(language, kMsgSectors),
                {std::to_string(sectors), Format("%.1f", static_cast<double>(sectors) / 2048.0)});
}

// The ASPI addresses of a drive's volumes, "adapter/target", as LettersText gives letters.
std::string AspiText(const DeviceEntry& e) {
  std::string s = Format("%u/%u", e.primaryHaId, e.primaryTargetId);
  // A secondary volume counts on this transport only away from adapter 0.
  if (e.secondaryHaId != 0) s += Format(" +%u/%u", e.secondaryHaId, e.secondaryTargetId);
  return s;
}

// The driver's unit and logical units of a drive's volumes, "unit/logical unit".
std::string DriverUnitText(const DeviceEntry& e) {
  std::string s = Format("%u/%u", e.driverUnit, e.driverLun);
  if (e.driverMultiUnit != 0) s += Format(" +%u/%u", e.driverUnit, e.driverMultiUnit);
  return s;
}

// The second part: disks the platform saw and does not offer, with the reason.
void ListPassedOver(Context& ctx, std::ostream& out) {
  const std::vector<PassedOverDrive> passed = ctx.platform.PassedOverDrives();
  if (passed.empty()) return;
  out << "\nPassed over:\n";
  for (const PassedOverDrive& d : passed) out << "  " << d.device << ": " << d.reason << "\n";
  out << std::flush;
}

}  // namespace

std::string DriveSummary(Context& ctx, const DeviceEntry& entry, uint16_t controllerCode,
                         Language language) {
  const std::string controller = Format("0x%04X", controllerCode);
  const std::string capacity = CapacityText(ctx, entry, language);
  // Each transport names the drive by what tells two drives of one model apart there.
  switch (ctx.transportMode) {
    case kModeAspi:
      return FillIn(LoadFrameworkText(language, kMsgDriveLineAspi),
                    {AspiText(entry), SerialText(entry), controller, capacity});
    case kModeDriver:
      // The driver's scan keeps no serial descriptor: the unit is the drive's name.
      return FillIn(LoadFrameworkText(language, kMsgDriveLineDriver),
                    {DriverUnitText(entry), controller, capacity});
    default:
      return FillIn(LoadFrameworkText(language, kMsgDriveLineLetters),
                    {LettersText(entry), SerialText(entry), controller, capacity});
  }
}

void PrintDeviceTable(Context& ctx, std::ostream& out) {
  out << Format("%-3s %-7s %-14s %-10s %-9s %-7s %-14s %s\n", "#", "letters", "serial",
                "controller", "supported", "layout", "firmware", "capacity");
  const uint32_t count = ctx.deviceCount;
  for (uint32_t i = 0; i < count; ++i) {
    DeviceEntry entry = ctx.deviceTable[i];
    SelectDevice(ctx, i);
    // The driver scan records no serial descriptor: its unit's record names the drive.
    const bool serialKnown =
        std::any_of(entry.serialDescriptor.begin(), entry.serialDescriptor.end(),
                    [](uint8_t b) { return b != 0; });
    std::string controller = "?", supported = "no", layout = "?", stamp = "?";
    const std::span<const uint8_t> record(ctx.commandBuffer.data(), rec::kRecordSize);
    // A carried READ_INFO counts as read even when the drive refused it, so only a record
    // that names this drive's serial descriptor is shown.
    const bool read = ReadInfo(ctx, nullptr) == 0;
    if (read && !serialKnown) {
      std::copy_n(record.begin() + rec::kSerialDescriptor, entry.serialDescriptor.size(),
                  entry.serialDescriptor.begin());
    }
    if (read && std::equal(entry.serialDescriptor.begin(), entry.serialDescriptor.end(),
                           record.begin() + rec::kSerialDescriptor)) {
      const uint16_t code = ControllerCodeOf(record);
      controller = Format("0x%04X", code);
      supported = IsSupportedController(code) ? "yes" : "no";
      layout = std::to_string(record[rec::kLayout]);
      stamp = StampText(record);
    }
    out << Format("%-3u %-7s %-14s %-10s %-9s %-7s %-14s %s\n", i, LettersText(entry).c_str(),
                  SerialText(entry).c_str(), controller.c_str(), supported.c_str(),
                  layout.c_str(), stamp.c_str(),
                  CapacityText(ctx, entry, Language::English).c_str());
  }
  if (count != 0) SelectDevice(ctx, 0);
}

int ListDevices(Context& ctx, const AppSettings& settings, std::ostream& out) {
  if (ProbePlatform(ctx, ProbeForm::Startup) == kModeUnsupported) {
    ShowCatalogueMessage(ctx, settings.language, kMsgUnsupportedSystem, kMsgCaptionError,
                         Icon::Error, false);
    return kExitFailed;
  }
  if (ProbeDevice(ctx) != kProbeFound) {
    if (settings.drive) {
      // The value is the user's, echoed: escaped, and a line at most.
      out << CappedErrorLine("No drive " + TerminalSafe(*settings.drive) + " found.")
          << std::endl;
      ListPassedOver(ctx, out);
      return kExitFailed;
    }
    out << "No drive found." << std::endl;
    ListPassedOver(ctx, out);
    return kExitOk;
  }
  PrintDeviceTable(ctx, out);
  ListPassedOver(ctx, out);
  return kExitOk;
}

}  // namespace llf
