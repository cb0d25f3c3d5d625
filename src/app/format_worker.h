#pragma once
// The worker that runs one format and the dialog thread's side of waiting for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "engine/preformat.h"
#include "transport/context.h"

namespace llf {

inline constexpr int kDialogProgress = 130;
inline constexpr int kControlProgressText = 1013;
inline constexpr int kCloseTimerId = 200;
inline constexpr std::chrono::milliseconds kCloseTimerPeriod{50};
inline constexpr std::chrono::milliseconds kStartPoll{30};
inline constexpr std::chrono::milliseconds kResultPause{4500};

DialogTemplate ProgressDialogTemplate();

// What the worker and the window thread share for one format.
struct FormatShared {
  std::atomic<int32_t> workWord{0};
  // How the format ended; the worker's until it has finished.
  EngineOutcome outcome;
  // Guards the hand-over of the close timer: the worker arms it only on a window that
  // exists, and a window created after the worker finished closes itself.
  std::mutex windowMutex;
  DialogWindow* progressWindow = nullptr;
  bool workerFinished = false;
  // What the format did, for the report; the worker's until it has finished.
  FormatRecord record;
};

// The worker thread's body: re-identifies the drive, runs the engine, verifies what it wrote
// (unless the settings say not to), stores its outcome.
void FormatAndVerifyDrive(Context& ctx, FormatShared& shared);

// Starts the worker with the work word (format type in bits 0-7, one-plane flag in bits
// 8-15), shows the progress window while the long phase runs, pauses, and returns how the
// format ended (kWorkerNotStarted when no worker could be started: the user sees "Format
// FAILED!!!"). The worker starts through the platform, so that an emulated machine's clock
// knows it from before it runs.
// `record`, when given, gets what the format did.
[[nodiscard]] EngineOutcome RunFormatWorker(Context& ctx, int32_t workWord,
                                            FormatRecord* record = nullptr);

}  // namespace llf
