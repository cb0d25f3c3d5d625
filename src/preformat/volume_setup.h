#pragma once
#include <cstdint>

#include "common/context.h"

namespace llf {

inline constexpr int kNoVolumeBuilt = -2;
inline constexpr int kSecureFailed = 192;

// Builds the drive's volumes for its layout code: result of the last volume built, -2 when
// none was, or a failure of the secure volume sequence.
int SetUpVolumes(Context& ctx, size_t deviceIndex, uint8_t layout);

// Ends every running "Rundll32.exe" process (name compared without regard to case).
void StopRundll(Context& ctx);

// Fills the first 512 bytes of the shared command buffer with zeros and the password at
// `offset` (16 for the first announcement, 0 for the second).
void FillPasswordBlock(Context& ctx, size_t offset);

}  // namespace llf
