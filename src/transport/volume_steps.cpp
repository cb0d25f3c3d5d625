/*
 * Prepares the password block in the shared command buffer and ends Rundll32 processes for the
 * volume set-up.
 */
#include "transport/volume_steps.h"

#include <algorithm>

#include "common/ascii_text.h"

namespace llf {

void FillPasswordBlock(Context& ctx, size_t offset) {
  // Clearing first matters on the second announcement: the password left at offset 16 must not
  // remain behind the one at 0.
  std::fill(ctx.commandBuffer.begin(), ctx.commandBuffer.begin() + 512, uint8_t{0});
  std::copy(ctx.secure.password.begin(), ctx.secure.password.end(),
            ctx.commandBuffer.begin() + static_cast<long>(offset));
}

void StopRundll(Context& ctx) {
  for (const ProcessEntry& p : ctx.platform.ListProcesses()) {
    if (!EqualsIgnoringCase(p.exeName, "Rundll32.exe")) continue;
    ctx.platform.TerminateProcess(p.pid);
    ctx.platform.Sleep(10);
  }
}

}  // namespace llf
