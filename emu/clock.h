#pragma once
// The machine's clock. Virtual (default): a discrete-event clock shared by the program's
// threads, which it runs one at a time. A thread takes part from its first Sleep (or
// TakePart), or, when it was started through StartThread, from before it runs, until it ends.
// Only one taking-part thread runs at a time: the others wait in Sleep (or, when just
// started, for their first turn). When the running one sleeps or ends, the sleeper that is due
// first (ties: the one that began sleeping first; a started thread is due at its start) runs
// next, and virtual time jumps to its wake time if that lies ahead. So the window thread
// polling every 30 ms and the worker sleeping between commands see one consistent time, each
// run has one order of events whatever the scheduler does, sleeps cost no real time and are
// recorded. Real: sleeps are real and threads run freely. In both modes commands may add
// time of their own (Advance), e.g. a time-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace llf::emu {

enum class ClockMode { Virtual, Real };

// One Sleep as it began: its length, the sleeping thread (its join order: 0 is the first
// thread that took part in this clock; always 0 on the real clock) and the time it began.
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
  // A thread that only watches others (a progress window) sleeping `stepMs` at a time until
  // something changes: on the virtual clock, while every other thread sleeps nothing can
  // change, so it wakes at its first step at or after the next one's wake time instead of
  // stepping there; its record is the one step it asked for. Real: Sleep(stepMs).
  void Poll(uint32_t stepMs);
  // Whether sleeps are recorded for Sleeps() and SleepRecords() (the default); without, a
  // long run's sleeps cost no memory.
  void KeepRecords(bool keep);
  // The calling thread takes part from now on, before its first Sleep: a thread that works
  // the drives holds time back while it runs, so a polling thread cannot race ahead of it.
  void TakePart();
  // Starts `body` on a new thread. On the virtual clock the caller takes part, and the new
  // thread takes part from before it runs: it is due at once but gets its first turn only
  // when the caller sleeps or ends, so time never moves on while a thread is starting.
  // nullopt when the system gives no thread.
  std::optional<std::thread> StartThread(std::function<void()> body);
  // Time a command takes inside the drive; not a sleep of the program. Moves virtual time
  // on at once; a sleeper that becomes due still waits for its turn.
  void Advance(uint64_t ms);
  // Every sleep's length, in the order the sleeps began.
  std::vector<uint32_t> Sleeps() const;
  std::vector<SleepRecord> SleepRecords() const;
  // How often a sleeper stopped waiting, after kStallLimit of real time in which nothing
  // happened on the clock, for a thread that neither slept nor ended.
  uint32_t Stalls() const;

  static constexpr std::chrono::milliseconds kStallLimit{2000};

  struct State;

 private:
  void SleepFor(uint32_t ms, uint32_t pollStep);

  const ClockMode mode_;
  const int64_t startTimeS_;
  const std::chrono::steady_clock::time_point realStart_;
  // Shared with the threads' memberships, which may outlive the clock.
  std::shared_ptr<State> state_;
};

}  // namespace llf::emu
