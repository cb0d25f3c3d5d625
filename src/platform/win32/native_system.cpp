// The native system of a Windows build: console events deferred, the program's windows, the
// platform of the Windows API.
#include "platform/native_system.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/language_ids.h"

#include "platform/win32/console_interrupts.h"
#include "platform/win32/ui_language.h"
#include "platform/win32/utf8_process.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"

namespace llf {
namespace {

class Win32Process final : public NativeProcess {
 public:
  InterruptDeferral& interrupts() override { return events_; }

  std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) const override {
    return win32::WideArguments();
  }
  EnvLookup Environment() const override { return win32::WideEnvironment(); }

 private:
  ConsoleInterrupts events_;
};

}  // namespace

std::unique_ptr<NativeProcess> StartNativeProcess() { return std::make_unique<Win32Process>(); }

std::unique_ptr<ClockedUi> MakeNativeUi(const NativeUiOptions& options) {
  Win32UiOptions ui;
  ui.unattended = options.unattended;
  ui.interrupts = options.interrupts;
  return std::make_unique<Win32Ui>(ui);
}

NativePlatformOutcome MakeNativePlatform(ClockedUi& ui, const NativePlatformOptions& options) {
  Win32Options win32;
  win32.trace = options.trace;
  win32.drive = options.drive;
  NativePlatformOutcome outcome;
  std::unique_ptr<WindowsPlatform> platform = MakeWin32Platform(ui, win32);
  // Windows 95, 98 and ME reach a drive by ASPI target or driver unit and do not say which
  // drive letter that is: safer to refuse than to format a drive the user did not name.
  // Real windows keep their own time: the clock is left alone.
  constexpr uint32_t kWindows9xFamily = 0x80000000u;
  if (options.drive && (platform->VersionWord() & kWindows9xFamily) != 0) {
    outcome.refusal =
        "--drive needs Windows 2000 or later: Windows 95, 98 and ME do not say which drive "
        "letter an ASPI target or a driver unit is";
    return outcome;
  }
  outcome.platform = std::move(platform);
  return outcome;
}

std::optional<std::string> NativeUserLocale() {
  // The version of the string tables the system's resource loader picks for the user.
  const int langId = win32::ResourceLanguageId();
  if (langId == kLangIdJapanese) return "ja_JP";
  if (langId == kLangIdSimplifiedChinese) return "zh_CN";
  return "en_US";
}

}  // namespace llf
