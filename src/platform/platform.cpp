/*
 * Default behaviour for the Platform calls that a system need not override.
 */
#include "platform/platform.h"

#include <exception>
#include <iostream>
#include <random>
#include <system_error>

namespace llf {

std::optional<std::thread> Platform::StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

uint64_t Platform::UnguessableValue() {
  try {
    std::random_device source;
    // Each draw gives 32 bits; the first is widened before the shift so that its bits survive in
    // the upper half.
    return (uint64_t{source()} << 32) ^ source();
  } catch (const std::exception&) {
    // No random source: the clock still makes each run's value its own.
    return static_cast<uint64_t>(TimeSeconds()) * 0x9E3779B97F4A7C15ull ^
           static_cast<uint64_t>(MonotonicTime().count());
  }
}

void Platform::StdOut(const std::string& text) { std::cout << text << std::flush; }

ClaimOutcome Platform::ClaimDrive(const DriveToClaim& /*drive*/) {
  ClaimOutcome outcome;
  // The base claim locks nothing and its KeepRecords returns false, so no records outlast the run.
  outcome.claim = std::make_unique<DriveClaim>();
  return outcome;
}

}  // namespace llf
