#pragma once
#include <array>
#include <cstdint>

#include "engine/bad_blocks.h"
#include "engine/engine_result.h"
#include "engine/verification.h"
#include "engine/written_volumes.h"
#include "transport/command_set.h"
#include "transport/context.h"
#include "transport/volume_steps.h"

namespace llf {

// What one format did, as far as verification and the drive's report need it; all of it
// from what the engine read or wrote anyway.
struct FormatRecord {
  uint16_t controllerCode = 0;
  InfoBlock record{};  // the controller information record the engine read
  bool recordRead = false;
  uint64_t capacity = 0;  // sectors, as the controller's records gave them
  bool preformatSent = false;
  // The preformat phase's own outcome, which the sequence sets aside.
  CommandResult preformatResult = CommandResult::Done();
  bool areaBlockSent = false;  // the secure volume's area block (tag and PIN)
  int areaBlockResult = 0;     // its write's outcome, which the sequence sets aside
  bool markingRan = false;     // the bad-block walk of the one flash that needs it
  MarkingCounts marking;       // what it met
  bool restarted = false;      // the closing START STOP UNIT was sent
  WrittenVolumes volumes;      // the last volume set-up's
  bool verified = false;       // verification ran
  VerifyOutcome verification;
};

// The low-level format of entry 0 of the device table: how it ended.
// `record`, when given, gets what the format did.
[[nodiscard]] EngineOutcome PreFormat(Context& ctx, uint8_t formatType, bool onePlane,
                                      FormatRecord* record = nullptr);

}  // namespace llf
