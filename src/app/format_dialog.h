#pragma once
// The confirmation dialog: warns that all data will be destroyed, offers Format and Cancel.
#include <chrono>
#include <cstdint>

#include "app/app_settings.h"
#include "app/run_recorder.h"
#include "engine/preformat.h"
#include "transport/context.h"

namespace llf {

inline constexpr int kDialogFormat = 134;
inline constexpr int kControlPrompt = 1012;

struct IconOrigin {
  int x = 0;
  int y = 0;
};
// Where the minimised dialog draws its icon: centred in the client area.
IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

DialogTemplate FormatDialogTemplate();

class FormatDialog : public DialogHandler {
 public:
  FormatDialog(Context& ctx, const AppSettings& settings, RunRecorder* recorder = nullptr);

  void RunModal();
  // 0 after a successful format, 1 after Cancel or any failure.
  int ExitStatus() const { return exitStatus_; }

  void OnInit(DialogWindow& window) override;
  void OnCommand(DialogWindow& window, int commandId) override;

 private:
  void FormatCommand(DialogWindow& window);
  void ShowResult(const EngineOutcome& outcome, const FormatRecord& record,
                  std::chrono::milliseconds elapsed);

  Context& ctx_;
  AppSettings settings_;
  RunRecorder* recorder_;
  const int32_t onePlane_ = 0;
  const int32_t formatType_ = 7;
  int exitStatus_ = kExitFailed;
};

}  // namespace llf
