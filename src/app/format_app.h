#pragma once
// The program's start-up: version switch, the checks of system, drive and controller, then
// the confirmation dialog.
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "transport/context.h"

namespace llf {

// True when the start-up rule takes the command line as the version switch: exactly one
// argument whose first min(length, 2) characters match "-v".
bool IsVersionSwitch(const std::vector<std::string>& args);

class FormatApp {
 public:
  FormatApp(Context& ctx, const AppSettings& settings, std::string versionText);
  // Runs start-up with the arguments left after the platform options; returns the exit
  // status.
  int Run(const std::vector<std::string>& args);

 private:
  int ShowVersion();

  Context& ctx_;
  AppSettings settings_;
  std::string versionText_;
};

}  // namespace llf
