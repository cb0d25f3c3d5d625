#include "platform/terminal_ui.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace llf {
namespace {

// A dialog shown on the terminal: keeps the texts of its controls and its end state.
// Timers may be armed from the worker thread, so everything is guarded.
class TerminalWindow : public DialogWindow {
 public:
  explicit TerminalWindow(const DialogTemplate& dialog) {
    for (const DialogControl& c : dialog.controls) texts_[c.id] = c.text;
  }
  void SetControlText(int controlId, const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_[controlId] = text;
  }
  void EndDialog(int result) override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    result_ = result;
    changed_.notify_all();
  }
  void SetTimer(int timerId, uint32_t periodMs) override {
    std::lock_guard lock(mutex_);
    timers_[timerId] = periodMs;
    changed_.notify_all();
  }
  void KillTimer(int timerId) override {
    std::lock_guard lock(mutex_);
    timers_.erase(timerId);
  }

  std::string Text(int controlId) {
    std::lock_guard lock(mutex_);
    return texts_[controlId];
  }
  bool Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int Result() {
    std::lock_guard lock(mutex_);
    return result_;
  }
  // Waits up to `wait` for a timer or the end; returns the id of an armed timer and its
  // period, or 0 when none is armed. No wait is only a look: the virtual clock's modal loop
  // looks every 50 ms of its time, which must not cost a system call each.
  std::pair<int, uint32_t> WaitForTimer(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (wait.count() > 0)
      changed_.wait_for(lock, wait, [&] { return ended_ || !timers_.empty(); });
    if (timers_.empty()) return {0, 0};
    return *timers_.begin();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::string> texts_;
  std::map<int, uint32_t> timers_;
  bool ended_ = false;
  int result_ = 0;
};

// Puts the terminal into single-key mode for one read and restores it on every way out.
class SingleKeyMode {
 public:
  SingleKeyMode() {
    if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~SingleKeyMode() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

enum class Answer { Format, Cancel, Other };

// Only the two words and their first letters count, in either case, blanks around ignored:
// an empty line or "forget it" must never format.
Answer ParseAnswer(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r\v\f");
  if (first == std::string::npos) return Answer::Other;
  const size_t last = line.find_last_not_of(" \t\r\v\f");
  std::string word = line.substr(first, last - first + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "f" || word == "format") return Answer::Format;
  if (word == "c" || word == "cancel") return Answer::Cancel;
  return Answer::Other;
}

std::string FirstStaticText(const DialogTemplate& dialog, TerminalWindow& window) {
  for (const DialogControl& c : dialog.controls) {
    if (!c.button) return window.Text(c.id);
  }
  return {};
}

}  // namespace

TerminalUi::TerminalUi(std::istream& in, std::ostream& out, const TerminalOptions& options)
    : in_(in), out_(out), options_(options) {}

TerminalUi::LineRead TerminalUi::ReadLine(std::string& line) {
  line.clear();
  size_t discarded = 0;
  for (int c = in_.get(); c != std::char_traits<char>::eof(); c = in_.get()) {
    if (c == '\n') return discarded == 0 ? LineRead::Line : LineRead::TooLong;
    if (discarded == 0 && line.size() < kMaxAnswerBytes) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    // An over-long line is read on without being kept. Input that never ends its line
    // (/dev/zero) is not an answer at all: stop reading it.
    if (++discarded > kMaxDiscardBytes) {
      line.clear();
      return LineRead::End;
    }
  }
  // The last line may lack its line feed; an over-long one is no answer all the same.
  if (discarded == 0 && !line.empty()) return LineRead::Line;
  line.clear();
  return LineRead::End;
}

void TerminalUi::ShowMessage(const MessageBoxRequest& request) {
  {
    std::lock_guard lock(outMutex_);
    // A message shown during the progress window starts on a line of its own.
    out_ << (progressLineOpen_ ? "\n" : "") << (request.caption + ": " + request.text + "\n")
         << std::flush;
    progressLineOpen_ = false;
  }
  if (options_.unattended) return;
  std::string ignored;
  ReadLine(ignored);  // any line, or end of input, is OK
}

int TerminalUi::RunModal(const DialogTemplate& dialog, DialogHandler& handler) {
  for (const DialogControl& c : dialog.controls) {
    if (c.button) return RunConfirmation(dialog, handler);
  }
  return RunProgress(dialog, handler);
}

int TerminalUi::RunConfirmation(const DialogTemplate& dialog, DialogHandler& handler) {
  TerminalWindow window(dialog);
  handler.OnInit(window);
  int unclearAnswers = 0;  // in a row, since the last answer that was taken
  while (!window.Ended()) {
    out_ << dialog.title << "\n" << FirstStaticText(dialog, window) << "\n";
    std::string prompt;
    for (const DialogControl& c : dialog.controls) {
      if (!c.button || c.text.empty()) continue;
      if (!prompt.empty()) prompt += " / ";
      // "[F]ormat": the first letter in brackets, then the rest of the label.
      prompt += '[';
      prompt.append(c.text, 0, 1);
      prompt += ']';
      prompt.append(c.text, 1);
    }
    if (!options_.texts.question.empty()) prompt = options_.texts.question;
    else prompt += '?';
    out_ << prompt << " " << std::flush;
    int command = kCommandCancel;
    std::string line;
    if (options_.unattended) {
      out_ << "F (--yes)" << std::endl;
      command = kCommandOk;
    } else {
      const LineRead read = ReadLine(line);
      const Answer answer = read == LineRead::Line ? ParseAnswer(line) : Answer::Other;
      if (read == LineRead::End) {
        out_ << std::endl;  // end of input cancels
      } else if (answer == Answer::Format) {
        command = kCommandOk;
      } else if (answer == Answer::Other && ++unclearAnswers <= kMaxAskAgain) {
        out_ << (options_.texts.askAgain.empty() ? "Please answer F or C."
                                                 : options_.texts.askAgain)
             << std::endl;
        continue;
      } else if (answer == Answer::Other) {
        out_ << (options_.texts.noClearAnswer.empty() ? "No clear answer: cancelled."
                                                      : options_.texts.noClearAnswer)
             << std::endl;
      }
      unclearAnswers = 0;
    }
    handler.OnCommand(window, command);
    // A command that leaves the dialog open would otherwise repeat itself unattended.
    if (options_.unattended && !window.Ended()) {
      handler.OnCommand(window, kCommandCancel);
    }
  }
  return window.Result();
}

int TerminalUi::RunProgress(const DialogTemplate& dialog, DialogHandler& handler) {
  TerminalWindow window(dialog);
  handler.OnInit(window);
  // Elapsed time on the platform's clock when there is one (virtual time on an emulated
  // machine), else on the wall clock.
  auto nowMs = [&]() -> uint64_t {
    if (clock_ != nullptr) return clock_->TickCountMs();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  const uint64_t start = nowMs();
  std::string shown;
  auto show = [&](const char* end) {
    const uint64_t seconds = (nowMs() - start) / 1000;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    const std::string line = std::string(options_.outputIsTerminal ? "\r" : "") + dialog.title +
                             " " + FirstStaticText(dialog, window) + " " + elapsed + end;
    std::lock_guard lock(outMutex_);
    // Redraw only when the line changes, or when a message has taken the line meanwhile.
    if (line == shown && progressLineOpen_) return;
    out_ << line << std::flush;
    shown = line;
    progressLineOpen_ = options_.outputIsTerminal && line.back() != '\n';
  };
  show(options_.outputIsTerminal ? "" : "\n");
  constexpr uint32_t kPollMs = 50;
  while (!window.Ended()) {
    if (clock_ != nullptr) {
      // Poll on the platform clock; a timer fires after its period has passed there.
      clock_->SleepPolling(kPollMs);
      const auto [timerId, period] = window.WaitForTimer(std::chrono::milliseconds(0));
      if (timerId != 0) {
        if (period > kPollMs) clock_->Sleep(period - kPollMs);
        handler.OnTimer(window, timerId);
      }
    } else {
      const auto [timerId, period] = window.WaitForTimer(std::chrono::milliseconds(500));
      if (timerId != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(period));
        handler.OnTimer(window, timerId);
      }
    }
    if (options_.outputIsTerminal) show("");
  }
  if (options_.outputIsTerminal) show("\n");
  return window.Result();
}

bool TerminalUi::AllocConsole() { return options_.outputIsTerminal; }

void TerminalUi::ConsoleWrite(const std::string& text) { out_ << text << std::flush; }

void TerminalUi::ConsoleWaitKey() {
  if (!options_.inputIsTerminal) return;
  SingleKeyMode mode;
  char key = 0;
  [[maybe_unused]] const ssize_t n = ::read(STDIN_FILENO, &key, 1);
}

}  // namespace llf
