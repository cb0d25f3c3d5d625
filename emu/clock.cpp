#include "emu/clock.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>

namespace llf::emu {

struct Clock::State {
  struct Participant {
    bool sleeping = false;  // waiting in Sleep, or started and waiting for its first turn
    uint64_t wakeAt = 0;
    uint64_t sleepSeq = 0;
    uint32_t pollStep = 0;  // polling (Poll): may sleep on in steps of this until others wake
  };

  mutable std::mutex mu;
  std::condition_variable cv;
  uint64_t nowMs = 0;  // virtual time, or time added on top of the real clock
  // By join order, which tells the threads apart in the sleep records.
  std::map<uint32_t, Participant> participants;
  uint32_t nextOrder = 0;
  uint64_t nextSeq = 0;
  uint64_t generation = 0;  // bumped on every change a waiting sleeper cares about
  // Bumped on every call of a running thread: a thread that still calls the clock (reads the
  // time, works a drive) is busy, not stalled.
  mutable uint64_t activity = 0;
  uint32_t stalls = 0;
  bool keepRecords = true;
  std::vector<SleepRecord> sleeps;

  void Changed() {
    ++generation;
    cv.notify_all();
  }

  // Whether the participant `order` runs next: every other one waits, and none of them is
  // due before it (ties: the one that began waiting first).
  bool NextToWake(uint32_t order) {
    ExtendPolls();
    const Participant& self = participants.at(order);
    for (const auto& [other, p] : participants) {
      if (other == order) continue;
      if (!p.sleeping) return false;  // a running thread holds everyone else back
      if (p.wakeAt < self.wakeAt || (p.wakeAt == self.wakeAt && p.sleepSeq < self.sleepSeq))
        return false;
    }
    return true;
  }

  // A polling participant that would wake while every other one still sleeps moves on to its
  // first step at or after the earliest of their wake times: nothing it watches can change
  // before then. It then counts as having begun that sleep last, as its last step would, so a
  // thread due at the same time runs first.
  // Whoever asks, so that a thread going to sleep finds the poller already out of its way.
  void ExtendPolls() {
    bool extended = false;
    for (auto& [order, p] : participants) {
      if (p.sleeping && p.pollStep != 0) extended = ExtendPoll(order) || extended;
    }
    if (extended) Changed();
  }

  bool ExtendPoll(uint32_t order) {
    Participant& self = participants.at(order);
    uint64_t earliest = UINT64_MAX;
    for (const auto& [other, p] : participants) {
      if (other == order) continue;
      if (!p.sleeping) return false;  // a running thread may change what the poller watches
      earliest = std::min(earliest, p.wakeAt);
    }
    // Alone (nothing will change), or another is due first anyway.
    if (earliest == UINT64_MAX || earliest <= self.wakeAt) return false;
    const uint64_t steps = (earliest - self.wakeAt + self.pollStep - 1) / self.pollStep;
    self.wakeAt += steps * self.pollStep;
    self.sleepSeq = nextSeq++;
    return true;
  }

  // A new participant waiting for its first turn, due now. Called with `mu` held.
  uint32_t AddStarting() {
    const uint32_t order = nextOrder++;
    participants[order] = Participant{true, nowMs, nextSeq++};
    Changed();
    return order;
  }

  // Waits, with `lock` on `mu` held, until participant `order` runs next; time moves on to
  // its wake time if that lies ahead.
  void WaitForTurn(std::unique_lock<std::mutex>& lock, uint32_t order) {
    uint64_t seen = generation;
    uint64_t seenActivity = activity;
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
      Participant& self = participants.at(order);
      if (NextToWake(order)) {
        nowMs = std::max(nowMs, self.wakeAt);
        break;
      }
      cv.wait_for(lock, std::chrono::milliseconds(100));
      const auto now = std::chrono::steady_clock::now();
      if (generation != seen || activity != seenActivity) {
        seen = generation;
        seenActivity = activity;
        quietSince = now;
      } else if (now - quietSince >= kStallLimit) {
        // Some thread neither sleeps nor ends nor works the machine (blocked elsewhere,
        // e.g. on the user): stop waiting for it, so nothing hangs.
        ++stalls;
        nowMs = std::max(nowMs, participants.at(order).wakeAt);
        break;
      }
    }
    participants.at(order).sleeping = false;
    participants.at(order).pollStep = 0;
    Changed();
  }

  // Called with `mu` held: the calling thread's join order, joining as a running thread if
  // it does not take part yet.
  uint32_t Join(const std::shared_ptr<State>& self);
  // Runs on a thread started by StartThread, before its body.
  void Begin(const std::shared_ptr<State>& self, uint32_t order);

  void Leave(uint32_t order) {
    std::lock_guard lock(mu);
    if (participants.erase(order) != 0) Changed();
  }
};

namespace {

// The clocks a thread takes part in, with its join order on each; leaving them when the
// thread ends lets the others run. Weak, because a clock may be gone before the thread ends.
struct Membership {
  struct Entry {
    std::weak_ptr<Clock::State> clock;
    uint32_t order = 0;
  };
  std::vector<Entry> clocks;

  ~Membership() {
    for (Entry& e : clocks)
      if (auto state = e.clock.lock()) state->Leave(e.order);
  }
  // Compared by owner: a clock that is gone never matches a new one at the same address.
  const Entry* Find(const std::shared_ptr<Clock::State>& state) const {
    for (const Entry& e : clocks)
      if (!e.clock.owner_before(state) && !state.owner_before(e.clock)) return &e;
    return nullptr;
  }
  void Add(const std::shared_ptr<Clock::State>& state, uint32_t order) {
    std::erase_if(clocks, [](const Entry& e) { return e.clock.expired(); });
    clocks.push_back({state, order});
  }
};

// Each thread's Membership, on the heap under a thread-specific key whose destructor leaves
// the clocks when the thread ends. Not a thread_local object with a destructor: with MinGW's
// emulated TLS a thread's thread_local storage is freed before such destructors run, so the
// destructor read freed memory and the thread's end often never reached the clock.
class MembershipKey {
 public:
  MembershipKey() : ok_(pthread_key_create(&key_, &Release) == 0) {}
  MembershipKey(const MembershipKey&) = delete;
  MembershipKey& operator=(const MembershipKey&) = delete;

  // The calling thread's Membership, made on first use. Should the system give no key, the
  // thread keeps one that never leaves: it then takes part until the clock ends.
  Membership& ForThisThread() const {
    if (ok_) {
      if (void* p = pthread_getspecific(key_)) return *static_cast<Membership*>(p);
      auto made = std::make_unique<Membership>();
      if (pthread_setspecific(key_, made.get()) == 0) return *made.release();  // the key's now
    }
    thread_local Membership* kept = nullptr;
    if (kept == nullptr) kept = new Membership();
    return *kept;
  }

 private:
  static void Release(void* p) { delete static_cast<Membership*>(p); }

  pthread_key_t key_{};
  const bool ok_;
};

const MembershipKey& Memberships() {
  static const MembershipKey kKey;
  return kKey;
}

}  // namespace

uint32_t Clock::State::Join(const std::shared_ptr<State>& self) {
  ++activity;
  Membership& membership = Memberships().ForThisThread();
  if (const Membership::Entry* e = membership.Find(self)) return e->order;
  const uint32_t order = nextOrder++;
  participants[order] = Participant{};
  membership.Add(self, order);
  Changed();
  return order;
}

void Clock::State::Begin(const std::shared_ptr<State>& self, uint32_t order) {
  Memberships().ForThisThread().Add(self, order);
  std::unique_lock lock(mu);
  WaitForTurn(lock, order);
}

Clock::Clock(ClockMode mode, int64_t startTimeS)
    : mode_(mode),
      startTimeS_(startTimeS),
      realStart_(std::chrono::steady_clock::now()),
      state_(std::make_shared<State>()) {}

Clock::~Clock() = default;

uint64_t Clock::NowMs() const {
  std::lock_guard lock(state_->mu);
  ++state_->activity;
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

void Clock::Sleep(uint32_t ms) { SleepFor(ms, 0); }

void Clock::Poll(uint32_t stepMs) { SleepFor(stepMs, stepMs); }

void Clock::KeepRecords(bool keep) {
  std::lock_guard lock(state_->mu);
  state_->keepRecords = keep;
  if (!keep) std::vector<SleepRecord>().swap(state_->sleeps);
}

void Clock::SleepFor(uint32_t ms, uint32_t pollStep) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (mode_ == ClockMode::Real) {
    if (s.keepRecords) s.sleeps.push_back({ms, 0, s.nowMs});
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  const uint32_t order = s.Join(state_);
  State::Participant& self = s.participants.at(order);
  if (s.keepRecords) s.sleeps.push_back({ms, order, s.nowMs});
  self.sleeping = true;
  self.pollStep = pollStep;
  self.wakeAt = s.nowMs + ms;
  self.sleepSeq = s.nextSeq++;
  // Due before every other thread: it goes on at once, and no other thread could run now, so
  // none is woken. A thread polling every 30 ms through an hour-long wait of another thus
  // costs no hand-overs (the others' stall watch still sees the activity).
  if (s.NextToWake(order)) {
    s.nowMs = std::max(s.nowMs, self.wakeAt);
    self.sleeping = false;
    self.pollStep = 0;
    return;
  }
  s.Changed();
  s.WaitForTurn(lock, order);
}

void Clock::TakePart() {
  if (mode_ != ClockMode::Virtual) return;
  std::lock_guard lock(state_->mu);
  state_->Join(state_);
}

std::optional<std::thread> Clock::StartThread(std::function<void()> body) {
  if (mode_ != ClockMode::Virtual) {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      return std::nullopt;
    }
  }
  uint32_t order = 0;
  {
    std::lock_guard lock(state_->mu);
    state_->Join(state_);  // the starter holds time while the new thread waits its turn
    order = state_->AddStarting();
  }
  try {
    return std::thread([state = state_, order, body = std::move(body)] {
      state->Begin(state, order);
      body();
    });
  } catch (const std::system_error&) {
    state_->Leave(order);
    return std::nullopt;
  }
}

void Clock::Advance(uint64_t ms) {
  std::lock_guard lock(state_->mu);
  ++state_->activity;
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
