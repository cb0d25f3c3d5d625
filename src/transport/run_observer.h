#pragma once
// What a run tells whoever watches it besides the user interface: the phase a format is in,
// each command sent, each trace line and each message shown. The application shell turns
// these into the JSON events, the format's log and the terminal's progress line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace llf {

// The named phases of a format, in the order the engine runs them (a phase that does not
// apply to the drive is skipped). Their names and texts are the application's table.
enum class FormatPhase {
  ReadRecords,     // the controller record, the info block and the area table are read
  Capacity,        // the capacity and the bad-block plan
  Preformat,       // the controller rebuilds its flash
  BadBlocks,       // spare blocks are assigned
  RestoreRecords,  // the info block and the area table go back
  Replug,          // the drive is plugged in again
  Volumes,         // the partition table and the volumes are written
  Restart,         // the unit is restarted
  FinalWait,       // the controller finishes its preformat in the background
  Verification,    // what was written is read back
};

// One command as it went to a drive: its name as the command log names it, where it went
// (a letter, adapter/target or unit/logical unit) and how it ended.
struct CommandNote {
  std::string name;
  std::string address;
  std::string outcome;  // "ok", "status 2, sense key 3", "not carried (error 31)"...
  bool ok = false;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // `bound`: what the phase takes at most, where that is known.
  virtual void OnPhase(FormatPhase phase, std::optional<std::chrono::milliseconds> bound) = 0;
  virtual void OnCommand(const CommandNote& note) = 0;
  virtual void OnTrace(const std::string& line) = 0;
  // `id`: the catalogue id of the message's main text.
  virtual void OnMessage(int id, const std::string& caption, const std::string& text) = 0;
};

}  // namespace llf
