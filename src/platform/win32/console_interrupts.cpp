#include "platform/win32/console_interrupts.h"

#include <atomic>

#include "platform/win32/std_streams.h"

namespace llf {
namespace {

// The handler the system calls takes no context: the one instance of the process is found
// here.
std::atomic<ConsoleInterrupts*>& Installed() {
  static std::atomic<ConsoleInterrupts*> installed{nullptr};
  return installed;
}

}  // namespace

ConsoleInterrupts::ConsoleInterrupts() {
  Installed().store(this);
  SetConsoleCtrlHandler(&ConsoleInterrupts::OnControlEvent, TRUE);
}

ConsoleInterrupts::~ConsoleInterrupts() {
  SetConsoleCtrlHandler(&ConsoleInterrupts::OnControlEvent, FALSE);
  Installed().store(nullptr);
}

int ConsoleInterrupts::SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;  // SIGINT
    case CTRL_BREAK_EVENT:
      return 21;  // SIGBREAK of the C run-time
    default:
      return 1;  // the console or the session went away: SIGHUP
  }
}

void ConsoleInterrupts::ShowNotice(const std::string& line) {
  win32::WriteStdErr("llformat: " + line + "\n");
}

BOOL WINAPI ConsoleInterrupts::OnControlEvent(DWORD event) {
  ConsoleInterrupts* self = Installed().load();
  if (self == nullptr || !self->HoldBack(SignalOf(event))) return FALSE;  // the usual end
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: wait for the rebuild to end first, as long as the
  // system lets it.
  self->WaitForRebuildEnd();
  return TRUE;
}

}  // namespace llf
