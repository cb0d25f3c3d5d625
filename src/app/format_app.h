#pragma once
// The program's start-up: version switch, the checks of system, drive and controller, then
// the confirmation dialog.
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/run_recorder.h"
#include "transport/context.h"

namespace llf {

// True when the start-up rule takes the command line as the version switch: exactly one
// argument whose first min(length, 2) characters match "-v".
bool IsVersionSwitch(const std::vector<std::string>& args);

class FormatApp {
 public:
  // `recorder`: the run's JSON events and log, where the run keeps them.
  FormatApp(Context& ctx, const AppSettings& settings, std::string versionText,
            RunRecorder* recorder = nullptr);
  // Runs start-up with the arguments left after the platform options; returns the exit
  // status.
  int Run(const std::vector<std::string>& args);

 private:
  int ShowVersion();
  // Unattended, with several supported drives and none named: says so with the table.
  void RefuseUnnamedDrive(Language lang);
  // Another run holds the drive, or it could not be reserved.
  void ShowClaimRefusal(const ClaimOutcome& claim, Language lang);

  Context& ctx_;
  AppSettings settings_;
  std::string versionText_;
  RunRecorder* recorder_;
};

}  // namespace llf
