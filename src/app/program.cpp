#include "app/program.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/version_stamp.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/native_system.h"
#include "preformat/secure_settings.h"
#include "transport/context.h"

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

  // The user's language: the one the system picks for its texts, or the environment's.
  const std::optional<std::string> systemLocale = NativeUserLocale();
  const Language userLanguage =
      systemLocale ? LanguageForLocale(*systemLocale) : LanguageFromEnvironment(io.env);
  AppSettings settings;
  settings.language = cl.language.value_or(userLanguage);
  settings.unattended = cl.yes;
  settings.drive = cl.drive;

  NativeUiOptions uiOptions;
  uiOptions.unattended = cl.yes;
  uiOptions.interrupts = io.interrupts;
  uiOptions.in = &io.in;
  uiOptions.out = &io.out;
  uiOptions.inputIsTerminal = io.inputIsTerminal;
  uiOptions.outputIsTerminal = io.outputIsTerminal;
  uiOptions.texts.question = LoadFrameworkText(settings.language, kMsgAnswerQuestion);
  uiOptions.texts.askAgain = LoadFrameworkText(settings.language, kMsgAnswerAgain);
  uiOptions.texts.noClearAnswer = LoadFrameworkText(settings.language, kMsgNoClearAnswer);
  const std::unique_ptr<ClockedUi> ui = MakeNativeUi(uiOptions);

  std::unique_ptr<Platform> platform;
  if (cl.emulate) {
    EmulatedOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    options.keepRecords = static_cast<bool>(io.inspect);  // only a test looks at them
    platform = LoadEmulatedPlatform(*cl.emulate, *ui, options, error);
    if (!platform) {
      errorLine(error);
      return kExitUsage;
    }
    // The windows wait on the machine's virtual clock.
    ui->SetClock(*platform);
  } else {
    NativePlatformOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    options.env = io.env;
    NativePlatformOutcome native = MakeNativePlatform(*ui, options);
    if (!native.platform) {
      errorLine(native.refusal);
      return kExitUsage;
    }
    platform = std::move(native.platform);
  }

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
