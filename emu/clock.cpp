#include "emu/clock.h"

#include <ctime>
#include <thread>

namespace llf::emu {

Clock::Clock(ClockMode mode, int64_t startTimeS)
    : mode_(mode), startTimeS_(startTimeS), realStart_(std::chrono::steady_clock::now()) {}

uint64_t Clock::NowMs() const {
  std::lock_guard lock(mu_);
  if (mode_ == ClockMode::Virtual) return addedMs_;
  const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - realStart_);
  return static_cast<uint64_t>(real.count()) + addedMs_;
}

int64_t Clock::WallSeconds() const {
  if (mode_ == ClockMode::Virtual) return startTimeS_ + static_cast<int64_t>(NowMs() / 1000);
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(addedMs_ / 1000);
}

void Clock::Sleep(uint32_t ms) {
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(ms);
    if (mode_ == ClockMode::Virtual) {
      addedMs_ += ms;
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Clock::Advance(uint64_t ms) {
  std::lock_guard lock(mu_);
  addedMs_ += ms;
}

std::vector<uint32_t> Clock::Sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace llf::emu
