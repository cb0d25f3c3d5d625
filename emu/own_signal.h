#pragma once
// Sends a signal to the process that runs the emulated machine, as `kill` from a shell or a
// Ctrl-C at the terminal would: to the process, not to the calling thread, so that a program
// that takes its signals on a thread of its own sees it there.
namespace llf::emu {

// `signal` by its POSIX number (kSignalKill, kSignalInterrupt, ... of world.h). On Windows
// SIGKILL ends the process at once with status 137, and SIGINT and SIGTERM are raised through
// the C run-time.
void SignalOwnProcess(int signal);

}  // namespace llf::emu
