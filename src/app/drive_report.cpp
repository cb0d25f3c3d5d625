/*
 * Turns what is known of a drive, and of a format done on it, into lines of text in the user's
 * language. ReportOfListedDrive and ReportOfFormat build a DriveReport from results already
 * gathered, both starting from ReportOfDrive; ReportLines then words it, with VolumesText and
 * VerifiedText for the format's part. Optional fields steer the wording: one left unset gives a
 * text for "unknown" or no line at all. VerificationFailureLine stands apart and words a
 * VerifyOutcome directly.
 */
#include "app/drive_report.h"

#include <chrono>

#include "app/device_listing.h"
#include "common/controller_record.h"
#include "common/text_format.h"

namespace llf {
namespace {

// The n-th of the names a catalogue message holds, separated by "|".
std::string NameAt(Language language, int id, size_t n) {
  // n counts from 0: in "a|b|c", n = 1 skips one bar and takes "b". An n past the last name gives
  // an empty string.
  const std::string names = LoadFrameworkText(language, id);
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t bar = names.find('|', start);
    if (bar == std::string::npos) return {};
    start = bar + 1;
  }
  // For the last name find returns npos, and npos - start is still at least as long as what
  // remains, so substr runs to the end of the text.
  return names.substr(start, names.find('|', start) - start);
}

// 2048 sectors of 512 bytes make one MiB: 1000000 sectors give "488.3".
std::string Mib(uint64_t sectors) { return Format("%.1f", static_cast<double>(sectors) / 2048.0); }

// "7.8 GiB" or "488.3 MiB".
std::string Size(uint64_t sectors) {
  const double mib = static_cast<double>(sectors) / 2048.0;
  return mib >= 1024.0 ? Format("%.1f GiB", mib / 1024.0) : Format("%.1f MiB", mib);
}

// The results are positions in the catalogue's name lists, kMsgReportReadBackNames and
// kMsgStructureNames alike, so both lists must keep this order in each language.
size_t StructureIndex(StructurePart part) {
  switch (part) {
    case StructurePart::PartitionTable:
      return 0;
    case StructurePart::BootRecord:
      return 1;
    case StructurePart::Fat:
      return 2;
    case StructurePart::Root:
      return 3;
    case StructurePart::FloppyBoot:
      return 4;
  }
  return 0;
}

// The names of the structures in `parts` and not in `leftOut`, in the report's order.
std::string PartNames(const VerifiedParts& parts, const VerifiedParts& leftOut, Language language) {
  // An empty result tells the callers that no part qualified; they choose their own wording for
  // that.
  std::string text;
  for (const StructurePart part : kStructureParts) {
    if (!parts[part] || leftOut[part]) continue;
    if (!text.empty()) text += ", ";
    text += NameAt(language, kMsgReportReadBackNames, StructureIndex(part));
  }
  return text;
}

std::string ReadBackText(const VerifiedParts& parts, Language language) {
  const std::string text = PartNames(parts, {}, language);
  // A format that wrote no volume (a type switch, a background controller) has none.
  return text.empty() ? LoadFrameworkText(language, kMsgReportNoVolumes) : text;
}

std::string VolumesText(const DriveReport& report, Language language) {
  if (report.volumes.empty()) return LoadFrameworkText(language, kMsgReportNoVolumes);
  std::string text;
  for (const ReportedVolume& v : report.volumes) {
    if (!text.empty()) text += ", ";
    // The kind's value serves as the index into kMsgReportVolumeKinds, so a new ReportedVolumeKind
    // needs its name at the same place in that list.
    text += FillIn(LoadFrameworkText(language, kMsgReportVolumeItem),
                   {NameAt(language, kMsgReportVolumeKinds, static_cast<size_t>(v.kind)),
                    Format("FAT%d", v.fatType), std::to_string(v.sectors),
                    std::to_string(v.firstSector)});
    if (v.kind == ReportedVolumeKind::Secure) {
      text += ' ';
      text += LoadFrameworkText(language, kMsgReportSecureNotRead);
    }
  }
  return text;
}

std::string VerifiedText(const DriveReport& report, Language language) {
  if (!report.verification) return LoadFrameworkText(language, kMsgReportNotVerified);
  const VerifyOutcome& v = *report.verification;
  // Decided before parts and counts are looked at: a drive that was not found again gets one
  // sentence and no numbers.
  if (v.verdict == VerifyVerdict::DriveNotFound) {
    return LoadFrameworkText(language, kMsgReportDriveNotFoundAgain);
  }
  // If partition table, boot record and FAT were checked and the FAT is in notAsWritten, the line
  // names the first two as verified and the FAT apart. With nothing in notAsWritten the plain
  // sentence at the end is used.
  const std::string notAsWritten = PartNames(v.notAsWritten, {}, language);
  if (!notAsWritten.empty()) {
    // Only what read back as written counts as verified; the rest is named apart.
    std::string asWritten = PartNames(v.parts, v.notAsWritten, language);
    if (asWritten.empty()) asWritten = LoadFrameworkText(language, kMsgReportNoneAsWritten);
    return FillIn(LoadFrameworkText(language, kMsgReportVerifiedNotAsWritten),
                  {asWritten, std::to_string(v.good), std::to_string(v.points), notAsWritten});
  }
  return FillIn(LoadFrameworkText(language, kMsgReportVerified),
                {ReadBackText(v.parts, language), std::to_string(v.good),
                 std::to_string(v.points)});
}

}  // namespace

namespace {

DriveReport ReportOfDrive(int transportMode, const DeviceEntry& drive) {
  DriveReport report;
  report.drive = DriveNameText(transportMode, drive);
  const std::string serial = SerialText(drive);
  // The "-" of SerialText is not stored, so ReportLines can put its own word for unknown there.
  if (serial != "-") report.serial = serial;
  return report;
}

}  // namespace

// Leaves isFormat alone, so ReportLines ends after the drive and flash lines.
DriveReport ReportOfListedDrive(const DriveFacts& facts) {
  DriveReport report = ReportOfDrive(facts.transportMode, facts.entry);
  report.controllerCode = facts.controller;
  report.firmware = facts.firmware;
  report.flashSectors = facts.capacitySectors;
  return report;
}

DriveReport ReportOfFormat(const Context& ctx, const DeviceEntry& drive, const FormatRecord& record,
                           std::chrono::milliseconds elapsed) {
  DriveReport report = ReportOfDrive(ctx.transportChoice.mode, drive);
  // The engine takes the code straight from the record it read.
  if (record.recordRead) {
    report.controllerCode = record.controllerCode;
    report.firmware = StampText(record.record);
  }
  // Zero stands for a capacity that is not known, and the flash line then says so.
  if (record.capacity != 0) report.flashSectors = record.capacity;
  report.isFormat = true;
  if (record.markingRan) report.badBlocks = record.marking;
  // A code is kept just for a command that was sent and did not succeed; a step skipped or
  // confirmed leaves the field unset and adds no line. The area block below follows the same rule,
  // with 0 as success.
  if (record.preformatSent && !record.preformatResult.Ok()) {
    report.preformatUnconfirmed = record.preformatResult.Code();
  }
  if (record.areaBlockSent && record.areaBlockResult != 0) {
    report.areaBlockUnconfirmed = record.areaBlockResult;
  }
  for (const WrittenVolume& v : record.volumes.volumes) {
    ReportedVolume out;
    // Secure is tested first, so a secure volume is reported as such even when it is marked
    // primary; the others are split by `primary`.
    out.kind = v.kind == VolumeKind::Secure ? ReportedVolumeKind::Secure
               : v.primary                  ? ReportedVolumeKind::Primary
                                            : ReportedVolumeKind::Second;
    if (v.kind == VolumeKind::Floppy) {
      // A floppy volume is reported with a fixed size, FAT12 on 2880 sectors (1440 KiB), without
      // looking at its plan; firstSector keeps its default.
      out.fatType = 12;
      out.sectors = 2880;
    } else {
      out.fatType = v.plan.fatType;
      out.sectors = v.plan.partitionSectors;
      out.firstSector = v.plan.start;
    }
    report.volumes.push_back(out);
  }
  // Left unset when no verification ran, which is what VerifiedText tests first.
  if (record.verified) report.verification = record.verification;
  report.elapsed = elapsed;
  return report;
}

std::vector<std::string> ReportLines(const DriveReport& report, Language language) {
  const std::string unknown = LoadFrameworkText(language, kMsgReportUnknown);
  std::vector<std::string> lines;
  lines.push_back(
      FillIn(LoadFrameworkText(language, kMsgReportDrive),
             {report.drive, report.serial.value_or(unknown),
              report.controllerCode ? Format("0x%04X", *report.controllerCode) : unknown,
              report.firmware.value_or(unknown)}));
  // Built ahead because it is part of the flash line whether or not the capacity is known. A
  // listed drive carries no marking result and gets the unknown text.
  const std::string badBlocks = report.badBlocks
                                    ? FillIn(LoadFrameworkText(language, kMsgReportBadBlocksMarked),
                                             {std::to_string(report.badBlocks->foundBad),
                                              std::to_string(report.badBlocks->newlyMarked),
                                              std::to_string(report.badBlocks->spares)})
                                    : LoadFrameworkText(language, kMsgReportBadBlocksUnknown);
  lines.push_back(
      report.flashSectors
          ? FillIn(LoadFrameworkText(language, kMsgReportFlash),
                   {std::to_string(*report.flashSectors), Mib(*report.flashSectors), badBlocks})
          : FillIn(LoadFrameworkText(language, kMsgReportFlashUnknown), {badBlocks}));
  if (!report.isFormat) return lines;
  if (report.preformatUnconfirmed) {
    lines.push_back(FillIn(LoadFrameworkText(language, kMsgReportPreformat),
                           {std::to_string(*report.preformatUnconfirmed)}));
  }
  if (report.areaBlockUnconfirmed) {
    lines.push_back(FillIn(LoadFrameworkText(language, kMsgReportAreaBlock),
                           {std::to_string(*report.areaBlockUnconfirmed)}));
  }
  lines.push_back(
      FillIn(LoadFrameworkText(language, kMsgReportVolumes), {VolumesText(report, language)}));
  lines.push_back(VerifiedText(report, language));
  // Cut to whole seconds, not rounded: 125900 ms become 125, passed on as 2 minutes and 5 seconds.
  const auto seconds = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(report.elapsed).count());
  lines.push_back(FillIn(LoadFrameworkText(language, kMsgReportTime),
                         {std::to_string(seconds / 60), std::to_string(seconds % 60)}));
  return lines;
}

// A good verdict gives an empty string, so the text alone tells a caller whether there is a
// failure to show. For the others the verdict picks both the message and the fields of the outcome
// that fill it.
std::string VerificationFailureLine(const VerifyOutcome& v, Language language) {
  switch (v.verdict) {
    case VerifyVerdict::Good:
      return {};
    case VerifyVerdict::DriveNotFound:
      return LoadFrameworkText(language, kMsgVerifyDriveNotFound);
    case VerifyVerdict::PointsOverwritten:
      // A holdsSectors of 0 means that size was not established, so the word for unknown takes its
      // place instead of "0.0 MiB".
      return FillIn(LoadFrameworkText(language, kMsgVerifyOverwritten),
                    {std::to_string(v.overwritten), std::to_string(v.points),
                     v.holdsSectors != 0 ? Size(v.holdsSectors)
                                         : LoadFrameworkText(language, kMsgReportUnknown),
                     Size(v.reportsSectors)});
    case VerifyVerdict::StructureUnreadable:
    case VerifyVerdict::StructureChanged:
      // The two verdicts share one list of values and differ in the sentence alone, so both
      // messages need their placeholders in the same order. In kMsgVolumeNames the primary
      // volume's name has to come first.
      return FillIn(LoadFrameworkText(language, v.verdict == VerifyVerdict::StructureChanged
                                                    ? kMsgVerifyStructureChanged
                                                    : kMsgVerifyStructureUnreadable),
                    {NameAt(language, kMsgStructureNames, StructureIndex(v.failedPart)),
                     std::to_string(v.failedSector),
                     NameAt(language, kMsgVolumeNames, v.failedOnPrimary ? 0 : 1)});
    case VerifyVerdict::PointsChanged:
    case VerifyVerdict::PointsUnreadable:
      // Here the first value changes with the verdict as well: `changed` for points that read back
      // differently, `unreadable` for those that could not be read.
      return FillIn(LoadFrameworkText(language, v.verdict == VerifyVerdict::PointsChanged
                                                    ? kMsgVerifyPointsChanged
                                                    : kMsgVerifyPointsUnreadable),
                    {std::to_string(v.verdict == VerifyVerdict::PointsChanged ? v.changed
                                                                              : v.unreadable),
                     std::to_string(v.points), std::to_string(v.firstBadPoint)});
  }
  return {};
}

}  // namespace llf
