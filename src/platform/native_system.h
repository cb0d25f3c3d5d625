#pragma once
// What the program takes from the system it is built for. The build links exactly one native
// platform (platform/linux or platform/win32) and that one supplies these, so the program's
// entry point and its composition root name no system.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/env_lookup.h"
#include "platform/interrupt_deferral.h"
#include "platform/log_file.h"
#include "platform/platform.h"
#include "platform/terminal_ui.h"

namespace llf {

// The process made fit to run a format for as long as it lives: the standard streams valid,
// and the requests to stop (signals, console events) taken over so that they can be held
// back while the drive is rebuilt. Start it first thing in main, before any thread starts,
// so that every thread leaves the requests to it.
class NativeProcess {
 public:
  virtual ~NativeProcess() = default;
  // Where the requests could not be taken over they act as they always do, and this
  // holds nothing back.
  virtual InterruptDeferral& interrupts() = 0;
  // The program's arguments (without its own name) and its environment in UTF-8, the core's
  // text, however the system hands them over: Windows gives main the ANSI code page, in
  // which a user's name such as 田中 in a path does not survive.
  virtual std::vector<std::string> Arguments(int argc, char** argv) const {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  virtual EnvLookup Environment() const { return ProcessEnvironment(); }
};

// Null when the process cannot be made fit (a closed standard stream that cannot be reopened
// would lend its number to the next file opened, e.g. an image).
std::unique_ptr<NativeProcess> StartNativeProcess();

struct NativeUiOptions {
  bool unattended = false;  // --yes: Format, then OK to every message box
  InterruptDeferral* interrupts = nullptr;
  std::istream* in = nullptr;  // where a terminal interface reads and writes
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;  // where the platform's diagnostic lines end up
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  TerminalTexts texts{};
};

std::unique_ptr<ClockedUi> MakeNativeUi(const NativeUiOptions& options);

struct NativePlatformOptions {
  bool trace = false;
  std::optional<std::string> drive;     // --drive
  std::ostream* errorStream = nullptr;  // where diagnostic lines go; standard error when null
  // The environment, where the system finds the user's own folders in it (Linux: the state
  // folder, where a format keeps a drive's records until it has written them back).
  EnvLookup env = ProcessEnvironment();
};

// The platform, or why this system cannot honour the options (one line, for standard error).
struct NativePlatformOutcome {
  std::unique_ptr<Platform> platform;
  std::string refusal;
};

// The real machine. Its user interface waits on the clock this system's windows need.
NativePlatformOutcome MakeNativePlatform(ClockedUi& ui, const NativePlatformOptions& options);

// Where a format's log goes by default: the user's own state folder for the program
// (Linux: $XDG_STATE_HOME/llformat, else ~/.local/state/llformat; Windows:
// %LOCALAPPDATA%\llformat); empty when the environment names none.
std::filesystem::path NativeLogFolder(const EnvLookup& env);
// A new log file named `name` in `folder` (made for the user alone where missing), or with
// "-2", "-3"... before ".log" when the name is taken; never through a link in the folder.
LogFileOutcome CreateLogFileIn(const std::filesystem::path& folder, const std::string& name);
// The log file the user named: made, or emptied when it is a regular file already; never
// through a link.
LogFileOutcome OpenNamedLogFile(const std::filesystem::path& file);

// The locale whose texts the system picks for the user (e.g. "ja_JP"); nullopt where the
// environment (LANG and its kin) decides.
std::optional<std::string> NativeUserLocale();

}  // namespace llf
