#pragma once
// Evaluates a udev rules file the way udevd does for one device event, for the few keys our
// rule uses: enough to show which sample devices it matches without a kernel or a running
// udevd. A key or operator it does not know is an error, never silently taken as a match.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace llf::test {

// One device of the chain from the event's device up to the root, as sysfs shows it.
struct UdevDevice {
  std::string kernel;                             // sysfs name: "sdb", "6:0:0:0", "1-1"
  std::string subsystem;                          // "block", "scsi", "usb"...
  std::map<std::string, std::string> attributes;  // as read, the trailing newline removed
};

struct UdevEvent {
  std::string action = "add";
  std::string devpath;                     // of chain[0], below /sys
  std::map<std::string, std::string> env;  // the uevent's properties (DEVTYPE...)
  std::vector<UdevDevice> chain;           // chain[0] is the device itself
  std::filesystem::path sysfs;             // what %S stands for
};

struct UdevOutcome {
  std::optional<std::string> group;
  std::optional<std::string> mode;
  std::vector<std::string> programs;  // every PROGRAM run, after substitution
};

// Parses `rules` and applies it to `event`. Returns nothing and sets `error` on a rule it
// cannot evaluate.
std::optional<UdevOutcome> ApplyUdevRules(const std::string& rules, const UdevEvent& event,
                                          std::string& error);

}  // namespace llf::test
