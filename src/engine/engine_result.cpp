/*
 * Maps format outcomes to the numbers shown for them, and some of those numbers back to named
 * results. ShownResult relies on ResultNumber for both sides of its comparison, so a number
 * changed there also changes which message a failed command gets.
 */
#include "engine/engine_result.h"

#include "transport/volume_steps.h"

namespace llf {

int32_t ResultNumber(const EngineOutcome& outcome) {
  switch (outcome.result) {
    case EngineResult::kOk:
      return 0;
    case EngineResult::kUnsupportedMode:
      return 0x2045099;
    case EngineResult::kRecordCorrupted:
      return 0x524D41;  // "AMR"
    case EngineResult::kNotSupported:
      return 0x414553;  // "SEA"
    case EngineResult::kInfoSearchFailed:
      return -4;
    case EngineResult::kWriteInfoFailed:
      return -6;
    case EngineResult::kSecureStatusFailed:
      return 1;
    case EngineResult::kCapacityNoMarker:
      return 165;
    // The same number the transports give a failed secure step.
    case EngineResult::kSecureCheckFailed:
      return kSecureFailed;
    case EngineResult::kDriveNotFound:
      return -101;
    case EngineResult::kDriveInUse:
      return -102;
    case EngineResult::kRecordUnreadable:
      return -103;
    case EngineResult::kVerificationFailed:
      return -104;
    case EngineResult::kWorkerNotStarted:
      return -100;
    // A failure never reads as 0, even one made without its code.
    case EngineResult::kCommandFailed:
      return outcome.commandCode.value_or(-1);
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here.
  return -1;
}

EngineResult ShownResult(const EngineOutcome& outcome) {
  if (outcome.result != EngineResult::kCommandFailed) return outcome.result;
  // Only these five results can stand in for a command's code. A code of -4 shows as
  // kInfoSearchFailed; -101 stays kCommandFailed, although kDriveNotFound has that number.
  for (const EngineResult named :
       {EngineResult::kUnsupportedMode, EngineResult::kRecordCorrupted, EngineResult::kNotSupported,
        EngineResult::kInfoSearchFailed, EngineResult::kWriteInfoFailed}) {
    if (ResultNumber(EngineOutcome{named, std::nullopt}) == ResultNumber(outcome)) return named;
  }
  return outcome.result;
}

}  // namespace llf
