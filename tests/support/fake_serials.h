#pragma once
// A serial source for tests: a settable clock and the classic C run-time rand() recurrence,
// so the serials a test sees are reproducible.
#include <cstdint>

#include "common/serial_source.h"

namespace llf::test {

class FakeSerials : public SerialSource {
 public:
  int64_t TimeSeconds() override { return seconds; }
  void SeedRandom(uint32_t seed) override { state = seed; }
  int Random() override {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
  int64_t seconds = 1'000'000'000;
  uint32_t state = 1;
};

}  // namespace llf::test
