// llformat: low-level formatter for USB flash drives of one controller family.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/native_system.h"

int main(int argc, char** argv) {
  // First thing, before any file is opened or any thread starts.
  const std::unique_ptr<llf::NativeProcess> process = llf::StartNativeProcess();
  if (!process) return 1;
  llf::ProgramIo io{std::cin,  std::cout,
                    std::cerr, false,
                    false,     process->Environment(),
                    {},        &process->interrupts()};
  io.inputIsTerminal = isatty(STDIN_FILENO) != 0;
  io.outputIsTerminal = isatty(STDOUT_FILENO) != 0;
  return llf::RunProgram(process->Arguments(argc, argv), io);
}
