#include "app/program.h"

#include <iostream>
#include <memory>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/version_stamp.h"
#include "platform/emulated/emulated_platform.h"
#include "preformat/secure_settings.h"
#include "transport/context.h"
#ifdef _WIN32
#include "platform/win32/ui_language.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_ui.h"
#else
#include "platform/linux/linux_platform.h"
#include "platform/terminal_ui.h"
#endif

namespace llf {

int RunProgram(const std::vector<std::string>& args, ProgramIo& io) {
  // Every error line may echo outside input (an option's value, a world file's): escaped
  // where it is made, and never longer than a line.
  auto errorLine = [&io](const std::string& text) {
    io.err << CappedErrorLine("llformat: " + text) << std::endl;
  };
  CommandLine cl;
  std::string error;
  if (!ParseCommandLine(args, cl, error)) {
    errorLine(error);
    return kExitUsage;
  }
  if (cl.help) {
    io.out << UsageText();
    return kExitOk;
  }
  SecureSettings secure;
  if (!LoadSecureSettings(io.env, secure, error)) {
    errorLine(error);
    return kExitUsage;
  }
  if (const std::string ignored = IgnoredArgumentsWarning(cl.rest); !ignored.empty()) {
    errorLine(ignored);
  }

#ifdef _WIN32
  Win32UiOptions uiOptions;
  uiOptions.unattended = cl.yes;
  uiOptions.interrupts = io.interrupts;
  Win32Ui ui(uiOptions);
#else
  TerminalOptions terminal;
  terminal.unattended = cl.yes;
  {
    const Language language = cl.language.value_or(LanguageFromEnvironment(io.env));
    terminal.texts.question = LoadFrameworkText(language, kMsgAnswerQuestion);
    terminal.texts.askAgain = LoadFrameworkText(language, kMsgAnswerAgain);
    terminal.texts.noClearAnswer = LoadFrameworkText(language, kMsgNoClearAnswer);
  }
  terminal.inputIsTerminal = io.inputIsTerminal;
  terminal.outputIsTerminal = io.outputIsTerminal;
  TerminalUi ui(io.in, io.out, terminal);
#endif

  std::unique_ptr<Platform> platform;
  if (cl.emulate) {
    EmulatedOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    options.keepRecords = static_cast<bool>(io.inspect);  // only a test looks at them
    platform = LoadEmulatedPlatform(*cl.emulate, ui, options, error);
    if (!platform) {
      errorLine(error);
      return kExitUsage;
    }
  } else {
#ifdef _WIN32
    Win32Options options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    platform = MakeWin32Platform(ui, options);
    // Windows 95, 98 and ME reach a drive by ASPI target or driver unit and do not say which
    // drive letter that is: safer to refuse than to format a drive the user did not name.
    constexpr uint32_t kWindows9xFamily = 0x80000000u;
    if (cl.drive && (platform->VersionWord() & kWindows9xFamily) != 0) {
      io.err << "llformat: --drive needs Windows 2000 or later: Windows 95, 98 and ME do not "
                "say which drive letter an ASPI target or a driver unit is"
             << std::endl;
      return kExitUsage;
    }
#else
    LinuxOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    platform = MakeLinuxPlatform(ui, options);
#endif
  }
#ifdef _WIN32
  // Only an emulated machine's clock needs the windows to wait on it; real windows keep time.
  if (cl.emulate) ui.SetClock(*platform);
#else
  ui.SetClock(*platform);
#endif

  AppSettings settings;
#ifdef _WIN32
  // The version of the string tables the system picks for the user.
  const int langId = win32::ResourceLanguageId();
  const Language userLanguage = langId == kLangIdJapanese           ? Language::Japanese
                                : langId == kLangIdSimplifiedChinese ? Language::SimplifiedChinese
                                                                     : Language::English;
#else
  const Language userLanguage = LanguageFromEnvironment(io.env);
#endif
  settings.language = cl.language.value_or(userLanguage);
  settings.unattended = cl.yes;
  settings.drive = cl.drive;
  int status = kExitFailed;
  {
    Context ctx(*platform);
    ctx.secure = secure;
    ctx.appTitle = settings.appTitle;
    ctx.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
    ctx.interrupts = io.interrupts;
    ctx.rebuildNotice = LoadFrameworkText(settings.language, kMsgRebuildingDrive);
    if (cl.list) {
      status = ListDevices(ctx, settings, io.out);
    } else {
      FormatApp app(ctx, settings, ThisBuildVersionText());
      status = app.Run(cl.rest);
    }
  }
  if (io.inspect) io.inspect(*platform);
  // A request to stop held back while the drive was rebuilt: the result has been shown, and
  // the exit status says the run was interrupted.
  if (io.interrupts != nullptr && io.interrupts->HeldBackSignal() != 0) {
    return InterruptedExitStatus(io.interrupts->HeldBackSignal());
  }
  return status;
}

}  // namespace llf
