#include "app/program.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/format_worker.h"
#include "app/line_tap.h"
#include "app/run_recorder.h"
#include "app/version_stamp.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/native_system.h"
#include "engine/secure_settings.h"
#include "transport/context.h"

namespace llf {
namespace {

// Where the format's log goes: the file named, none, beside an emulated world's command log,
// or the user's own state folder.
LogPlan PlanLog(const CommandLine& cl, const EmulatedPlatform* emulated, const EnvLookup& env) {
  if (cl.list || cl.noLog) return {};
  if (cl.log) return {LogPlan::Kind::File, *cl.log};
  if (emulated != nullptr) {
    const std::filesystem::path commands = emulated->CommandLogPath();
    std::error_code error;
    const std::filesystem::path world = std::filesystem::absolute(*cl.emulate, error);
    const std::filesystem::path beside =
        commands.empty() ? world.parent_path() : commands.parent_path();
    return {LogPlan::Kind::Folder, beside};
  }
  return {LogPlan::Kind::Folder, NativeLogFolder(env)};
}

LogFileOutcome MakeLogFile(const LogPlan& plan, const std::string& name) {
  if (plan.kind == LogPlan::Kind::File) return OpenNamedLogFile(plan.path);
  return CreateLogFileIn(plan.path, name);
}

// The settings the command line and the user's language give.
AppSettings SettingsFor(const CommandLine& cl, const EnvLookup& env) {
  // The user's language: the one the system picks for its texts, or the environment's.
  const std::optional<std::string> systemLocale = NativeUserLocale();
  const Language userLanguage =
      systemLocale ? LanguageForLocale(*systemLocale) : LanguageFromEnvironment(env);
  AppSettings settings;
  settings.language = cl.language.value_or(userLanguage);
  settings.unattended = cl.yes;
  settings.drive = cl.drive;
  settings.json = cl.json;
  settings.details = cl.details;
  return settings;
}

NativeUiOptions UiOptionsFor(const CommandLine& cl, const ProgramIo& io, Language language) {
  NativeUiOptions uiOptions;
  uiOptions.unattended = cl.yes;
  uiOptions.interrupts = io.interrupts;
  uiOptions.in = &io.in;
  uiOptions.out = cl.json ? &io.err : &io.out;
  uiOptions.inputIsTerminal = io.inputIsTerminal;
  uiOptions.outputIsTerminal = io.outputIsTerminal && !cl.json;
  uiOptions.texts.timeLeft = LoadFrameworkText(language, kMsgTimeLeft);
  uiOptions.texts.progressTitle = ProgressDialogTemplate().title;
  uiOptions.err = &io.err;
  uiOptions.texts.question = LoadFrameworkText(language, kMsgAnswerQuestion);
  uiOptions.texts.askAgain = LoadFrameworkText(language, kMsgAnswerAgain);
  uiOptions.texts.noClearAnswer = LoadFrameworkText(language, kMsgNoClearAnswer);
  return uiOptions;
}

// The machine the run works on, emulated or this one, and where its log goes; no platform
// and the reason when there is none to work on.
struct ChosenPlatform {
  std::unique_ptr<Platform> platform;
  LogPlan logPlan;
  std::string refusal;
};

ChosenPlatform MakePlatform(const CommandLine& cl, const ProgramIo& io, ClockedUi& ui,
                            std::ostream& platformErrors) {
  ChosenPlatform chosen;
  if (cl.emulate) {
    EmulatedOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    options.keepRecords = static_cast<bool>(io.inspect);  // only a test looks at them
    options.errorStream = &platformErrors;
    std::unique_ptr<EmulatedPlatform> emulated =
        LoadEmulatedPlatform(*cl.emulate, ui, options, chosen.refusal);
    if (!emulated) return chosen;
    chosen.logPlan = PlanLog(cl, emulated.get(), io.env);
    chosen.platform = std::move(emulated);
    // The windows wait on the machine's virtual clock.
    ui.SetClock(*chosen.platform);
  } else {
    NativePlatformOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    options.env = io.env;
    options.errorStream = &platformErrors;
    NativePlatformOutcome native = MakeNativePlatform(ui, options);
    if (!native.platform) {
      chosen.refusal = native.refusal;
      return chosen;
    }
    chosen.platform = std::move(native.platform);
    chosen.logPlan = PlanLog(cl, nullptr, io.env);
  }
  return chosen;
}

// Lists the drives, or runs start-up and the format, on `platform`; returns the exit status.
int ListOrFormat(Platform& platform, const CommandLine& cl, const AppSettings& settings,
                 const SecureSettings& secure, const ProgramIo& io, RunRecorder& recorder) {
  Context ctx(platform);
  ctx.engine.secure = secure;
  ctx.engine.verify.enabled = !cl.noVerify;
  ctx.engine.verify.points = cl.verifyPoints.value_or(kDefaultVerifyPoints);
  ctx.texts.appTitle = settings.appTitle;
  ctx.texts.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
  ctx.texts.replugPromptId = kMsgReplug;
  ctx.interrupts = io.interrupts;
  ctx.texts.rebuildNotice = LoadFrameworkText(settings.language, kMsgRebuildingDrive);
  ctx.observer = &recorder;
  ctx.standardOutputTaken = cl.json;
  if (cl.list) return ListDevices(ctx, settings, io.out);
  FormatApp app(ctx, settings, ThisBuildVersionText(), &recorder);
  return app.Run(cl.rest);
}

}  // namespace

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
  if (const std::string ignored = IgnoredArgumentsWarning(cl.rest); !ignored.empty()) {
    errorLine(ignored);
  }

  AppSettings settings = SettingsFor(cl, io.env);
  // With --yes --json the events are standard output's only content; whatever the user
  // interface writes goes to standard error, as plain lines.
  const bool events = cl.json && !cl.list;
  RunRecorder recorder(settings.language, events ? &io.out : nullptr, MakeLogFile);
  auto failure = [&](const std::string& text, int status) {
    errorLine(text);
    recorder.NoteError(text);
    recorder.Finish(status, false);
    return status;
  };
  SecureSettings secure;
  if (!LoadSecureSettings(io.env, secure, error)) return failure(error, kExitUsage);

  const std::unique_ptr<ClockedUi> ui = MakeNativeUi(UiOptionsFor(cl, io, settings.language));

  // The platforms' lines for standard error (above the live line on a terminal) are the
  // format's log's as well.
  std::ostream& errorTarget =
      ui->DiagnosticStream() != nullptr ? *ui->DiagnosticStream() : std::cerr;
  LineTapStream platformErrors(errorTarget, [&recorder](const std::string& line) {
    recorder.OnErrorLine(line);
  });
  ChosenPlatform chosen = MakePlatform(cl, io, *ui, platformErrors);
  if (!chosen.platform) return failure(chosen.refusal, kExitUsage);
  const std::unique_ptr<Platform> platform = std::move(chosen.platform);
  recorder.SetLogPlan(chosen.logPlan);
  recorder.Attach(*platform, ThisBuildVersionText(), cl.emulate.has_value());

  int status = ListOrFormat(*platform, cl, settings, secure, io, recorder);
  // A request to stop held back while the drive was rebuilt: the result has been shown, and
  // the exit status says the run was interrupted; the result event still says how it went.
  const bool succeeded = status == kExitOk;
  if (io.interrupts != nullptr && io.interrupts->HeldBackSignal() != 0) {
    status = InterruptedExitStatus(io.interrupts->HeldBackSignal());
  }
  if (!cl.list) recorder.Finish(status, succeeded);
  if (io.inspect) io.inspect(*platform);
  return status;
}

}  // namespace llf
