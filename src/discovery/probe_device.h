#pragma once
#include "transport/context.h"

namespace llf {

inline constexpr int kProbeFound = 0;
inline constexpr int kProbeNotFound = 1;

// Rebuilds the device table from nothing over the current transport and selects entry 0.
// Returns 0 when at least one drive was found, 1 otherwise.
[[nodiscard]] int ProbeDevice(Context& ctx);

}  // namespace llf
