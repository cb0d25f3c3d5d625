#pragma once
#include <cstdint>
#include <span>

#include "device/controller_traits.h"
#include "transport/context.h"

namespace llf {

// The controller code of a controller information record: family * 256 + model, or one of
// the two fixed codes selected by the variant byte 454.
uint16_t ControllerCodeOf(std::span<const uint8_t> record);

// Re-discovers the drive, reads its controller information record and returns its code;
// 0 when the record cannot be read.
uint16_t IdentifyController(Context& ctx);

}  // namespace llf
