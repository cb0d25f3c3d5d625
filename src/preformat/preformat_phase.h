#pragma once
#include <cstdint>
#include <span>

#include "transport/context.h"

namespace llf {

struct PhaseRequest {
  uint16_t controllerCode = 0;
  uint16_t revision = 0;
  uint8_t formatType = 7;
  uint16_t blockCount = 0;
  uint16_t spare1 = 0;
  uint16_t spare2 = 0;
  bool onePlane = false;
  // The info block as it was before an earlier run, cut short, left its patched form on the
  // drive (512 bytes); empty: the one the phase reads is the block as it is.
  std::span<const uint8_t> infoAsBefore{};
  // The info block the engine read (512 bytes), for a phase whose own read fails.
  std::span<const uint8_t> infoAsRead{};
};

// The PREFORMAT request's time limit in seconds for a controller and firmware revision.
uint32_t PreformatTimeLimit(uint16_t controllerCode, uint16_t revision);
// Whether PREFORMAT carries the vendor signature for this controller.
bool PreformatSigned(uint16_t controllerCode);

// Tells the controller to preformat itself; returns the outcome of the PREFORMAT request.
int RunPreformatPhase(Context& ctx, const PhaseRequest& request);

}  // namespace llf
