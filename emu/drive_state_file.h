#pragma once
// What a drive keeps between runs, as its controller keeps it in flash: the records and the
// info block, the area table and secure status, the flash pages the host wrote (bad-block marks
// among them), each area's capacity, the secure password and PIN as salted digests, and where
// the controller stood (a re-plug pending, the secure area open, the mode switched, a unit
// stopped). The file is replaced whole after every command that changes any of it: a run
// killed at any point leaves the state of the last command the drive completed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "emu/controller_record.h"
#include "emu/drive_records.h"
#include "emu/flash_model.h"
#include "emu/secret_digest.h"

namespace llf::emu {

struct KeptArea {
  uint64_t capacity = 0;
  bool stopped = false;
  ControllerRecord record{};
};

struct KeptDrive {
  std::string serial;  // the world's, so that a state is never taken for another drive's
  std::optional<KeptArea> primary, secondary, secure;
  RdRecord rd{};
  InfoBlock info{};
  AreaTable areaTable{};
  std::array<uint8_t, 16> secureStatus{};
  std::map<FlashAddress, FlashPage> flashPages;
  bool replugPending = false;
  bool secureOpen = false;
  bool modeSwitched = false;
  std::optional<SecretDigest> password, pin;
};

// The state as JSON text, and back. Reading refuses anything but what writing makes, with
// one line saying what is wrong (never the file's bytes).
std::string FormatDriveState(const KeptDrive& drive);
bool ParseDriveState(const std::string& text, KeptDrive& drive, std::string& error);

inline constexpr size_t kMaxStateFileBytes = size_t{64} * 1024 * 1024;

enum class StateRead { Read, Missing, Failed };
// A regular file of at most kMaxStateFileBytes; Missing when there is none.
StateRead ReadDriveStateFile(const std::filesystem::path& path, KeptDrive& drive,
                             std::string& error);
// Written beside `path` under a name of its own (owner-only access), then renamed over it.
bool WriteDriveStateFile(const std::filesystem::path& path, const KeptDrive& drive,
                         std::string& error);

}  // namespace llf::emu
