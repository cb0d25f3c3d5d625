#include "app/program.h"

#include <iostream>
#include <memory>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/version_stamp.h"
#include "common/context.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/linux/linux_platform.h"
#include "platform/terminal_ui.h"
#include "preformat/secure_settings.h"

namespace llf {

int RunProgram(const std::vector<std::string>& args, ProgramIo& io) {
  CommandLine cl;
  std::string error;
  if (!ParseCommandLine(args, cl, error)) {
    io.err << "llformat: " << error << std::endl;
    return kExitUsage;
  }
  if (cl.help) {
    io.out << UsageText();
    return kExitOk;
  }
  SecureSettings secure;
  if (!LoadSecureSettings(io.env, secure, error)) {
    io.err << "llformat: " << error << std::endl;
    return kExitUsage;
  }

  TerminalOptions terminal;
  terminal.unattended = cl.yes;
  terminal.inputIsTerminal = io.inputIsTerminal;
  terminal.outputIsTerminal = io.outputIsTerminal;
  TerminalUi ui(io.in, io.out, terminal);

  std::unique_ptr<Platform> platform;
  if (cl.emulate) {
    EmulatedOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    platform = LoadEmulatedPlatform(*cl.emulate, ui, options, error);
    if (!platform) {
      io.err << "llformat: " << error << std::endl;
      return kExitUsage;
    }
  } else {
    LinuxOptions options;
    options.trace = cl.trace;
    options.drive = cl.drive;
    platform = MakeLinuxPlatform(ui, options);
  }
  ui.SetClock(*platform);

  AppSettings settings;
  settings.language = cl.language.value_or(LanguageFromEnvironment(io.env));
  settings.unattended = cl.yes;
  settings.drive = cl.drive;
  int status = kExitFailed;
  {
    Context ctx(*platform);
    ctx.secure = secure;
    ctx.appTitle = settings.appTitle;
    ctx.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
    if (cl.list) {
      status = ListDevices(ctx, settings, io.out);
    } else {
      FormatApp app(ctx, settings, ThisBuildVersionText());
      status = app.Run(cl.rest);
    }
  }
  if (io.inspect) io.inspect(*platform);
  return status;
}

}  // namespace llf
