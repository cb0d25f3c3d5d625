#include "platform/interrupt_deferral.h"

namespace llf {

void InterruptDeferral::BeginDriveRebuild(const std::string& notice, std::chrono::seconds atMost) {
  std::lock_guard lock(mu_);
  rebuilding_ = true;
  notice_ = notice;
  deadline_ = std::chrono::steady_clock::now() + atMost;
}

void InterruptDeferral::NarrowDriveRebuild(std::chrono::seconds atMost) {
  std::lock_guard lock(mu_);
  deadline_ = std::chrono::steady_clock::now() + atMost;
}

void InterruptDeferral::EndDriveRebuild() {
  // A request sent during the stretch may still wait for the thread that takes it: taken
  // now, it is held back, and the exit status tells of it, as of any other.
  TakeRequestsAlreadySent();
  {
    std::lock_guard lock(mu_);
    rebuilding_ = false;
  }
  ended_.notify_all();
}

int InterruptDeferral::HeldBackSignal() const {
  std::lock_guard lock(mu_);
  return heldBack_;
}

bool InterruptDeferral::HoldBack(int signal) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    if (!rebuilding_) return false;
    if (heldBack_ == 0) heldBack_ = signal;
    line = RebuildNotice(notice_, std::chrono::duration_cast<std::chrono::seconds>(
                                      deadline_ - std::chrono::steady_clock::now()));
  }
  ShowNotice(line);
  return true;
}

void InterruptDeferral::WaitForRebuildEnd() {
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] { return !rebuilding_; });
}

std::string RebuildNotice(const std::string& notice, std::chrono::seconds left) {
  const long long seconds = left.count() < 0 ? 0 : left.count();
  const long long minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  const std::string number = std::to_string(minutes < 1 ? 1 : minutes);
  std::string text = notice;
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, number);
  return text;
}

}  // namespace llf
