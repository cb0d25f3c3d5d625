#pragma once
// The platform options, taken out of the command line before start-up sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/message_catalogue.h"

namespace llf {

struct CommandLine {
  std::optional<std::string> emulate;    // --emulate FILE
  bool yes = false;                      // --yes
  std::optional<Language> language;      // --lang en|ja|zh
  bool trace = false;                    // --trace
  bool list = false;                     // --list
  bool details = false;                  // --details (with --list)
  bool noVerify = false;                 // --no-verify
  std::optional<uint32_t> verifyPoints;  // --verify-points N
  bool help = false;                     // --help
  std::optional<std::string> drive;      // --drive X
  bool json = false;                     // --json
  std::optional<std::string> log;        // --log FILE
  bool noLog = false;                    // --no-log
  std::vector<std::string> rest;         // what start-up gets, unchanged
};

// Returns false with a one-line error for a bad option: one not known, one given twice, or an
// argument left for start-up that begins with '-' (or a long dash) and is not the version
// switch. "--" ends the options; what is not an option (such as -v) stays in `rest` in its
// order. Values echoed in the error are escaped for a terminal.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error);

// The one warning line for arguments start-up will ignore (not the lone version switch),
// naming them; empty when there are none.
std::string IgnoredArgumentsWarning(const std::vector<std::string>& rest);

// An error line as shown: at most kMaxErrorLineBytes, cut on a character boundary and ended
// with "…" when longer (a world file can hold a number of half a million digits).
inline constexpr size_t kMaxErrorLineBytes = 200;
std::string CappedErrorLine(const std::string& line);

std::string UsageText();

}  // namespace llf
