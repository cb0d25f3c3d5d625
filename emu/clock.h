#pragma once
// The machine's clock. Virtual (default): a discrete-event clock shared by the program's
// threads. A thread takes part from its first Sleep (or TakePart) until it ends; virtual time moves on only
// while every taking-part thread waits in Sleep, and then the sleeper that is due first (ties:
// the one that began sleeping first) wakes and the clock jumps to its wake time. So the
// window thread polling every 30 ms and the worker sleeping between commands see one
// consistent time, sleeps cost no real time and are recorded. Real: sleeps are real. In both
// modes commands may add time of their own (Advance), e.g. a time-out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace llf::emu {

enum class ClockMode { Virtual, Real };

// One Sleep as it began: its length, the sleeping thread (its join order: 0 is the first
// thread that slept on this clock; always 0 on the real clock) and the time it began.
struct SleepRecord {
  uint32_t ms = 0;
  uint32_t thread = 0;
  uint64_t atMs = 0;
  bool operator==(const SleepRecord&) const = default;
};

class Clock {
 public:
  Clock(ClockMode mode, int64_t startTimeS);
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  ClockMode mode() const { return mode_; }
  // Milliseconds since the machine started.
  uint64_t NowMs() const;
  // Seconds since the epoch: the world's start time plus elapsed time (virtual), or the
  // real wall clock plus the time commands added (real).
  int64_t WallSeconds() const;
  void Sleep(uint32_t ms);
  // The calling thread takes part from now on, before its first Sleep: a thread that works
  // the drives holds time back while it runs, so a polling thread cannot race ahead of it.
  void TakePart();
  // Time a command takes inside the drive; not a sleep of the program. Moves virtual time
  // on at once, whoever else is sleeping.
  void Advance(uint64_t ms);
  // Every sleep's length, in the order the sleeps began.
  std::vector<uint32_t> Sleeps() const;
  std::vector<SleepRecord> SleepRecords() const;
  // How often a sleeper stopped waiting, after kStallLimit of real time in which nothing
  // happened on the clock, for a thread that neither slept nor ended.
  uint32_t Stalls() const;

  static constexpr std::chrono::milliseconds kStallLimit{2000};
  // Real time a lone sleeper leaves a newly started thread to take part before it moves time
  // (only for the first few lone sleeps since it last had company).
  static constexpr std::chrono::milliseconds kJoinGrace{5};

  struct State;

 private:
  const ClockMode mode_;
  const int64_t startTimeS_;
  const std::chrono::steady_clock::time_point realStart_;
  // Shared with the threads' memberships, which may outlive the clock.
  std::shared_ptr<State> state_;
};

}  // namespace llf::emu
