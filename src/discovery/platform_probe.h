#pragma once
// Chooses the transport for the running system.
#include "transport/context.h"

namespace llf {

// The start-up form reports every ASPI failure as 0; the device-probe form reports a module
// that cannot be loaded as -1 and a missing entry point as -2. The system keeps what each
// form found (platform/transport_offer.h).
inline constexpr int kModeAspiNotLoaded = -1;
inline constexpr int kModeAspiNoEntry = -2;

[[nodiscard]] int ProbePlatform(Context& ctx, ProbeForm form);

}  // namespace llf
