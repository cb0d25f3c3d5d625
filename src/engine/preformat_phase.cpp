#include "engine/preformat_phase.h"

#include <chrono>

#include "engine/info_block.h"
#include "discovery/controller_traits.h"
#include "transport/transport.h"
#include "transport/dispatch/dispatch.h"

namespace llf {

uint32_t PreformatTimeLimit(uint16_t controllerCode, uint16_t revision) {
  const ControllerTraits traits = TraitsOf(controllerCode);
  if (traits.longPreformatOnRevision1 && revision == 0x0001) return 60000;
  return traits.preformatTimeLimit;
}

bool PreformatSigned(uint16_t controllerCode) { return TraitsOf(controllerCode).listed; }

PreformatRequest PreformatRequestFor(uint16_t controllerCode, uint16_t revision) {
  PreformatRequest request;
  request.controllerCode = controllerCode;
  request.signatureFlag = PreformatSigned(controllerCode);
  request.timeLimit = std::chrono::seconds{PreformatTimeLimit(controllerCode, revision)};
  request.patchInfoBlock = &PatchInfoBlock;
  return request;
}

CommandResult RunPreformatPhase(Context& ctx, const PreformatRequest& request) {
  return CurrentTransport(ctx).PreformatPhase(ctx, request);
}

}  // namespace llf
