#pragma once
#include <optional>
#include <string>

#include "app/message_catalogue.h"

namespace llf {

// What the command line and the environment decide for one run of the application shell.
struct AppSettings {
  Language language = Language::English;
  // Caption of the version box and of the re-plug prompt.
  std::string appTitle = "llformat";
  // --yes: nobody is there to read the confirmation, so it must never guess the drive.
  bool unattended = false;
  // --drive X: the platform shows only that drive.
  std::optional<std::string> drive;
  // --json: standard output carries JSON alone (the list document, or the format's events).
  bool json = false;
  // --list --details: each drive's first two report lines under the table.
  bool details = false;
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace llf
