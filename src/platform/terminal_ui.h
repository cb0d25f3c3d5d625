#pragma once
// The user interface on a text terminal: a message box is one line "<caption>: <text>" that
// waits for Enter, the confirmation dialog asks "[F]ormat / [C]ancel", the progress window
// is one live line with the elapsed time. End of input answers OK / Cancel, so nothing ever
// waits on a closed input; in unattended mode every question answers itself.
#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace llf {

// The confirmation's own words, in the user's language; empty ones keep the English below.
struct TerminalTexts {
  std::string question;       // in place of "[F]ormat / [C]ancel?", built from the buttons
  std::string askAgain;       // "Please answer F or C."
  std::string noClearAnswer;  // "No clear answer: cancelled."
  std::string progressTitle;  // the progress window's title, "Formatting..."
  std::string timeLeft;       // "(at most %1 left)"
};

struct TerminalOptions {
  bool unattended = false;  // --yes: Format, then OK to every message box
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  TerminalTexts texts{};
};

class DiagnosticBuffer;

class TerminalUi : public ClockedUi {
 public:
  // `err`: where diagnostic lines go (standard error).
  TerminalUi(std::istream& in, std::ostream& out, const TerminalOptions& options,
             std::ostream* err = nullptr);
  ~TerminalUi() override;
  // The progress window waits on the platform's clock, so that on a virtual clock its
  // timer runs in the same time as the work it watches.
  void SetClock(Platform& platform) override { clock_ = &platform; }

  void ShowMessage(const MessageBoxRequest& request) override;
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void PumpMessages() override {}
  bool AllocConsole() override;
  void ConsoleWrite(const std::string& text) override;
  void ConsoleWaitKey() override;
  void ShowPhase(const std::string& text, std::optional<std::chrono::milliseconds> left) override;
  // Where the platform's diagnostic lines go, so that they never break the live progress
  // line: on a terminal each line is written above it (the line cleared, then drawn again).
  std::ostream* DiagnosticStream() override;
  void WriteAbove(const std::string& line);

 private:
  int RunConfirmation(const DialogTemplate& dialog, DialogHandler& handler);
  int RunProgress(const DialogTemplate& dialog, DialogHandler& handler);
  // An answer is at most this long; a longer line is discarded as it is read.
  static constexpr size_t kMaxAnswerBytes = 256;
  // How much of one over-long line is read before the input counts as ended.
  static constexpr size_t kMaxDiscardBytes = size_t{64} * 1024;
  // An unclear answer asks again at most this many times in a row, then cancels.
  static constexpr int kMaxAskAgain = 3;
  enum class LineRead { Line, TooLong, End };
  // Reads one answer line without its line feed, keeping at most kMaxAnswerBytes of it.
  LineRead ReadLine(std::string& line);

  std::istream& in_;
  std::ostream& out_;
  std::ostream* err_;
  // The worker shows its message boxes while the window thread draws the progress line:
  // each line goes out whole.
  std::mutex outMutex_;
  // A live progress line is on the terminal without its line end (guarded by outMutex_).
  bool progressLineOpen_ = false;
  TerminalOptions options_;
  Platform* clock_ = nullptr;

  // The phase the format is in (guarded by outMutex_): its text, what it had left at most
  // when it began, and when that was; the format's start, on the same clock.
  uint64_t NowMs() const;
  std::string PhaseLine(const std::string& title, const std::string& fallback);
  std::string phaseText_;
  std::optional<std::chrono::milliseconds> phaseLeft_;
  uint64_t phaseSince_ = 0;
  std::optional<uint64_t> progressStart_;
  // The live line as last drawn (guarded by outMutex_), to draw it again below a diagnostic.
  std::string liveLine_;
  std::unique_ptr<DiagnosticBuffer> diagnosticBuffer_;
  std::unique_ptr<std::ostream> diagnosticStream_;
};

}  // namespace llf
