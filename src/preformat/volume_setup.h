#pragma once
#include <cstdint>

#include "common/controller_record.h"
#include "transport/context.h"
#include "transport/volume_steps.h"

namespace llf {

// Builds the drive's volumes for its layout code, in the form of the current transport:
// result of the last volume built, -2 when none was, or a failure of the secure volume
// sequence.
int SetUpVolumes(Context& ctx, size_t deviceIndex, Layout layout);

}  // namespace llf
