// A request to stop that comes while the drive is rebuilt is never lost, however late in the
// stretch it comes: the signal may still be waiting for the thread that takes it when the
// engine ends the stretch. Each case runs in a child process of its own, since the deferral
// takes over the process's signals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>

#include "platform/linux/signal_deferral.h"

namespace llf {
namespace {

// The exit status tells the signal held back (0: none).
[[noreturn]] void SignalJustBeforeTheStretchEnds(int signal) {
  SignalDeferral deferral;
  if (!deferral.active()) _exit(100);
  deferral.BeginDriveRebuild("rebuilt (%d min)", std::chrono::minutes(1));
  ::kill(::getpid(), signal);
  deferral.EndDriveRebuild();
  _exit(deferral.HeldBackSignal());
}

TEST(SignalDeferral, ARequestSentRightBeforeTheStretchEndsIsHeldBack) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(SignalJustBeforeTheStretchEnds(signal), ::testing::ExitedWithCode(signal),
                "llformat: rebuilt \\(1 min\\)");
  }
}

}  // namespace
}  // namespace llf
