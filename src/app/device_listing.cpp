/*
 * Answers --list by probing for drives and writing them as a table or as one JSON document, and
 * also words the one-line summary of a single drive. ListDevices leads: the platform check comes
 * first, then the device probe, and once a drive is found the device table is walked by index. For
 * each entry ReadDriveFacts gathers what the row, the --details lines and the JSON object show.
 * That call moves the selection in `ctx`, so both walks end by selecting entry 0 again.
 */
#include "app/device_listing.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/drive_report.h"
#include "app/drive_facts.h"
#include "app/messages.h"
#include "common/bytes.h"
#include "common/terminal_text.h"
#include "common/text_format.h"
#include "discovery/controller_identification.h"
#include "discovery/device_table.h"
#include "discovery/platform_probe.h"
#include "discovery/probe_device.h"
#include "transport/dispatch/dispatch.h"
#include "transport/transport.h"

namespace llf {

std::string LettersText(const DeviceEntry& e) {
  std::string s;
  s.push_back(e.primaryLetter != 0 ? e.primaryLetter : '-');
  if (e.secondaryLetter != 0) s += std::string(" +") + e.secondaryLetter;
  return s;
}

std::string AspiText(const DeviceEntry& e) {
  std::string s = Format("%u/%u", e.primaryHaId, e.primaryTargetId);
  // A secondary volume counts on this transport only away from adapter 0.
  if (e.secondaryHaId != 0) s += Format(" +%u/%u", e.secondaryHaId, e.secondaryTargetId);
  return s;
}

// Both volumes sit on one driver unit, so the second differs in the logical unit alone: unit 2
// with logical units 0 and 1 gives "2/0 +2/1". A driverMultiUnit of 0 stands for no second volume.
std::string DriverUnitText(const DeviceEntry& e) {
  std::string s = Format("%u/%u", e.driverUnit, e.driverLun);
  if (e.driverMultiUnit != 0) s += Format(" +%u/%u", e.driverUnit, e.driverMultiUnit);
  return s;
}

// Pass-through drives go by letter, and so does a mode without a case of its own, such as
// kModeUnsupported.
std::string DriveNameText(int transportMode, const DeviceEntry& e) {
  switch (transportMode) {
    case kModeAspi:
      return AspiText(e);
    case kModeDriver:
      return DriverUnitText(e);
    default:
      return LettersText(e);
  }
}

namespace {

std::string CapacityText(const DriveFacts& facts, Language language) {
  // With no count there are two cells to choose from, and the flag ReadCapacityInto sets decides
  // between them.
  if (!facts.capacitySectors) return facts.capacityFailed ? "?" : "-";
  const uint64_t sectors = *facts.capacitySectors;
  return FillIn(LoadFrameworkText(language, kMsgSectors),
                {std::to_string(sectors), Format("%.1f", static_cast<double>(sectors) / 2048.0)});
}

// How many terminal columns a UTF-8 text takes: East Asian characters take two.
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // From U+2E80 on (CJK, kana, full-width forms) a character takes two columns.
    const auto second = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    // U+2E80 is E2 BA 80 in UTF-8, hence the look at the second byte: the ellipsis, E2 80 A6,
    // stays one column wide. A four-byte character counts as wide.
    const bool wide =
        length == 4 || (length == 3 && (lead >= 0xE3 || (lead == 0xE2 && second >= 0xBA)));
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

// The text followed by blanks up to `width` columns, and one more as the separator.
std::string Cell(std::string_view text, size_t width) {
  std::string cell(text);
  const size_t shown = DisplayWidth(text);
  // Text wider than its column is kept whole and still followed by one blank, so neighbours do not
  // run together. "0" in a column of 3 gets two blanks of padding and one as separator.
  cell.append((shown < width ? width - shown : 0) + 1, ' ');
  return cell;
}

// The table's column widths, wide enough for the English names and values.
constexpr size_t kColumnWidths[] = {3, 7, 14, 10, 9, 7, 14};

void PrintRow(std::ostream& out, const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    // The table has eight cells against seven widths: the capacity, last in its row, is printed as
    // it is, with no blanks after it.
    line += i < std::size(kColumnWidths) ? Cell(cells[i], kColumnWidths[i]) : cells[i];
  }
  out << line << "\n";
}

// Starts from one empty column, so "a|b" gives two and an empty text gives one. The names in the
// header message have to follow the order of the cells in PrintDeviceTable.
std::vector<std::string> SplitColumns(const std::string& text) {
  std::vector<std::string> columns(1);
  for (const char c : text) {
    if (c == '|') columns.emplace_back();
    else columns.back() += c;
  }
  return columns;
}

// The second part: disks the platform saw and does not offer, with the reason.
void ListPassedOver(Context& ctx, std::ostream& out, Language language) {
  const std::vector<PassedOverDrive> passed = ctx.platform.PassedOverDrives();
  if (passed.empty()) return;
  out << "\n" << LoadFrameworkText(language, kMsgPassedOver) << "\n";
  for (const PassedOverDrive& d : passed) out << "  " << d.device << ": " << d.reason << "\n";
  out << std::flush;
}

}  // namespace

std::string DriveSummary(Context& ctx, const DeviceEntry& entry, uint16_t controllerCode,
                         Language language, std::optional<uint64_t>* capacitySectors) {
  const std::string controller = Format("0x%04X", controllerCode);
  DriveFacts facts;
  facts.entry = entry;
  ReadCapacityInto(ctx, facts);
  // Copied after a failed read as well, so a value left in the caller's variable by an earlier
  // call is cleared.
  if (capacitySectors != nullptr) *capacitySectors = facts.capacitySectors;
  const std::string capacity = CapacityText(facts, language);
  // Each transport names the drive by what tells two drives of one model apart there.
  switch (ctx.transportChoice.mode) {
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

void PrintDeviceTable(Context& ctx, std::ostream& out, Language language, bool details) {
  PrintRow(out, SplitColumns(LoadFrameworkText(language, kMsgListHeader)));
  const uint32_t count = ctx.discovery.deviceCount;
  // Kept back until the table is complete, so that the detail lines do not break up its rows.
  std::vector<DriveReport> reports;
  for (uint32_t i = 0; i < count; ++i) {
    const DriveFacts f = ReadDriveFacts(ctx, i);
    if (details) reports.push_back(ReportOfListedDrive(f));
    const std::string unknown = "?";
    PrintRow(out, {std::to_string(i), LettersText(f.entry), SerialText(f.entry),
                   f.controller ? Format("0x%04X", *f.controller) : unknown,
                   LoadFrameworkText(language, f.supported ? kMsgYes : kMsgNo),
                   f.layout ? std::to_string(*f.layout) : unknown, f.firmware.value_or(unknown),
                   CapacityText(f, language)});
  }
  // The loop leaves the last drive selected, and code that relies on the selection would then
  // address that one. An empty table has no entry 0 to select.
  if (count != 0) SelectDevice(ctx, 0);
  // The report's first two lines of each drive, from what the table already read.
  for (const DriveReport& report : reports) {
    out << "\n";
    for (const std::string& line : ReportLines(report, language)) out << line << "\n";
  }
}

namespace {

// --list --json: one document, the drives found and the disks passed over.
int ListDevicesJson(Context& ctx, const AppSettings& settings, std::ostream& out) {
  // Both arrays exist from the start, so a run that finds nothing, or stops at the platform check,
  // still prints the two keys.
  nlohmann::ordered_json doc = {{"drives", nlohmann::ordered_json::array()},
                                {"passed_over", nlohmann::ordered_json::array()}};
  int status = kExitOk;
  if (ProbePlatform(ctx, ProbeForm::Startup) == kModeUnsupported) {
    // Goes to standard error, which keeps `out` to the JSON document alone. The document still
    // follows, with no drives in it.
    ctx.platform.StdErr("llformat: " + LoadMessage(settings.language, kMsgUnsupportedSystem) +
                        "\n");
    status = kExitFailed;
  } else if (ProbeDevice(ctx) != kProbeFound) {
    // Finding nothing is a failure just when a drive was asked for by name; otherwise the empty
    // array is the answer and the status stays kExitOk.
    if (settings.drive) {
      ctx.platform.StdErr(CappedErrorLine("llformat: " + FillIn(LoadFrameworkText(settings.language,
                                                                                  kMsgNoDriveNamed),
                                                                {TerminalSafe(*settings.drive)})) +
                          "\n");
      status = kExitFailed;
    }
  } else {
    for (uint32_t i = 0; i < ctx.discovery.deviceCount; ++i) {
      const DriveFacts facts = ReadDriveFacts(ctx, i);
      // DriveJson returns text, parsed again here so that the drive becomes an object in the array
      // and not a quoted string. ordered_json keeps the keys in their order.
      doc["drives"].push_back(nlohmann::ordered_json::parse(
          DriveJson(facts, ctx.platform.NativeAddressOf(facts.entry.primaryLetter))));
    }
    if (ctx.discovery.deviceCount != 0) SelectDevice(ctx, 0);
  }
  for (const PassedOverDrive& d : ctx.platform.PassedOverDrives()) {
    doc["passed_over"].push_back({{"device", d.node.empty() ? d.device : d.node},
                                  {"reason", d.code},
                                  {"text", d.reason},
                                  {"description", d.device}});
  }
  // An indent of -1 puts the document on one line. The error handler replaces bytes that are not
  // valid UTF-8, where the default would throw and leave no document.
  out << doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
  return status;
}

}  // namespace

int ListDevices(Context& ctx, const AppSettings& settings, std::ostream& out) {
  if (settings.json) return ListDevicesJson(ctx, settings, out);
  if (ProbePlatform(ctx, ProbeForm::Startup) == kModeUnsupported) {
    ShowCatalogueMessage(ctx, settings.language, kMsgUnsupportedSystem, kMsgCaptionError,
                         Icon::Error, false);
    return kExitFailed;
  }
  if (ProbeDevice(ctx) != kProbeFound) {
    const Language lang = settings.language;
    if (settings.drive) {
      // The value is the user's, echoed: escaped, and a line at most.
      out << CappedErrorLine(
                 FillIn(LoadFrameworkText(lang, kMsgNoDriveNamed), {TerminalSafe(*settings.drive)}))
          << std::endl;
      ListPassedOver(ctx, out, lang);
      return kExitFailed;
    }
    // No drive, and none asked for by name, is a plain result, so the status is kExitOk. The
    // passed-over list follows because it may hold the reason.
    out << LoadFrameworkText(lang, kMsgNoDriveAtAll) << std::endl;
    ListPassedOver(ctx, out, lang);
    return kExitOk;
  }
  PrintDeviceTable(ctx, out, settings.language, settings.details);
  ListPassedOver(ctx, out, settings.language);
  return kExitOk;
}

}  // namespace llf
