#pragma once
// The machine's clock. Virtual (default): sleeping costs no real time, it moves the clock on
// and is recorded, so a 45-second wait is instant and tests can assert it. Real: sleeps are
// real. In both modes commands may add time of their own (Advance), e.g. a time-out.
// Safe to use from several threads (the worker and the window thread both sleep).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace llf::emu {

enum class ClockMode { Virtual, Real };

class Clock {
 public:
  Clock(ClockMode mode, int64_t startTimeS);

  ClockMode mode() const { return mode_; }
  // Milliseconds since the machine started.
  uint64_t NowMs() const;
  // Seconds since the epoch: the world's start time plus elapsed time (virtual), or the
  // real wall clock plus the time commands added (real).
  int64_t WallSeconds() const;
  void Sleep(uint32_t ms);
  // Time a command takes inside the drive; not a sleep of the program.
  void Advance(uint64_t ms);
  std::vector<uint32_t> Sleeps() const;

 private:
  const ClockMode mode_;
  const int64_t startTimeS_;
  const std::chrono::steady_clock::time_point realStart_;
  mutable std::mutex mu_;
  uint64_t addedMs_ = 0;  // virtual time, or time added on top of the real clock
  std::vector<uint32_t> sleeps_;
};

}  // namespace llf::emu
