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
#include <streambuf>
#include <string>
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
  void SetTimer(int timerId, std::chrono::milliseconds period) override {
    std::lock_guard lock(mutex_);
    timers_[timerId] = period;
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
  std::pair<int, std::chrono::milliseconds> WaitForTimer(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (wait.count() > 0) changed_.wait_for(lock, wait, [&] { return ended_ || !timers_.empty(); });
    if (timers_.empty()) return {0, std::chrono::milliseconds{}};
    return *timers_.begin();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::string> texts_;
  std::map<int, std::chrono::milliseconds> timers_;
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

// "01:12", or from an hour on "1:02:03".
std::string MinutesSeconds(uint64_t ms) {
  const auto seconds = static_cast<unsigned long long>(ms / 1000);
  char text[40];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%02llu:%02llu", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

// Collects the platform's diagnostic output into lines and hands each whole line to the
// terminal, which writes it above its live line.
class DiagnosticBuffer : public std::streambuf {
 public:
  explicit DiagnosticBuffer(TerminalUi& ui) : ui_(ui) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::string line;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(traits_type::to_char_type(c));
      if (pending_.back() != '\n') return c;
      line.swap(pending_);
    }
    ui_.WriteAbove(line);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }
  // A flushed part of a line is shown as a line of its own: it must not wait for an end that
  // may never come.
  int sync() override {
    std::string line;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return 0;
      line.swap(pending_);
    }
    ui_.WriteAbove(line + "\n");
    return 0;
  }

 private:
  TerminalUi& ui_;
  std::mutex mutex_;
  std::string pending_;
};

TerminalUi::TerminalUi(std::istream& in, std::ostream& out, const TerminalOptions& options,
                       std::ostream* err)
    : in_(in), out_(out), err_(err), options_(options) {
  if (options_.outputIsTerminal && err_ != nullptr) {
    diagnosticBuffer_ = std::make_unique<DiagnosticBuffer>(*this);
    diagnosticStream_ = std::make_unique<std::ostream>(diagnosticBuffer_.get());
  }
}

TerminalUi::~TerminalUi() = default;

std::ostream* TerminalUi::DiagnosticStream() { return diagnosticStream_.get(); }

void TerminalUi::WriteAbove(const std::string& line) {
  std::lock_guard lock(outMutex_);
  if (progressLineOpen_) out_ << "\r\033[K" << std::flush;
  *err_ << line << std::flush;
  if (progressLineOpen_) out_ << liveLine_ << std::flush;
}

uint64_t TerminalUi::NowMs() const {
  // The platform's clock when there is one (virtual time on an emulated machine), else the
  // wall clock.
  if (clock_ != nullptr) return static_cast<uint64_t>(clock_->MonotonicTime().count());
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// "<title> <phase> <elapsed> (at most <left> left)"; called with outMutex_ held.
std::string TerminalUi::PhaseLine(const std::string& title, const std::string& fallback) {
  const uint64_t now = NowMs();
  if (!progressStart_) progressStart_ = now;
  std::string line = title + " " + (phaseText_.empty() ? fallback : phaseText_) + " " +
                     MinutesSeconds(now - *progressStart_);
  if (phaseLeft_ && !phaseText_.empty()) {
    const uint64_t spent = now - phaseSince_;
    const auto leftAtStart = static_cast<uint64_t>(phaseLeft_->count());
    const uint64_t left = leftAtStart > spent ? leftAtStart - spent : 0;
    // Whole seconds, rounded up: never less than what may be left.
    std::string text =
        options_.texts.timeLeft.empty() ? "(at most %1 left)" : options_.texts.timeLeft;
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, MinutesSeconds((left + 999) / 1000 * 1000));
    line += " " + text;
  }
  return line;
}

void TerminalUi::ShowPhase(const std::string& text, std::optional<std::chrono::milliseconds> left) {
  std::lock_guard lock(outMutex_);
  phaseText_ = text;
  phaseLeft_ = left;
  phaseSince_ = NowMs();
  if (!progressStart_) progressStart_ = phaseSince_;
  const std::string title =
      options_.texts.progressTitle.empty() ? "Formatting..." : options_.texts.progressTitle;
  if (options_.outputIsTerminal) {
    // Drawn over the live line at once, not at its next redraw: a phase shorter than the
    // redraw's interval is seen too, and a diagnostic line redraws the phase it came in.
    if (progressLineOpen_) {
      liveLine_ = "\r\033[K" + PhaseLine(title, text);
      out_ << liveLine_ << std::flush;
    }
    return;
  }
  // Without a terminal each phase is one plain line.
  out_ << PhaseLine(title, text) << "\n" << std::flush;
}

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
    out_ << (progressLineOpen_ ? "\n" : "") << request.report
         << (request.caption + ": " + request.text + "\n") << std::flush;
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
  auto show = [&](const char* end) {
    const std::string fallback = FirstStaticText(dialog, window);
    std::lock_guard lock(outMutex_);
    // On a terminal the line is drawn over itself: back to its start, the old text cleared.
    const std::string line = std::string(options_.outputIsTerminal ? "\r\033[K" : "") +
                             PhaseLine(dialog.title, fallback) + end;
    // Redraw only when the line changes, or when a message has taken the line meanwhile.
    if (line == liveLine_ && progressLineOpen_) return;
    out_ << line << std::flush;
    liveLine_ = line;
    progressLineOpen_ = options_.outputIsTerminal && line.back() != '\n';
  };
  // Without a terminal the window is one plain line, unless the phases have their own.
  bool phasesShown = false;
  {
    std::lock_guard lock(outMutex_);
    phasesShown = !phaseText_.empty();
  }
  if (options_.outputIsTerminal || !phasesShown) show(options_.outputIsTerminal ? "" : "\n");
  constexpr std::chrono::milliseconds kPoll{50};
  while (!window.Ended()) {
    if (clock_ != nullptr) {
      // Poll on the platform clock; a timer fires after its period has passed there.
      clock_->SleepPolling(kPoll);
      const auto [timerId, period] = window.WaitForTimer(std::chrono::milliseconds(0));
      if (timerId != 0) {
        if (period > kPoll) clock_->Sleep(period - kPoll);
        handler.OnTimer(window, timerId);
      }
    } else {
      const auto [timerId, period] = window.WaitForTimer(std::chrono::milliseconds(500));
      if (timerId != 0) {
        std::this_thread::sleep_for(period);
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
