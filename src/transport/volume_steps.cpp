#include "transport/volume_steps.h"

#include <algorithm>

namespace llf {

std::array<uint8_t, 512> PasswordBlock(const Context& ctx, size_t offset) {
  std::array<uint8_t, 512> block{};
  std::copy(ctx.engine.secure.password.begin(), ctx.engine.secure.password.end(),
            block.begin() + static_cast<long>(offset));
  return block;
}

}  // namespace llf
