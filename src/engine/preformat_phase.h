#pragma once
#include <cstdint>
#include <span>

#include "transport/command_result.h"
#include "transport/command_set.h"
#include "transport/context.h"

namespace llf {

// The PREFORMAT request's time limit in seconds for a controller and firmware revision.
uint32_t PreformatTimeLimit(uint16_t controllerCode, uint16_t revision);
// Whether PREFORMAT carries the vendor signature for this controller.
bool PreformatSigned(uint16_t controllerCode);

// The preformat a controller and firmware revision take: its signature, time limit and info
// block patch. The engine adds what the run found (format type, counts, info blocks).
PreformatRequest PreformatRequestFor(uint16_t controllerCode, uint16_t revision);

// Tells the controller to preformat itself; returns the outcome of the PREFORMAT request.
[[nodiscard]] CommandResult RunPreformatPhase(Context& ctx, const PreformatRequest& request);

}  // namespace llf
