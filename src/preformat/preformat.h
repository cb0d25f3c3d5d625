#pragma once
#include <cstdint>

#include "common/context.h"

namespace llf {

// The low-level format of entry 0 of the device table. Returns 0 on success or one of the
// engine's result codes.
int32_t PreFormat(Context& ctx, uint8_t formatType, bool onePlane);

}  // namespace llf
