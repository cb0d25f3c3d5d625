// The Win32 user interface with the program's own templates: the close timer armed from the
// worker's thread reaches the dialog's thread, and unattended runs answer by themselves.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/format_dialog.h"
#include "app/format_worker.h"
#include "platform/win32/win32_ui.h"

namespace llf {
namespace {

class TimerFromWorker : public DialogHandler {
 public:
  void OnInit(DialogWindow& window) override {
    worker = std::thread([&window] {
      Sleep(100);
      window.SetTimer(kCloseTimerId, kCloseTimerPeriod);
    });
  }
  void OnCommand(DialogWindow&, int) override {}
  void OnTimer(DialogWindow& window, int timerId) override {
    timerThread = GetCurrentThreadId();
    ++ticks;
    window.KillTimer(timerId);
    window.EndDialog(kCommandCancel);
  }
  std::thread worker;
  DWORD timerThread = 0;
  int ticks = 0;
};

TEST(Win32Ui, CloseTimerArmedByTheWorkerRunsOnTheDialogThread) {
  Win32Ui ui{Win32UiOptions{}};
  TimerFromWorker handler;
  EXPECT_EQ(ui.RunModal(ProgressDialogTemplate(), handler), kCommandCancel);
  handler.worker.join();
  EXPECT_EQ(handler.timerThread, GetCurrentThreadId());
  EXPECT_EQ(handler.ticks, 1);
}

class Recorder : public DialogHandler {
 public:
  explicit Recorder(Ui& ui) : ui_(ui) {}
  void OnInit(DialogWindow&) override {}
  void OnCommand(DialogWindow& window, int commandId) override {
    commands.push_back(commandId);
    if (commandId == kCommandOk) {
      // A message owned by the dialog, as the Format command shows one.
      ui_.ShowMessage(MessageBoxRequest{" not found!", "Error", Icon::Error, true, {}});
    } else {
      window.EndDialog(commandId);
    }
  }
  std::vector<int> commands;

 private:
  Ui& ui_;
};

TEST(Win32Ui, UnattendedConfirmationAnswersFormatThenCancelsWhenItStaysOpen) {
  Win32Ui ui{Win32UiOptions{.unattended = true}};
  Recorder handler(ui);
  EXPECT_EQ(ui.RunModal(FormatDialogTemplate(), handler), kCommandCancel);
  EXPECT_EQ(handler.commands, (std::vector<int>{kCommandOk, kCommandCancel}));
}

TEST(Win32Ui, UnattendedMessageBoxesAnswerOnAnyThread) {
  Win32Ui ui{Win32UiOptions{.unattended = true}};
  ui.ShowMessage(MessageBoxRequest{"start-up", "Error", Icon::Error, false, {}});
  std::thread worker([&ui] {
    ui.ShowMessage(MessageBoxRequest{"re-plug", "llformat", Icon::Exclamation, true, {}});
  });
  worker.join();
  SUCCEED();  // reaching here means both boxes were answered without a person
}

}  // namespace
}  // namespace llf
