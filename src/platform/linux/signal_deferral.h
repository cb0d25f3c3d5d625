#pragma once
// The POSIX form of holding back requests to stop: SIGINT, SIGTERM and SIGHUP are blocked in
// every thread and taken by one thread of their own (a signalfd), which stops the program at
// once, or, while the drive is being rebuilt, writes the notice to standard error and keeps
// the signal for the exit status. SIGPIPE is ignored: a write to a closed pipe fails
// harmlessly instead of ending a format.
//
// Make it in main before any other thread starts, so that every thread inherits the blocked
// signals; there is one per process.
#include <mutex>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "platform/interrupt_deferral.h"

namespace llf {

class SignalDeferral : public InterruptDeferral {
 public:
  SignalDeferral();
  ~SignalDeferral() override;
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

  // False when the signals could not be taken over; they then act as they always do.
  bool TakesSignals() const { return thread_.joinable(); }

 protected:
  void ShowNotice(const std::string& line) override;
  void TakeRequestsAlreadySent() override;

 private:
  void Watch();

  // Held from reading a signal until HoldBack has decided on it, by the watching thread and
  // by TakeRequestsAlreadySent: a signal the thread has read is never left undecided while
  // the stretch ends, so it is held back, not taken for one sent after the stretch.
  std::mutex taking_;
  UniqueFd signals_;  // signalfd of the signals taken over
  UniqueFd wake_;     // eventfd that ends the watching thread
  std::thread thread_;
};

// Descriptors 0, 1 and 2 opened on /dev/null where they are closed, so that no file the
// program opens later becomes its standard input, output or error. False when /dev/null
// cannot be opened.
bool MakeStandardDescriptorsValid();

}  // namespace llf
