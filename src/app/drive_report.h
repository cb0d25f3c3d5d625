#pragma once
// The drive's report: a few lines that end every format (also a failed one, as far as it
// got), from what the engine already read or wrote, and the line that says what
// verification found. A plain struct with named fields, so that other outputs can carry it;
// ReportLines renders it as text in the user's language.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/drive_facts.h"
#include "app/message_catalogue.h"
#include "engine/preformat.h"
#include "engine/verification.h"
#include "transport/context.h"

namespace llf {

enum class ReportedVolumeKind : uint8_t { Primary, Second, Secure };

struct ReportedVolume {
  ReportedVolumeKind kind = ReportedVolumeKind::Primary;
  int fatType = 0;           // 12, 16 or 32 (the floppy image is FAT12)
  uint64_t sectors = 0;      // the partition's, or the floppy image's
  uint64_t firstSector = 0;  // on the volume's own address
};

struct DriveReport {
  // Drive line. Empty or unset: not known on this transport.
  std::string drive;  // letters, adapter/target or unit/logical unit
  std::optional<std::string> serial;
  std::optional<uint16_t> controllerCode;
  std::optional<std::string> firmware;  // "CAFE 1.6/9"
  // Flash line.
  std::optional<uint64_t> flashSectors;
  // What the bad-block walk met, when it ran (only one controller and flash need it).
  std::optional<MarkingCounts> badBlocks;
  // Only a format has the lines below.
  bool isFormat = false;
  // The preformat phase's own result when the drive did not confirm it (the sequence goes on
  // regardless); unset when it did, or when the phase was not reached.
  std::optional<int> preformatUnconfirmed;
  // The same for the secure volume's area block, whose write the sequence sets aside too.
  std::optional<int> areaBlockUnconfirmed;
  std::vector<ReportedVolume> volumes;
  // Verification: unset when it did not run.
  std::optional<VerifyOutcome> verification;
  std::chrono::milliseconds elapsed{};
};

// The report of a format of the confirmed drive.
DriveReport ReportOfFormat(const Context& ctx, const DeviceEntry& drive, const FormatRecord& record,
                           std::chrono::milliseconds elapsed);
// The first two lines' fields of a drive --list found, from what the table read of it.
DriveReport ReportOfListedDrive(const DriveFacts& facts);

// The report as lines: drive, flash, and for a format the preformat and area block lines
// (when unconfirmed),
// volumes, verified and time.
std::vector<std::string> ReportLines(const DriveReport& report, Language language);

// The line that says what verification found, for a verification that did not pass.
std::string VerificationFailureLine(const VerifyOutcome& outcome, Language language);

}  // namespace llf
