#pragma once
// Requests to stop the program (Ctrl-C, kill, a closed terminal, the session ending) held
// back while the drive is being rebuilt: stopped half way, it would be left unusable. Outside
// that stretch a request stops the program at once. One per process, made where the process
// starts (the POSIX and the Windows forms derive from this); the engine marks the stretch,
// and the shell turns a request held back into the exit status once the result is shown.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace llf {

class InterruptDeferral {
 public:
  virtual ~InterruptDeferral() = default;

  // From now on a request to stop is held back. `notice` is the one line shown when one comes,
  // with "%d" where the minutes at most left go; `atMost` bounds the stretch from now.
  void BeginDriveRebuild(const std::string& notice, std::chrono::seconds atMost);
  // What is left of the stretch is now at most `atMost` from now.
  void NarrowDriveRebuild(std::chrono::seconds atMost);
  // Requests stop the program at once again; one held back stays held.
  void EndDriveRebuild();
  // The request held back, as its signal number (SIGINT, SIGTERM, SIGHUP, or the Windows
  // event's counterpart); 0 when none came.
  int HeldBackSignal() const;

  // A request to stop came: true when it is held back (the notice has then been shown);
  // false when the caller must stop the program at once.
  bool HoldBack(int signal);
  // Returns once the drive is not being rebuilt (at once when it is not).
  void WaitForRebuildEnd();

 protected:
  // Shows the notice line (no line end) where the user sees it.
  virtual void ShowNotice(const std::string& line) = 0;
  // Hands every request that has already come, but not yet reached HoldBack on its own
  // thread, to HoldBack now.
  virtual void TakeRequestsAlreadySent() {}

 private:
  mutable std::mutex mu_;
  std::condition_variable ended_;
  bool rebuilding_ = false;
  std::string notice_;
  std::chrono::steady_clock::time_point deadline_{};
  int heldBack_ = 0;
};

// The exit status of a run a request to stop was held back in: 128 + the signal number.
inline int InterruptedExitStatus(int signal) { return 128 + signal; }

// The notice with the whole minutes at most left put in, rounded up (at least 1).
std::string RebuildNotice(const std::string& notice, std::chrono::seconds left);

}  // namespace llf
