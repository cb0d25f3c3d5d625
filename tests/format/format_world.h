#pragma once
// Whole formats on emulated worlds: a small drive that formats, worlds built from it by a few
// changed keys, one unattended run with what the drives kept afterwards, and the lines the
// user sees for each result.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emu/clock.h"
#include "emu/controller_state.h"
#include "emu/flash_model.h"
#include "support/world_runner.h"

namespace llf::test {

// The result messages as standard output shows them ("<caption>: <text>").
inline const std::string kOkLine = "Information: Formatting has completed successfully.";
inline const std::string kFailedLine = "Error: Format FAILED!!!";
inline const std::string kUnsupportedModeLine = "Error: This program doesn't support this mode.";
inline const std::string kNotSupportedLine = "Error: Device not support.";
inline const std::string kCorruptedLine =
    "Information: Device info block is corrupted, please return via RMA.";
inline const std::string kUnsupportedIcResultLine = "Error: Preformat not supports this IC!";
inline const std::string kNotFoundLine = "Error: USB Flash Drive not found!";
inline const std::string kReplugLine =
    "llformat: Please unplug the USB flash drive and plug again, and click 'OK' to continue "
    "when USB flash drive is ready.";

// The commands of start-up, of the confirmation's capacity read, of the Format command's
// probe and of the worker's identification: everything a drive receives before the
// engine's first command.
inline constexpr size_t kCommandsBeforeEngine = 11;

// A supported drive that formats: controller 0x2153 revision 1, layout 3, a firmware stamp
// that keeps the format type, 100,000 sectors (a FAT16 volume), its image "p.img".
nlohmann::json BaseDrive();
// The world with `drive` (BaseDrive() with `patch` merged in; a null value removes a key) as
// drive 0, the command log in "commands.jsonl", and `top` merged into the top level.
std::string World(const nlohmann::json& patch,
                  const nlohmann::json& top = nlohmann::json::object());

// What one drive kept of the run.
struct DriveKept {
  emu::Receipts receipts;
  std::vector<uint8_t> startStops;
  std::map<emu::FlashAddress, emu::FlashPage> flashWritten;
  bool secureOpen = false;
};

struct FormatRun {
  WorldRun run;
  std::vector<DriveKept> drives;
  std::vector<emu::SleepRecord> sleeps;
  std::vector<std::string> terminated;

  // The result message's first line: the last line of standard output that begins with a
  // message box's caption (the message may go on, and a "Log: <path>" line end it).
  std::string ResultLine() const;
  // The line after it: what verification found, when it failed.
  std::string VerdictLine() const;
  // The line naming the format's log, and the log's path and text; empty without one.
  std::string LogLine() const;
  std::string LogPath() const;
  std::string LogText() const;
  // The progress window ran: the window thread (the first) polled at its 50 ms. Without a
  // terminal the window draws no line of its own; the phases have theirs.
  bool ProgressShown() const;
  // Command kinds the engine sent (after kCommandsBeforeEngine), in order.
  std::vector<std::string> EngineKinds() const;
  // Every log line of drive `drive` in order: a command kind, or "control:<name>" for a
  // volume-control request, or "event:<name>".
  std::vector<std::string> Sequence(int drive = 0) const;
  // Log lines (JSON) of one command kind on drive `drive`, in order.
  std::vector<nlohmann::json> Lines(const std::string& kind, int drive = 0) const;
  // The CDB text of the n-th (from 0) command of a kind.
  std::string Cdb(const std::string& kind, size_t n = 0) const;
  size_t Count(const std::string& kind, int drive = 0) const;
};

struct FormatOptions {
  std::map<std::string, std::string> env{};
  std::vector<std::string> args{"--yes"};
  std::string input{};  // standard input, for runs that answer the dialog themselves
};

// Unattended without verification: for tests of the engine's own command order, which
// verification's commands would only follow.
inline FormatOptions NoVerify() {
  FormatOptions options;
  options.args = {"--yes", "--no-verify"};
  return options;
}

// Runs the program on the runner's world, answering the confirmation with Format.
FormatRun RunFormat(const WorldRunner& runner, const FormatOptions& options = {});

// A volume image with a partition table holding one FAT volume that fsck.fat -n accepts,
// whose boot sector (minfo) gives the partition's size and start, and whose root mdir
// reads; `fatType` "FAT12   ", "FAT16   " or "FAT32   " as minfo shows the disk type.
::testing::AssertionResult PartitionedFat(const std::string& image, const std::string& fatType);
// A floppy image: a FAT12 file system from sector 0 of exactly `sectors` sectors.
::testing::AssertionResult BareFat(const std::string& image, uint64_t sectors);
// An image nothing was written to: no partition table, all zero.
::testing::AssertionResult Untouched(const std::string& image);

// Bytes as the log writes them: "06 35 07 ...".
std::string HexBytes(const std::vector<uint8_t>& bytes);

// True when the bytes of `needle` occur anywhere in `haystack`.
bool HasText(const std::string& haystack, const std::string& needle);

}  // namespace llf::test
