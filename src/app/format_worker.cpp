#include "app/format_worker.h"

#include <optional>
#include <thread>

#include "discovery/confirmed_drive.h"
#include "discovery/controller_identification.h"
#include "engine/preformat.h"
#include "engine/verification.h"

namespace llf {
namespace {

class ProgressDialog : public DialogHandler {
 public:
  explicit ProgressDialog(Context& ctx, FormatShared& shared) : ctx_(ctx), shared_(shared) {}

  void OnInit(DialogWindow& window) override {
    std::lock_guard lock(shared_.windowMutex);
    shared_.progressWindow = &window;
    // The worker ended between the decision to show this window and its creation: no timer
    // was armed for it, so it closes at once.
    if (shared_.workerFinished) window.EndDialog(kCommandCancel);
  }
  void OnCommand(DialogWindow&, int) override {}  // Enter and Escape do nothing
  void OnTimer(DialogWindow& window, int timerId) override {
    if (timerId != kCloseTimerId) return;
    window.KillTimer(kCloseTimerId);
    ctx_.platform.DebugOutput("ThreadFun : OnTime close win");
    window.EndDialog(kCommandCancel);
  }
  void Detach() {
    std::lock_guard lock(shared_.windowMutex);
    shared_.progressWindow = nullptr;
  }

 private:
  Context& ctx_;
  FormatShared& shared_;
};

}  // namespace

DialogTemplate ProgressDialogTemplate() {
  DialogTemplate t;
  t.id = kDialogProgress;
  t.title = "Formatting...";
  t.hasCloseBox = false;
  t.controls = {{kControlProgressText, "Formatting Disk...", false}};
  return t;
}

void FormatAndVerifyDrive(Context& ctx, FormatShared& shared) {
  const int32_t word = shared.workWord.load(std::memory_order_acquire);
  const auto formatType = static_cast<uint8_t>(word & 0xFF);
  const bool onePlane = ((word >> 8) & 0xFF) != 0;
  ctx.engine.progressValue.store(0, std::memory_order_release);
  // Only the re-discovery is wanted: the check below decides on the drive it selected.
  (void)IdentifyController(ctx);
  // A re-discovery that does not find the confirmed drive first must not format whatever
  // it found instead.
  EngineOutcome result = ctx.discovery.confirmedDrive && !ConfirmedDriveSelected(ctx)
                             ? EngineOutcome{EngineResult::kDriveNotFound, std::nullopt}
                             : PreFormat(ctx, formatType, onePlane, &shared.record);
  // Success means formatted and verified: what was written must read back as written.
  if (result.Ok() && ctx.engine.verify.enabled) {
    ctx.EnterPhase(FormatPhase::Verification);
    shared.record.verification = VerifyFormat(ctx, shared.record.volumes, ctx.engine.verify.points,
                                              ctx.platform.UnguessableValue());
    shared.record.verified = true;
    if (shared.record.verification.verdict != VerifyVerdict::Good) {
      result = {EngineResult::kVerificationFailed, std::nullopt};
    }
  }
  {
    std::lock_guard lock(shared.windowMutex);
    shared.outcome = result;
    shared.workerFinished = true;
    if (shared.progressWindow != nullptr) {
      shared.progressWindow->SetTimer(kCloseTimerId, kCloseTimerPeriod);
    }
  }
  ctx.engine.progressValue.store(100, std::memory_order_release);
}

EngineOutcome RunFormatWorker(Context& ctx, int32_t workWord, FormatRecord* record) {
  FormatShared shared;
  shared.workWord.store(workWord, std::memory_order_release);
  ctx.engine.progressValue.store(0, std::memory_order_release);
  Platform& platform = ctx.platform;
  std::optional<std::thread> worker =
      platform.StartThread([&ctx, &shared] { FormatAndVerifyDrive(ctx, shared); });
  // Without a worker nothing would ever raise the progress value: report a failure.
  if (!worker) return {EngineResult::kWorkerNotStarted, std::nullopt};

  while (ctx.engine.progressValue.load(std::memory_order_acquire) < 10) platform.Sleep(kStartPoll);
  const int32_t progress = ctx.engine.progressValue.load(std::memory_order_acquire);
  if (progress >= 10 && progress <= 99) {
    ProgressDialog dialog(ctx, shared);
    platform.ui().RunModal(ProgressDialogTemplate(), dialog);
    dialog.Detach();
  }
  platform.Sleep(kResultPause);
  while (ctx.engine.progressValue.load(std::memory_order_acquire) < 100)
    platform.ui().PumpMessages();
  worker->join();
  if (record != nullptr) *record = shared.record;
  return shared.outcome;
}

}  // namespace llf
