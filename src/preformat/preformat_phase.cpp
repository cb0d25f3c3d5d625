#include "preformat/preformat_phase.h"

#include <algorithm>
#include <array>

#include "preformat/info_block.h"
#include "preformat/model_list.h"
#include "transport/dispatch.h"
#include "transport/pass_through.h"

namespace llf {

uint32_t PreformatTimeLimit(uint16_t controllerCode, uint16_t revision) {
  uint32_t t = 6000;
  if ((controllerCode == 0x2153 && revision == 0x0001) || InModelList(controllerCode, 4)) {
    t = 60000;
  }
  if (controllerCode == 0x2044 || controllerCode == 0x2045) t = 12000;
  return t;
}

bool PreformatSigned(uint16_t controllerCode) { return InModelList(controllerCode, kListedFrom); }

int RunPreformatPhase(Context& ctx, const PhaseRequest& request) {
  if (ctx.transportMode != kModePassThrough) {
    // The ASPI and private-driver phases arrive with their back ends.
    return 1;
  }
  std::array<uint8_t, kInfoBlockSize> block{};
  ReadInfo(ctx, "INFO");
  std::copy(ctx.commandBuffer.begin(), ctx.commandBuffer.end(), block.begin());
  PatchInfoBlock(request.controllerCode, block);
  NT_WriteInfo(ctx, ctx.currentLetter, std::span<uint8_t>(block).first(512));
  // Refused by the platform before it reached the drive (the drive is in use): the
  // preformat would be refused the same way, after the volume's lock attempts.
  if (ctx.changeRefused) return static_cast<int>(sys::kErrorDriveLocked);

  PreformatRequest pre;
  pre.formatType = request.formatType;
  pre.signatureFlag = PreformatSigned(request.controllerCode);
  pre.timeoutSeconds = PreformatTimeLimit(request.controllerCode, request.revision);
  pre.blockCount = request.blockCount;
  pre.spare2 = request.spare2;
  pre.onePlane = request.onePlane;
  return NT_Preformat(ctx, pre);
}

}  // namespace llf
