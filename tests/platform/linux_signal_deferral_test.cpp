// A request to stop that comes while the drive is rebuilt is never lost, however late in the
// stretch it comes: the signal may still be waiting for the thread that takes it when the
// engine ends the stretch, or that thread may have read it and not yet decided. Whichever
// thread takes it, it is held back; neither case waits on time. Each case runs in a child
// process of its own, since the deferral takes over the process's signals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/linux/signal_deferral.h"

namespace llf {
namespace {

// The exit status tells the signal held back (0: none).
[[noreturn]] void SignalJustBeforeTheStretchEnds(int signal) {
  SignalDeferral deferral;
  if (!deferral.TakesSignals()) _exit(100);
  deferral.BeginDriveRebuild("rebuilt (%d min)", std::chrono::minutes(1));
  ::kill(::getpid(), signal);
  deferral.EndDriveRebuild();
  _exit(deferral.HeldBackSignal());
}

// The watching thread has certainly taken the signal (its notice is out) before the stretch
// ends.
class NoticeSeen : public SignalDeferral {
 public:
  void WaitForNotice() {
    std::unique_lock lock(mu_);
    seen_.wait(lock, [this] { return shown_; });
  }

 protected:
  void ShowNotice(const std::string& line) override {
    SignalDeferral::ShowNotice(line);
    {
      std::lock_guard lock(mu_);
      shown_ = true;
    }
    seen_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable seen_;
  bool shown_ = false;
};

[[noreturn]] void SignalTakenBeforeTheStretchEnds(int signal) {
  NoticeSeen deferral;
  if (!deferral.TakesSignals()) _exit(100);
  deferral.BeginDriveRebuild("rebuilt (%d min)", std::chrono::minutes(1));
  ::kill(::getpid(), signal);
  deferral.WaitForNotice();
  deferral.EndDriveRebuild();
  _exit(deferral.HeldBackSignal());
}

TEST(SignalDeferral, ARequestTakenDuringTheStretchIsHeldBack) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(SignalTakenBeforeTheStretchEnds(signal), ::testing::ExitedWithCode(signal),
                "llformat: rebuilt \\(1 min\\)");
  }
}

// The signal is pending when the stretch ends: the watching thread may not have seen it,
// may be reading it, or may have decided on it; each way it is held back.
TEST(SignalDeferral, ARequestSentRightBeforeTheStretchEndsIsHeldBack) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(SignalJustBeforeTheStretchEnds(signal), ::testing::ExitedWithCode(signal),
                "llformat: rebuilt \\(1 min\\)");
  }
}

}  // namespace
}  // namespace llf
