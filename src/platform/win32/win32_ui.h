#pragma once
// The user interface as Windows shows it: dialogs from the program's templates run by
// DialogBoxParam, message boxes, window timers, the message pump, a console for the version
// switch. Unattended (--yes), the confirmation answers Format by itself and every message
// box answers OK after a short moment, so the windows still appear (its caption and text
// also go to standard error).
#include "platform/win32/windows_api.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/interrupt_deferral.h"
#include "platform/platform.h"

namespace llf {

struct Win32UiOptions {
  bool unattended = false;
  // While the drive is rebuilt the session's end is held back (none: it acts at once).
  InterruptDeferral* interrupts = nullptr;
};

class Win32Ui : public ClockedUi {
 public:
  explicit Win32Ui(const Win32UiOptions& options);
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  // On an emulated machine the program's sleeps run on its clock. While the progress window
  // is up, the window thread then waits on that clock too, so the work it watches is not
  // held back by a thread that only waits for window messages.
  void SetClock(Platform& platform) override { clock_ = &platform; }

  void ShowMessage(const MessageBoxRequest& request) override;
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void PumpMessages() override;
  bool AllocConsole() override;
  void ConsoleWrite(const std::string& text) override;
  void ConsoleWaitKey() override;

  // --- for the dialog procedure
  bool unattended() const { return options_.unattended; }
  InterruptDeferral* interrupts() const { return options_.interrupts; }
  Platform* clock() const { return clock_; }
  HICON icon() const { return icon_; }
  void PushDialog(HWND dialog);
  void PopDialog(HWND dialog);
  bool IsOurDialog(HWND window);
  // The message boxes in front of the dialogs that are up go back in front of a dialog that
  // opened after them (the worker may ask before the progress window has opened).
  void RaiseBoxes();
  // A message box of ours in front of the innermost dialog, owned by it.
  void BringForward(HWND box);

 private:
  // A message box in front of the dialogs, for as long as it is up.
  class BoxShown {
   public:
    BoxShown(Win32Ui& ui, bool owned);
    ~BoxShown();
    BoxShown(const BoxShown&) = delete;
    BoxShown& operator=(const BoxShown&) = delete;

   private:
    Win32Ui& ui_;
    const bool owned_;
  };

  HWND MainWindow();
  // The innermost running dialog (the main window when it runs alone).
  HWND LastPopup();

  Win32UiOptions options_;
  Platform* clock_ = nullptr;
  HICON icon_ = nullptr;
  // Running dialogs, outermost first: the first is the main window that owns message boxes.
  std::mutex dialogsMutex_;
  std::vector<HWND> dialogs_;
  // Threads showing a message box owned by a dialog.
  std::vector<DWORD> boxThreads_;
  bool consoleAllocated_ = false;
};

}  // namespace llf
