#include "preformat/preformat_phase.h"

#include "preformat/info_block.h"
#include "device/controller_traits.h"
#include "transport/transport.h"

namespace llf {

uint32_t PreformatTimeLimit(uint16_t controllerCode, uint16_t revision) {
  const ControllerTraits traits = TraitsOf(controllerCode);
  // Seconds, overriding the traits' own limit. The ASPI transport multiplies by 1000 into 32-bit
  // milliseconds: 60000 gives 60,000,000, which fits.
  if (traits.longPreformatOnRevision1 && revision == 0x0001) return 60000;
  return traits.preformatTimeLimit;
}

bool PreformatSigned(uint16_t controllerCode) { return TraitsOf(controllerCode).listed; }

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
  call.infoAsBefore = request.infoAsBefore;
  call.infoAsRead = request.infoAsRead;
  return CurrentTransport(ctx).PreformatPhase(ctx, call);
}

}  // namespace llf
