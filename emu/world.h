#pragma once
// A world: the emulated machine (system version, ASPI layer, drive letters, processes, clock)
// and its virtual drives, as read from a JSON world file. docs/emulator.md describes every key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/clock.h"
#include "emu/command_kind.h"
#include "emu/scsi.h"

namespace llf::emu {

// What the drive says it is in its INQUIRY data.
enum class Identity { Kdrx1234, Kdrx, Ffap1234, Reader, Other };

// Late: the command runs as usual, and on ASPI its completion comes `lateMs` later.
// Signal: the command runs as usual; once its state and log line are written, the process
// that runs the drive gets `signal`, as a user's kill or Ctrl-C would send it.
enum class FaultType { Status, NotCarried, NoAnswer, Unplug, Late, Signal };

// The signals a fault can send, by their POSIX numbers.
inline constexpr int kSignalHangUp = 1;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalKill = 9;
inline constexpr int kSignalTerminate = 15;

struct FaultConfig {
  CommandKind command = CommandKind::UNKNOWN;
  uint32_t nth = 1;  // counted from 1 over the whole run, per drive and kind
  FaultType type = FaultType::Status;
  uint8_t status = kStatusCheckCondition;
  Sense sense{};
  uint32_t error = 0;   // NotCarried: the error code of the failed call (0 = the default)
  uint32_t lateMs = 0;  // Late
  int signal = 0;       // Signal
};

struct FirmwareConfig {
  bool stamp = true;  // bytes 450-451 = CA FE
  uint8_t major = 1;
  uint8_t minor = 7;
  uint8_t kind = 9;
};

// Raw record byte overrides, by offset, in file order.
using RecordOverrides = std::vector<std::pair<uint16_t, uint8_t>>;

// A flash block by zone (the chip byte of the page commands) and physical block number.
struct FlashBlockRef {
  uint8_t zone = 0;
  uint16_t block = 0;
  bool operator<(const FlashBlockRef& o) const {
    return zone != o.zone ? zone < o.zone : block < o.block;
  }
  bool operator==(const FlashBlockRef&) const = default;
};

// The drive's raw flash as far as the world describes it; every other page reads erased.
struct FlashConfig {
  std::vector<uint16_t> infoBlocks;  // zone 0 blocks holding the card header and info block
  std::vector<std::pair<FlashBlockRef, uint16_t>> mapped;  // block and its logical address
  std::vector<FlashBlockRef> bad;
};

struct DriveConfig {
  char letter = 0;           // 0: the primary volume has no letter
  char secondaryLetter = 0;  // 0: no secondary volume
  Identity identity = Identity::Kdrx1234;
  uint16_t controller = 0x2153;
  uint16_t revision = 0x0001;
  uint8_t layout = 3;
  std::string serial;
  FirmwareConfig firmware;
  uint64_t capacity = 1'000'000;
  uint64_t secondaryCapacity = 2880;
  std::filesystem::path image;           // empty: sectors kept in memory
  std::filesystem::path secondaryImage;  // empty: sectors kept in memory
  std::filesystem::path state;           // what the controller keeps between runs; empty: not kept
  RecordOverrides record;
  RecordOverrides secondaryRecord;
  std::optional<uint64_t> capacityBefore;  // what READ CAPACITY says before a PREFORMAT
  RecordOverrides rd;                      // the "RD" record
  RecordOverrides info;                    // the info block
  std::array<uint8_t, 4> flashId = {0xEC, 0xF1, 0x00, 0x15};
  uint8_t statusPoll = 0x00;
  FlashConfig flash;
  RecordOverrides areaTable;  // offsets 0-64
  std::array<uint8_t, 16> secureStatus = {0, 0, 0, 0, 0x53, 0x56, 0x01, 0x00};
  uint64_t secureCapacity = 0;  // 0: as large as the primary volume
  std::filesystem::path secureImage;
  std::string securePassword;  // empty: the first password the drive receives
  std::optional<bool> replug;  // default: layouts 4, 7 and 8 need one after a PREFORMAT
  std::vector<FaultConfig> faults;
  // The primary volume's medium as only reading back shows it: a counterfeit flash that
  // stores sector x at x mod realSectors, a cache lost unless flushed, sectors that cannot be
  // read (MEDIUM ERROR 03/11/00), sectors that read back with one bit flipped.
  std::optional<uint64_t> realSectors;
  bool volatileCache = false;
  std::set<uint64_t> unreadableSectors;
  std::set<uint64_t> changedSectors;
  // ASPI address of each volume, and the private driver's unit of the drive (its secondary
  // volume is logical unit 1 there; `secondaryUnit` also shows it as a unit of its own).
  uint8_t ha = 0;
  uint8_t target = 0;
  uint8_t secondaryHa = 1;
  uint8_t secondaryTarget = 0;
  uint32_t unit = 0;
  std::optional<uint32_t> secondaryUnit;
  std::string pointer;  // where the drive stands in the world file, for later messages
};

// A letter's own settings: for a drive's letter they override the defaults; any other letter
// is a volume that is not one of our drives (a fixed disk, a CD-ROM...).
struct LetterConfig {
  char letter = 0;
  std::optional<uint32_t> driveType;
  // Explicit MountedDevices value: a device path, or none at all when `noPath`.
  std::optional<std::string> path;
  bool noPath = false;
  uint32_t openFailures = 0;  // the first n opens fail
  int32_t lockFailures = 0;   // the first n lock requests fail; -1: every one
};

// A volume's largest sector count (128 PiB): its byte size stays far inside a file offset.
inline constexpr uint64_t kMaxCapacitySectors = uint64_t{1} << 48;
inline constexpr int64_t kDefaultStartTime = 1136073600;  // 2006-01-01T00:00:00Z

struct WorldConfig {
  std::string source;  // the file name, for messages
  uint32_t versionWord = 0;
  bool aspi = false;
  std::vector<std::string> aspiExports = {"GetASPI32SupportInfo", "SendASPI32Command"};
  uint8_t aspiAdapters = 1;
  uint8_t aspiStatus = 1;       // the status GetASPI32SupportInfo reports
  uint8_t haInquiryStatus = 1;  // the status of every host adapter inquiry
  enum class Driver { None, First, Second, Both } driver = Driver::None;
  bool driverNewInterface = true;
  ClockMode clock = ClockMode::Virtual;
  int64_t startTime = kDefaultStartTime;
  std::filesystem::path log;  // empty: in memory only
  bool mountedDevices = true;
  std::vector<std::string> processes;
  std::vector<LetterConfig> letters;
  std::vector<DriveConfig> drives;
};

// Parse a world from JSON text. Relative paths are taken from `baseDir`. On failure returns
// false and sets `error` to one line naming `sourceName`, the place and the fault, with
// control characters escaped.
bool ParseWorld(const std::string& text, const std::filesystem::path& baseDir,
                const std::string& sourceName, WorldConfig& world, std::string& error);
// Read and parse a world file: a regular file of at most kMaxWorldFileBytes, whose log and
// images must not be the file itself.
inline constexpr size_t kMaxWorldFileBytes = size_t{1024} * 1024;  // 1 MiB
bool LoadWorldFile(const std::string& path, WorldConfig& world, std::string& error);

// The GetVersion word of a named system ("95", "98", "me", "nt4", "2000", "xp", "vista",
// "7", "10"); nullopt for any other name.
std::optional<uint32_t> VersionWordOf(const std::string& os);

}  // namespace llf::emu
