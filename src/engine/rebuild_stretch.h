#pragma once

#include <chrono>

#include "platform/interrupt_deferral.h"
#include "transport/context.h"

namespace llf {

// From the first change of the drive until its volumes are written and the unit restarted, and
// while verification's points hold their pattern, a request to stop is held back: stopped in
// between, the drive would be left unusable.
class RebuildStretch {
 public:
  RebuildStretch(Context& ctx, std::chrono::seconds atMost) : ctx_(ctx) {
    if (ctx_.interrupts != nullptr)
      ctx_.interrupts->BeginDriveRebuild(ctx_.texts.rebuildNotice, atMost);
  }
  ~RebuildStretch() {
    if (ctx_.interrupts != nullptr) ctx_.interrupts->EndDriveRebuild();
  }
  RebuildStretch(const RebuildStretch&) = delete;
  RebuildStretch& operator=(const RebuildStretch&) = delete;
  void Narrow(std::chrono::seconds atMost) {
    if (ctx_.interrupts != nullptr) ctx_.interrupts->NarrowDriveRebuild(atMost);
  }

 private:
  Context& ctx_;
};

}  // namespace llf
