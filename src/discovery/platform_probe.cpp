/*
 * Turns the transport the platform offers for a probe form into the mode number that callers
 * store, with negative numbers for adapter-layer failures.
 */
#include "discovery/platform_probe.h"

namespace llf {

int ProbePlatform(Context& ctx, ProbeForm form) {
  switch (ctx.platform.OfferedTransport(form)) {
    case TransportOffer::kNone:
      break;
    case TransportOffer::kDriverUnits:
      return kModeDriver;
    case TransportOffer::kAdapters:
      return kModeAspi;
    case TransportOffer::kPassThrough:
      return kModePassThrough;
    case TransportOffer::kAdapterLayerAbsent:
      return kModeAspiNotLoaded;
    case TransportOffer::kAdapterLayerPartial:
      return kModeAspiNoEntry;
  }
  // Reached for kNone, and for an offer without a case.
  return kModeUnsupported;
}

}  // namespace llf
