#pragma once
// The platform options, taken out of the command line before start-up sees it.
#include <optional>
#include <string>
#include <vector>

#include "app/message_catalogue.h"

namespace llf {

struct CommandLine {
  std::optional<std::string> emulate;  // --emulate FILE
  bool yes = false;                    // --yes
  std::optional<Language> language;    // --lang en|ja|zh
  bool trace = false;                  // --trace
  bool list = false;                   // --list
  bool help = false;                   // --help
  std::optional<std::string> drive;    // --drive X
  std::vector<std::string> rest;       // what start-up gets, unchanged
};

// Returns false with a one-line error for a bad platform option. "--" ends the options;
// arguments that are not platform options (such as -v) stay in `rest` in their order.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                      std::string& error);

std::string UsageText();

}  // namespace llf
