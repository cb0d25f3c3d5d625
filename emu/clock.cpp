#include "emu/clock.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace llf::emu {

struct Clock::State {
  struct Participant {
    uint32_t order = 0;
    bool sleeping = false;
    uint64_t wakeAt = 0;
    uint64_t sleepSeq = 0;
  };

  mutable std::mutex mu;
  std::condition_variable cv;
  uint64_t nowMs = 0;  // virtual time, or time added on top of the real clock
  std::map<std::thread::id, Participant> participants;
  uint32_t nextOrder = 0;
  uint64_t nextSeq = 0;
  uint64_t generation = 0;  // bumped on every change a waiting sleeper cares about
  uint32_t stalls = 0;
  // A thread that sleeps alone again and again is alone: only its first lone sleeps since it
  // last had company wait for a starting thread.
  uint32_t gracesLeft = kGraces;
  std::vector<SleepRecord> sleeps;

  void Changed() {
    ++generation;
    cv.notify_all();
  }

  // Whether `self` is the sleeper that wakes next once nobody else can run.
  bool NextToWake(const Participant& self) const {
    for (const auto& [id, p] : participants) {
      if (!p.sleeping) return false;  // a running thread holds time back
      if (p.sleeping && (p.wakeAt < self.wakeAt ||
                         (p.wakeAt == self.wakeAt && p.sleepSeq < self.sleepSeq)))
        return false;
    }
    return true;
  }

  // Called with `mu` held.
  Participant& Join(const std::shared_ptr<State>& self);

  static constexpr uint32_t kGraces = 20;

  void Leave(std::thread::id id) {
    std::lock_guard lock(mu);
    if (participants.erase(id) != 0) Changed();
  }
};

namespace {

// The clocks this thread takes part in; leaving them when the thread ends lets the others'
// time move on. Weak, because a clock may be gone before the thread ends.
struct Membership {
  std::vector<std::weak_ptr<Clock::State>> clocks;
  ~Membership() {
    for (auto& weak : clocks)
      if (auto state = weak.lock()) state->Leave(std::this_thread::get_id());
  }
  void Add(const std::shared_ptr<Clock::State>& state) {
    std::erase_if(clocks, [](const auto& w) { return w.expired(); });
    clocks.push_back(state);
  }
};

thread_local Membership membership;

}  // namespace

Clock::State::Participant& Clock::State::Join(const std::shared_ptr<State>& self) {
  auto [it, joined] = participants.try_emplace(std::this_thread::get_id());
  if (joined) {
    it->second.order = nextOrder++;
    membership.Add(self);
    if (participants.size() > 1) gracesLeft = kGraces;
    Changed();
  }
  return it->second;
}

Clock::Clock(ClockMode mode, int64_t startTimeS)
    : mode_(mode),
      startTimeS_(startTimeS),
      realStart_(std::chrono::steady_clock::now()),
      state_(std::make_shared<State>()) {}

Clock::~Clock() = default;

uint64_t Clock::NowMs() const {
  std::lock_guard lock(state_->mu);
  if (mode_ == ClockMode::Virtual) return state_->nowMs;
  const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - realStart_);
  return static_cast<uint64_t>(real.count()) + state_->nowMs;
}

int64_t Clock::WallSeconds() const {
  if (mode_ == ClockMode::Virtual) return startTimeS_ + static_cast<int64_t>(NowMs() / 1000);
  std::lock_guard lock(state_->mu);
  return static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(state_->nowMs / 1000);
}

void Clock::Sleep(uint32_t ms) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (mode_ == ClockMode::Real) {
    s.sleeps.push_back({ms, 0, s.nowMs});
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  State::Participant& self = s.Join(state_);
  s.sleeps.push_back({ms, self.order, s.nowMs});
  self.sleeping = true;
  self.wakeAt = s.nowMs + ms;
  self.sleepSeq = s.nextSeq++;
  s.Changed();

  uint64_t seen = s.generation;
  auto quietSince = std::chrono::steady_clock::now();
  bool graceGiven = false;
  for (;;) {
    if (self.wakeAt <= s.nowMs) break;  // already due: time got here without us
    if (s.NextToWake(self)) {
      // Alone on the clock: a thread just started (the worker) may be about to take part;
      // give it a moment of real time before time jumps without it.
      if (s.participants.size() == 1 && !graceGiven && s.gracesLeft > 0) {
        graceGiven = true;
        --s.gracesLeft;
        s.cv.wait_for(lock, kJoinGrace, [&s] { return s.participants.size() > 1; });
        continue;
      }
      s.nowMs = self.wakeAt;
      break;
    }
    s.cv.wait_for(lock, std::chrono::milliseconds(100));
    const auto now = std::chrono::steady_clock::now();
    if (s.generation != seen) {
      seen = s.generation;
      quietSince = now;
    } else if (now - quietSince >= kStallLimit) {
      // Some thread neither sleeps nor ends (blocked elsewhere, e.g. on the user): stop
      // waiting for it, so nothing hangs.
      ++s.stalls;
      s.nowMs = std::max(s.nowMs, self.wakeAt);
      break;
    }
  }
  self.sleeping = false;
  s.Changed();
}

void Clock::TakePart() {
  if (mode_ != ClockMode::Virtual) return;
  std::lock_guard lock(state_->mu);
  state_->Join(state_);
}

void Clock::Advance(uint64_t ms) {
  std::lock_guard lock(state_->mu);
  state_->nowMs += ms;
  state_->Changed();
}

std::vector<uint32_t> Clock::Sleeps() const {
  std::lock_guard lock(state_->mu);
  std::vector<uint32_t> out;
  out.reserve(state_->sleeps.size());
  for (const SleepRecord& r : state_->sleeps) out.push_back(r.ms);
  return out;
}

std::vector<SleepRecord> Clock::SleepRecords() const {
  std::lock_guard lock(state_->mu);
  return state_->sleeps;
}

uint32_t Clock::Stalls() const {
  std::lock_guard lock(state_->mu);
  return state_->stalls;
}

}  // namespace llf::emu
