#include "emu/own_signal.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "emu/world.h"

namespace llf::emu {

void SignalOwnProcess(int signal) {
#ifdef _WIN32
  if (signal == kSignalKill || signal == kSignalHangUp) {
    ::TerminateProcess(::GetCurrentProcess(), 128 + static_cast<unsigned>(signal));
    return;
  }
  std::raise(signal == kSignalInterrupt ? SIGINT : SIGTERM);
#else
  const int number = signal == kSignalKill        ? SIGKILL
                     : signal == kSignalInterrupt ? SIGINT
                     : signal == kSignalHangUp    ? SIGHUP
                                                  : SIGTERM;
  ::kill(::getpid(), number);
#endif
}

}  // namespace llf::emu
