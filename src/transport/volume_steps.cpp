#include "transport/volume_steps.h"

#include <algorithm>

#include "common/ascii_text.h"

namespace llf {

std::array<uint8_t, 512> PasswordBlock(const Context& ctx, size_t offset) {
  std::array<uint8_t, 512> block{};
  std::copy(ctx.secure.password.begin(), ctx.secure.password.end(),
            block.begin() + static_cast<long>(offset));
  return block;
}

void StopRundll(Context& ctx) {
  for (const ProcessEntry& p : ctx.platform.ListProcesses()) {
    if (!EqualsIgnoringCase(p.exeName, "Rundll32.exe")) continue;
    ctx.platform.TerminateProcess(p.pid);
    ctx.platform.Sleep(10);
  }
}

}  // namespace llf
