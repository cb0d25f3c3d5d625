#pragma once
// One run of the program from its command line to its exit status, with its streams and
// environment given, so the real entry point and the end-to-end tests share every step.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/env_lookup.h"
#include "platform/interrupt_deferral.h"
#include "platform/platform.h"

namespace llf {

struct ProgramIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  EnvLookup env = ProcessEnvironment();
  // Called with the platform after the run, before it is torn down (tests inspect it).
  std::function<void(Platform&)> inspect;
  // The process's requests to stop (signals, console events), held back while the drive is
  // rebuilt; none when the run shares its process with others (tests).
  InterruptDeferral* interrupts = nullptr;
};

int RunProgram(const std::vector<std::string>& args, ProgramIo& io);

}  // namespace llf
