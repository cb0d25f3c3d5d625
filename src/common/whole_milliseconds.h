#pragma once
// A duration handed to a call or a record that counts whole milliseconds in 32 bits (a
// Windows wait or timer, the emulated clock): a negative one is no wait at all, and one
// longer than the count holds waits as long as it can.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace llf {

inline uint32_t WholeMilliseconds(std::chrono::milliseconds duration) {
  const int64_t count =
      std::clamp<int64_t>(duration.count(), 0, std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(count);
}

}  // namespace llf
