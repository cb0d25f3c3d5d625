#pragma once
#include <cstdint>
#include <span>

#include "discovery/controller_traits.h"
#include "transport/command_set.h"
#include "transport/context.h"

namespace llf {

// The controller code of a controller information record: family * 256 + model, or one of
// the two fixed codes selected by the variant byte 454.
[[nodiscard]] uint16_t ControllerCodeOf(std::span<const uint8_t> record);

// What identification read: the controller code (0 when the record could not be read) and
// the record it comes from (zero then).
struct IdentifiedController {
  uint16_t code = 0;
  InfoBlock record{};
};

// Re-discovers the drive, reads its controller information record and returns its code with
// the record.
[[nodiscard]] IdentifiedController ReadControllerIdentity(Context& ctx);
// Its code alone.
[[nodiscard]] uint16_t IdentifyController(Context& ctx);

}  // namespace llf
