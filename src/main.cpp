// llformat: low-level formatter for USB flash drives of one controller family.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/program.h"
#ifdef _WIN32
#include "platform/win32/console_interrupts.h"
#else
#include "platform/linux/signal_deferral.h"
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  // Before anything is opened: a closed standard stream must not lend its number to a file
  // (the trace would then be written into an image).
  if (!llf::MakeStandardDescriptorsValid()) return 1;
  // Before any thread starts, so that every thread leaves the signals to it.
  llf::SignalDeferral interrupts;
#else
  llf::ConsoleInterrupts interrupts;
#endif
  llf::ProgramIo io{std::cin, std::cout, std::cerr, false, false, llf::ProcessEnvironment(),
                    {}, &interrupts};
  io.inputIsTerminal = isatty(STDIN_FILENO) != 0;
  io.outputIsTerminal = isatty(STDOUT_FILENO) != 0;
  return llf::RunProgram(std::vector<std::string>(argv + 1, argv + argc), io);
}
