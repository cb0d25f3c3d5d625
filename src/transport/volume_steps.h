#pragma once
// Small steps of the volume set-up that every transport's form shares.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/command_result.h"
#include "transport/context.h"

namespace llf {

inline constexpr int kNoVolumeBuilt = -2;
inline constexpr int kSecureFailed = 192;

// A volume set-up's number as the transport answers it: kNoVolumeBuilt by name.
[[nodiscard]] constexpr CommandResult VolumeSetUpResult(int code) {
  return code == kNoVolumeBuilt ? CommandResult::NoVolumeBuilt() : CommandResult::FromCode(code);
}

// The Write_Pass block: zeros with the password at `offset` (16 for the first announcement,
// 0 for the second).
std::array<uint8_t, 512> PasswordBlock(const Context& ctx, size_t offset);

}  // namespace llf
