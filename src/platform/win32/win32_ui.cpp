#include "platform/win32/win32_ui.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/whole_milliseconds.h"
#include "platform/win32/std_streams.h"
#include "platform/win32/wide_text.h"
#include "resource_ids.h"

namespace llf {
namespace {

// Requests from another thread (the worker) to a dialog: they run on the dialog's thread.
constexpr UINT kMsgSetTimer = WM_APP + 1;
constexpr UINT kMsgKillTimer = WM_APP + 2;
constexpr UINT kMsgEnd = WM_APP + 3;
// Posted to itself by a dialog that has just become active (it is shown and in front by then).
constexpr UINT kMsgRaiseBoxes = WM_APP + 4;

// The progress window's wait on an emulated clock (see Win32Ui::SetClock).
constexpr UINT_PTR kClockTimerId = 0x7F00;
constexpr std::chrono::milliseconds kClockTimerReal{10};
constexpr std::chrono::milliseconds kClockStep{50};

// How long an unattended message box stays up before it answers OK, and how often the box's
// helper looks for it.
constexpr std::chrono::milliseconds kAutoAnswerAfter{300};
constexpr std::chrono::milliseconds kBoxPoll{50};

// The session's end counts as a hang-up in the exit status.
constexpr int kSignalSessionEnd = 1;

bool HasButtons(const DialogTemplate& dialog) {
  return std::any_of(dialog.controls.begin(), dialog.controls.end(),
                     [](const DialogControl& c) { return c.button; });
}

class ModalWindow : public DialogWindow {
 public:
  ModalWindow(Win32Ui& ui, const DialogTemplate& dialog, DialogHandler& handler)
      : ui_(ui), dialog_(dialog), handler_(handler) {}

  void SetControlText(int controlId, const std::string& text) override {
    SetDlgItemTextW(hwnd_, controlId, win32::Widen(text).c_str());
  }
  void EndDialog(int result) override {
    ended_ = true;
    if (OnOwnThread()) {
      ::EndDialog(hwnd_, result);
    } else {
      PostMessageW(hwnd_, kMsgEnd, static_cast<WPARAM>(result), 0);
    }
  }
  void SetTimer(int timerId, std::chrono::milliseconds period) override {
    timerRequested_ = true;
    const UINT periodMs = WholeMilliseconds(period);
    if (OnOwnThread()) {
      ::SetTimer(hwnd_, static_cast<UINT_PTR>(timerId), periodMs, nullptr);
    } else {
      PostMessageW(hwnd_, kMsgSetTimer, static_cast<WPARAM>(timerId), periodMs);
    }
  }
  void KillTimer(int timerId) override {
    if (OnOwnThread()) {
      ::KillTimer(hwnd_, static_cast<UINT_PTR>(timerId));
    } else {
      PostMessageW(hwnd_, kMsgKillTimer, static_cast<WPARAM>(timerId), 0);
    }
  }

  static INT_PTR CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<ModalWindow*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      return self->OnInit(hwnd);
    }
    auto* self = reinterpret_cast<ModalWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) return FALSE;
    return self->OnMessage(message, wParam, lParam);
  }

 private:
  bool OnOwnThread() const { return GetCurrentThreadId() == thread_; }

  INT_PTR OnInit(HWND hwnd) {
    hwnd_ = hwnd;
    thread_ = GetCurrentThreadId();
    ui_.PushDialog(hwnd);
    if (ui_.icon() != nullptr) {
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ui_.icon()));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ui_.icon()));
    }
    handler_.OnInit(*this);
    if (HasButtons(dialog_)) {
      if (ui_.unattended() && !ended_) PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    } else if (ui_.clock() != nullptr && !ended_) {
      ::SetTimer(hwnd, kClockTimerId, WholeMilliseconds(kClockTimerReal), nullptr);
    }
    return TRUE;
  }

  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id != IDOK && id != IDCANCEL) return FALSE;
        // Enter must never destroy a drive: the dialog manager turns it into the command of
        // Format's id whichever control has the focus, so that command is dropped while Enter
        // is down. Format takes a click or the space bar.
        if (id == IDOK && HasButtons(dialog_) && GetKeyState(VK_RETURN) < 0) return TRUE;
        handler_.OnCommand(*this, id);
        // Unattended, a Format that leaves the dialog open would only repeat itself.
        if (ui_.unattended() && id == IDOK && HasButtons(dialog_) && !ended_) {
          handler_.OnCommand(*this, IDCANCEL);
        }
        return TRUE;
      }
      case WM_TIMER:
        if (wParam == kClockTimerId) {
          WaitOnClock();
        } else {
          handler_.OnTimer(*this, static_cast<int>(wParam));
        }
        return TRUE;
      case kMsgSetTimer:
        ::SetTimer(hwnd_, wParam, static_cast<UINT>(lParam), nullptr);
        return TRUE;
      case kMsgKillTimer:
        ::KillTimer(hwnd_, wParam);
        return TRUE;
      case kMsgEnd:
        ::EndDialog(hwnd_, static_cast<INT_PTR>(wParam));
        return TRUE;
      case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) PostMessageW(hwnd_, kMsgRaiseBoxes, 0, 0);
        return FALSE;
      case kMsgRaiseBoxes:
        ui_.RaiseBoxes();
        return TRUE;
      case WM_PAINT:
        return PaintMinimised();
      case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(ui_.icon());
      case WM_QUERYENDSESSION:
        // Ending the session while the drive is rebuilt would leave it unusable: refuse, and
        // stop as a hang-up would once the format is done.
        if (ui_.interrupts() == nullptr || !ui_.interrupts()->HoldBack(kSignalSessionEnd)) {
          return FALSE;
        }
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, FALSE);
        return TRUE;
      case WM_ENDSESSION:
        // The session ends whatever we answered: keep the process for as long as the system
        // waits, so the rebuild may still end.
        if (wParam != FALSE && ui_.interrupts() != nullptr) {
          ui_.interrupts()->HoldBack(kSignalSessionEnd);
          ui_.interrupts()->WaitForRebuildEnd();
        }
        return FALSE;
      case WM_DESTROY:
        ui_.PopDialog(hwnd_);
        return FALSE;
      default:
        return FALSE;
    }
  }

  // The minimised dialog draws its icon centred in its client area.
  INT_PTR PaintMinimised() {
    if (!IsIconic(hwnd_) || ui_.icon() == nullptr) return FALSE;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd_, &client);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, ui_.icon());
    EndPaint(hwnd_, &ps);
    return TRUE;
  }

  // Sleeps on the emulated clock in steps until the dialog ends, its close timer is asked
  // for, or a window message arrives (that one is handled, then the wait goes on).
  void WaitOnClock() {
    ::KillTimer(hwnd_, kClockTimerId);
    Platform* clock = ui_.clock();
    while (!ended_ && !timerRequested_ && HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) {
      clock->SleepPolling(kClockStep);
    }
    if (!ended_) ::SetTimer(hwnd_, kClockTimerId, WholeMilliseconds(kClockTimerReal), nullptr);
  }

  Win32Ui& ui_;
  const DialogTemplate& dialog_;
  DialogHandler& handler_;
  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  std::atomic<bool> ended_{false};
  std::atomic<bool> timerRequested_{false};
};

// A helper thread of a message box: finds the box on the showing thread once it is up, brings
// it in front of the dialogs (an owned box), and unattended answers it as a click on OK would.
struct BoxHelper {
  Win32Ui* ui = nullptr;
  bool raise = false;
  bool unattended = false;
  bool answerNow = false;  // unattended, once the box has been up for a moment
  bool raised = false;
  bool answered = false;
  bool done() const { return (!raise || raised) && (!unattended || answered); }
};

BOOL CALLBACK HelpBox(HWND window, LPARAM param) {
  auto* helper = reinterpret_cast<BoxHelper*>(param);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring_view(cls) != L"#32770" || !IsWindowVisible(window) ||
      helper->ui->IsOurDialog(window)) {
    return TRUE;
  }
  if (helper->raise && !helper->raised) {
    helper->ui->BringForward(window);
    helper->raised = true;
  }
  if (helper->answerNow && !helper->answered) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    helper->answered = true;
  }
  return FALSE;
}

// A message box the worker shows in front of the dialogs: raised above one that opened later.
BOOL CALLBACK RaiseBox(HWND window, LPARAM param) {
  auto* ui = reinterpret_cast<Win32Ui*>(param);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  if (std::wstring_view(cls) == L"#32770" && IsWindowVisible(window) && !ui->IsOurDialog(window))
    ui->BringForward(window);
  return TRUE;
}

UINT IconStyle(Icon icon) {
  switch (icon) {
    case Icon::Error:
      return MB_ICONERROR;
    case Icon::Information:
      return MB_ICONINFORMATION;
    case Icon::Exclamation:
      return MB_ICONEXCLAMATION;
  }
  return 0;
}

}  // namespace

Win32Ui::Win32Ui(const Win32UiOptions& options) : options_(options) {
  icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(LLF_IDI_APP));
}

Win32Ui::~Win32Ui() {
  if (consoleAllocated_) FreeConsole();
}

void Win32Ui::PushDialog(HWND dialog) {
  std::lock_guard lock(dialogsMutex_);
  dialogs_.push_back(dialog);
}

void Win32Ui::PopDialog(HWND dialog) {
  std::lock_guard lock(dialogsMutex_);
  std::erase(dialogs_, dialog);
}

bool Win32Ui::IsOurDialog(HWND window) {
  std::lock_guard lock(dialogsMutex_);
  return std::find(dialogs_.begin(), dialogs_.end(), window) != dialogs_.end();
}

Win32Ui::BoxShown::BoxShown(Win32Ui& ui, bool owned) : ui_(ui), owned_(owned) {
  if (!owned_) return;
  std::lock_guard lock(ui_.dialogsMutex_);
  ui_.boxThreads_.push_back(GetCurrentThreadId());
}

Win32Ui::BoxShown::~BoxShown() {
  if (!owned_) return;
  std::lock_guard lock(ui_.dialogsMutex_);
  const auto it = std::find(ui_.boxThreads_.begin(), ui_.boxThreads_.end(), GetCurrentThreadId());
  if (it != ui_.boxThreads_.end()) ui_.boxThreads_.erase(it);
}

void Win32Ui::BringForward(HWND box) {
  // Owned by the innermost dialog, so the system keeps it above that one.
  const HWND top = LastPopup();
  if (top != nullptr && GetWindow(box, GW_OWNER) != top)
    SetWindowLongPtrW(box, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(top));
  SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void Win32Ui::RaiseBoxes() {
  std::vector<DWORD> threads;
  {
    std::lock_guard lock(dialogsMutex_);
    threads = boxThreads_;
  }
  if (!threads.empty()) EnumWindows(RaiseBox, reinterpret_cast<LPARAM>(this));
}

HWND Win32Ui::MainWindow() {
  std::lock_guard lock(dialogsMutex_);
  return dialogs_.empty() ? nullptr : dialogs_.front();
}

HWND Win32Ui::LastPopup() {
  std::lock_guard lock(dialogsMutex_);
  return dialogs_.empty() ? nullptr : dialogs_.back();
}

void Win32Ui::ShowMessage(const MessageBoxRequest& request) {
  // Owned by the main window, in front of whatever it shows: the re-plug prompt comes while
  // the progress window is up and must not open behind it.
  const HWND owner = request.owned ? LastPopup() : nullptr;
  UINT style = MB_OK | IconStyle(request.icon);
  if (owner == nullptr) style |= MB_SETFOREGROUND;
  // A dialog that opens while the box is up brings it back in front (RaiseBoxes).
  const BoxShown shown(*this, request.owned);
  // The report goes in the box, above the message it leads to.
  const std::string boxText =
      request.report.empty() ? request.text : request.report + "\n" + request.text;
  const std::wstring text = win32::Widen(boxText);
  const std::wstring caption = win32::Widen(request.caption);
  // Nobody reads the box: what it said stays on record, as "<caption>: <text>".
  if (options_.unattended) {
    win32::WriteStdErr(request.report + request.caption + ": " + request.text + "\n");
  }
  if (!request.owned && !options_.unattended) {
    MessageBoxW(owner, text.c_str(), caption.c_str(), style);
    return;
  }
  // The worker may ask before the progress window has opened, and a window that opens after
  // the box would cover it: once the box shows, it goes in front.
  const DWORD shower = GetCurrentThreadId();
  std::atomic<bool> closed{false};
  std::thread helper([this, shower, &closed, owned = request.owned] {
    BoxHelper help{this, owned, options_.unattended};
    for (std::chrono::milliseconds waited{}; !closed && !help.done(); waited += kBoxPoll) {
      Sleep(WholeMilliseconds(kBoxPoll));
      help.answerNow = help.unattended && waited + kBoxPoll >= kAutoAnswerAfter;
      if (!closed) EnumThreadWindows(shower, HelpBox, reinterpret_cast<LPARAM>(&help));
    }
  });
  MessageBoxW(owner, text.c_str(), caption.c_str(), style);
  closed = true;
  helper.join();
}

int Win32Ui::RunModal(const DialogTemplate& dialog, DialogHandler& handler) {
  ModalWindow window(*this, dialog, handler);
  const INT_PTR result =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialog.id), MainWindow(),
                      &ModalWindow::Procedure, reinterpret_cast<LPARAM>(&window));
  // A template that cannot be loaded ends the dialog as Cancel, never as Format.
  return result <= 0 ? kCommandCancel : static_cast<int>(result);
}

void Win32Ui::PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool Win32Ui::AllocConsole() {
  if (::AllocConsole()) consoleAllocated_ = true;
  return consoleAllocated_;
}

void Win32Ui::ConsoleWrite(const std::string& text) {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  const std::wstring wide = win32::Widen(text);
  DWORD written = 0;
  WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
  CloseHandle(out);
}

void Win32Ui::ConsoleWaitKey() {
  if (options_.unattended) return;
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  CloseHandle(in);
}

}  // namespace llf
