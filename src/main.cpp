// llformat: low-level formatter for USB flash drives of one controller family.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/device_listing.h"
#include "app/format_app.h"
#include "app/version_stamp.h"
#include "common/context.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/linux/linux_platform.h"
#include "platform/terminal_ui.h"
#include "preformat/secure_settings.h"

int main(int argc, char** argv) {
  using namespace llf;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!ParseCommandLine(args, cl, error)) {
    std::cerr << "llformat: " << error << std::endl;
    return kExitUsage;
  }
  if (cl.help) {
    std::cout << UsageText();
    return kExitOk;
  }

  TerminalOptions terminal;
  terminal.unattended = cl.yes;
  terminal.inputIsTerminal = isatty(STDIN_FILENO) != 0;
  terminal.outputIsTerminal = isatty(STDOUT_FILENO) != 0;
  TerminalUi ui(std::cin, std::cout, terminal);

  std::unique_ptr<Platform> platform;
  if (cl.emulate) {
    EmulatedOptions options;
    options.trace = cl.trace;
    platform = LoadEmulatedPlatform(*cl.emulate, ui, options, error);
    if (!platform) {
      std::cerr << "llformat: " << error << std::endl;
      return kExitUsage;
    }
  } else {
    LinuxOptions options;
    options.trace = cl.trace;
    platform = MakeLinuxPlatform(ui, options);
  }

  SecureSettings secure;
  if (!LoadSecureSettings(ProcessEnvironment(), secure, error)) {
    std::cerr << "llformat: " << error << std::endl;
    return kExitUsage;
  }
  ui.SetClock(*platform);

  AppSettings settings;
  settings.language = cl.language.value_or(LanguageFromEnvironment());
  Context ctx(*platform);
  ctx.secure = secure;
  ctx.appTitle = settings.appTitle;
  ctx.replugPrompt = LoadFrameworkText(settings.language, kMsgReplug);
  if (cl.list) return ListDevices(ctx, settings, std::cout);
  FormatApp app(ctx, settings, ThisBuildVersionText());
  return app.Run(cl.rest);
}
