#pragma once
#include <cstdint>
#include <span>

#include "common/controller_record.h"
#include "engine/written_volumes.h"
#include "transport/context.h"
#include "transport/volume_steps.h"

namespace llf {

// Builds the drive's volumes for its layout code, in the form of the current transport:
// the result of the last volume built, no volume built when none was, or a failure of the
// secure volume sequence. `written`, when given, gets what was written, for verification (anything it held
// is replaced: the last set-up is what the drive keeps). `recordAsRead`, the controller record
// read earlier in the run, gives a FAT32 volume its flash configuration when the fresh read
// fails (none: 0).
[[nodiscard]] CommandResult SetUpVolumes(Context& ctx, size_t deviceIndex, Layout layout,
                                         WrittenVolumes* written = nullptr,
                                         std::span<const uint8_t> recordAsRead = {});

}  // namespace llf
