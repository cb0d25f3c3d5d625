#pragma once
// Small steps of the volume set-up that every transport's form shares.
#include <cstddef>
#include <string>

#include "transport/context.h"

namespace llf {

inline constexpr int kNoVolumeBuilt = -2;
inline constexpr int kSecureFailed = 192;

// Ends every running "Rundll32.exe" process (name compared without regard to case).
void StopRundll(Context& ctx);

// Fills the first 512 bytes of the shared command buffer with zeros and the password at
// `offset` (16 for the first announcement, 0 for the second).
void FillPasswordBlock(Context& ctx, size_t offset);

}  // namespace llf
