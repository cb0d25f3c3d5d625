#pragma once
#include <cstdint>

#include "common/context.h"

namespace llf {

// The confirmed drive was not found by a probe after start-up (the worker's, or the one after
// the re-plug prompt); nothing more was sent. No row of its own: "Format FAILED!!!".
inline constexpr int32_t kResultDriveNotFound = -101;
// The platform could not take the drive from the system (a partition in use, or no right to
// hold the disk), so a command that changes the drive was refused before it was sent; the
// platform's own line names what holds it. No row of its own: "Format FAILED!!!".
inline constexpr int32_t kResultDriveInUse = -102;

// The low-level format of entry 0 of the device table. Returns 0 on success or one of the
// engine's result codes.
int32_t PreFormat(Context& ctx, uint8_t formatType, bool onePlane);

}  // namespace llf
