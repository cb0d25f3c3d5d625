// The numbers an outcome is shown as (the result message's log line, the JSON output's
// engine_result, the trace's closing line) are the ones users and scripts have always met.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/engine_result.h"

namespace llf {
namespace {

TEST(EngineResultNumbers, EveryNamedResultKeepsItsNumber) {
  const std::vector<std::pair<EngineResult, int32_t>> cases = {
      {EngineResult::kOk, 0},
      {EngineResult::kUnsupportedMode, 0x2045099},
      {EngineResult::kRecordCorrupted, 0x524D41},
      {EngineResult::kNotSupported, 0x414553},
      {EngineResult::kInfoSearchFailed, -4},
      {EngineResult::kWriteInfoFailed, -6},
      {EngineResult::kSecureStatusFailed, 1},
      {EngineResult::kCapacityNoMarker, 165},
      {EngineResult::kSecureCheckFailed, 192},
      {EngineResult::kDriveNotFound, -101},
      {EngineResult::kDriveInUse, -102},
      {EngineResult::kRecordUnreadable, -103},
      {EngineResult::kVerificationFailed, -104},
      {EngineResult::kWorkerNotStarted, -100},
  };
  for (const auto& [result, number] : cases) {
    EXPECT_EQ(ResultNumber(EngineOutcome{result, std::nullopt}), number)
        << static_cast<int>(result);
  }
}

TEST(EngineResultNumbers, ACommandsCodeIsPassedOutAsItIsAndZeroIsSuccess) {
  EXPECT_EQ(EngineOutcome::OfCommand(CommandResult::Done()), EngineOutcome{});
  EXPECT_TRUE(EngineOutcome::OfCommand(CommandResult::Done()).Ok());
  for (const int32_t code : {-111, -2, -1, 1, 31, 192, 1117}) {
    const EngineOutcome outcome = EngineOutcome::OfCommand(CommandResult::FromCode(code));
    EXPECT_EQ(outcome.result, EngineResult::kCommandFailed) << code;
    EXPECT_FALSE(outcome.Ok()) << code;
    EXPECT_EQ(ResultNumber(outcome), code);
  }
  // A failure never reads as success, even one made without its code.
  EXPECT_NE(ResultNumber(EngineOutcome{EngineResult::kCommandFailed, std::nullopt}), 0);
}

// The result message goes by number: a command's code that is a named result's number shows
// that result's message, any other its own failure.
TEST(EngineResultNumbers, ACommandsCodeShowsTheMessageOfTheResultWithItsNumber) {
  EXPECT_EQ(ShownResult(EngineOutcome::OfCommand(CommandResult::FromCode(-6))),
            EngineResult::kWriteInfoFailed);
  EXPECT_EQ(ShownResult(EngineOutcome::OfCommand(CommandResult::FromCode(-4))),
            EngineResult::kInfoSearchFailed);
  EXPECT_EQ(ShownResult(EngineOutcome::OfCommand(CommandResult::FromCode(0x414553))),
            EngineResult::kNotSupported);
  EXPECT_EQ(ShownResult(EngineOutcome::OfCommand(CommandResult::FromCode(-2))),
            EngineResult::kCommandFailed);
  EXPECT_EQ(ShownResult(EngineOutcome{EngineResult::kDriveInUse, std::nullopt}),
            EngineResult::kDriveInUse);
}

}  // namespace
}  // namespace llf
