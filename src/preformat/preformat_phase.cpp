#include "preformat/preformat_phase.h"

#include "preformat/info_block.h"
#include "preformat/model_list.h"
#include "transport/transport.h"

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
  PreformatCall call;
  call.controllerCode = request.controllerCode;
  call.formatType = request.formatType;
  call.signatureFlag = PreformatSigned(request.controllerCode);
  call.timeLimitSeconds = PreformatTimeLimit(request.controllerCode, request.revision);
  call.blockCount = request.blockCount;
  call.spare1 = request.spare1;
  call.spare2 = request.spare2;
  call.onePlane = request.onePlane;
  call.patchInfoBlock = &PatchInfoBlock;
  return CurrentTransport(ctx).PreformatPhase(ctx, call);
}

}  // namespace llf
