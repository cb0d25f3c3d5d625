#pragma once
// The Windows form of holding back requests to stop: the console's control events (Ctrl-C,
// Ctrl-Break, the console closing, log-off and shut-down) and the session's end. While the
// drive is rebuilt a Ctrl-C or Ctrl-Break is held back with the notice on standard error;
// closing the console, logging off or shutting down waits for the rebuild to end, as far as
// the system waits. Outside it each acts as it always does. One per process, made in main.
#include <string>

#include "platform/interrupt_deferral.h"
#include "platform/win32/windows_api.h"

namespace llf {

class ConsoleInterrupts : public InterruptDeferral {
 public:
  ConsoleInterrupts();
  ~ConsoleInterrupts() override;
  ConsoleInterrupts(const ConsoleInterrupts&) = delete;
  ConsoleInterrupts& operator=(const ConsoleInterrupts&) = delete;

  // The signal number each event stands for in the exit status.
  static int SignalOf(DWORD event);

 protected:
  void ShowNotice(const std::string& line) override;

 private:
  static BOOL WINAPI OnControlEvent(DWORD event);
};

}  // namespace llf
