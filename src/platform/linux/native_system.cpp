// The native system of a Linux build: signals deferred, a terminal interface, the platform
// of sysfs and SG_IO.
#include "platform/native_system.h"

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform/linux/signal_deferral.h"

namespace llf {
namespace {

// The user's own state folder for the program (XDG: $XDG_STATE_HOME, else ~/.local/state);
// empty when the environment names neither as an absolute path.
std::filesystem::path UserStateFolder(const EnvLookup& env) {
  if (const std::optional<std::string> state = env("XDG_STATE_HOME");
      state && !state->empty() && (*state)[0] == '/') {
    return std::filesystem::path(*state) / "llformat";
  }
  if (const std::optional<std::string> home = env("HOME");
      home && !home->empty() && (*home)[0] == '/') {
    return std::filesystem::path(*home) / ".local" / "state" / "llformat";
  }
  return {};
}

class LinuxProcess final : public NativeProcess {
 public:
  InterruptDeferral& interrupts() override { return signals_; }

 private:
  SignalDeferral signals_;
};

}  // namespace

std::unique_ptr<NativeProcess> StartNativeProcess() {
  // Before anything is opened: a closed standard stream must not lend its number to a file
  // (the trace would then be written into an image).
  if (!MakeStandardDescriptorsValid()) return nullptr;
  return std::make_unique<LinuxProcess>();
}

std::unique_ptr<ClockedUi> MakeNativeUi(const NativeUiOptions& options) {
  TerminalOptions terminal;
  terminal.unattended = options.unattended;
  terminal.inputIsTerminal = options.inputIsTerminal;
  terminal.outputIsTerminal = options.outputIsTerminal;
  terminal.texts = options.texts;
  return std::make_unique<TerminalUi>(*options.in, *options.out, terminal, options.err);
}

NativePlatformOutcome MakeNativePlatform(ClockedUi& ui, const NativePlatformOptions& options) {
  LinuxOptions linux;
  linux.trace = options.trace;
  linux.drive = options.drive;
  linux.errorStream = options.errorStream;
  linux.recordsDir = UserStateFolder(options.env);
  NativePlatformOutcome outcome;
  outcome.platform = MakeLinuxPlatform(ui, linux);
  // The terminal's progress line keeps the platform's time.
  ui.SetClock(*outcome.platform);
  return outcome;
}

std::filesystem::path NativeLogFolder(const EnvLookup& env) { return UserStateFolder(env); }

std::optional<std::string> NativeUserLocale() { return std::nullopt; }

}  // namespace llf
