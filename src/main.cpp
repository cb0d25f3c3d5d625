// llformat: low-level formatter for USB flash drives of one controller family.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  llf::ProgramIo io{std::cin, std::cout, std::cerr, false, false, llf::ProcessEnvironment(), {}};
  io.inputIsTerminal = isatty(STDIN_FILENO) != 0;
  io.outputIsTerminal = isatty(STDOUT_FILENO) != 0;
  return llf::RunProgram(std::vector<std::string>(argv + 1, argv + argc), io);
}
