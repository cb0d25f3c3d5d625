// The worker / window-thread protocol on a machine without drives: an early refusal, and a
// worker that cannot be started.
#include <gtest/gtest.h>

#include "app/format_worker.h"
#include "engine/preformat.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

TEST(FormatWorker, EarlyRefusalShowsNoProgressWindowAndPausesBeforeTheResult) {
  test::FakePlatform platform;
  Context ctx(platform);
  // No drive answers: the record cannot be read, which the engine refuses before its long
  // phase, so the progress value goes from 0 straight to 100.
  const EngineOutcome outcome = RunFormatWorker(ctx, 0x0007);
  EXPECT_EQ(outcome.result, EngineResult::kRecordUnreadable);
  EXPECT_EQ(ctx.engine.progressValue.load(), 100);
  EXPECT_EQ(platform.fakeUi.modalRuns, 0);  // no progress window
  ASSERT_FALSE(platform.sleeps.empty());
  EXPECT_EQ(platform.sleeps.back(), 4500u);
}

TEST(FormatWorker, AWorkerThatCannotStartEndsWithAFailureInsteadOfWaitingForever) {
  test::FakePlatform platform;
  Context ctx(platform);
  platform.threadsFail = true;
  const EngineOutcome outcome = RunFormatWorker(ctx, 0x0007);
  EXPECT_EQ(outcome.result, EngineResult::kWorkerNotStarted);
  EXPECT_TRUE(platform.sleeps.empty());
}

}  // namespace
}  // namespace llf
