#pragma once
// The user interface on a text terminal: a message box is one line "<caption>: <text>" that
// waits for Enter, the confirmation dialog asks "[F]ormat / [C]ancel", the progress window
// is one live line with the elapsed time. End of input answers OK / Cancel, so nothing ever
// waits on a closed input; in unattended mode every question answers itself.
#include <iosfwd>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace llf {

// The confirmation's own words, in the user's language; empty ones keep the English below.
struct TerminalTexts {
  std::string question;       // in place of "[F]ormat / [C]ancel?", built from the buttons
  std::string askAgain;       // "Please answer F or C."
  std::string noClearAnswer;  // "No clear answer: cancelled."
};

struct TerminalOptions {
  bool unattended = false;    // --yes: Format, then OK to every message box
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  TerminalTexts texts{};
};

class TerminalUi : public ClockedUi {
 public:
  TerminalUi(std::istream& in, std::ostream& out, const TerminalOptions& options);
  // The progress window waits on the platform's clock, so that on a virtual clock its
  // timer runs in the same time as the work it watches.
  void SetClock(Platform& platform) override { clock_ = &platform; }

  void ShowMessage(const MessageBoxRequest& request) override;
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void PumpMessages() override {}
  bool AllocConsole() override;
  void ConsoleWrite(const std::string& text) override;
  void ConsoleWaitKey() override;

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
  // The worker shows its message boxes while the window thread draws the progress line:
  // each line goes out whole.
  std::mutex outMutex_;
  // A live progress line is on the terminal without its line end (guarded by outMutex_).
  bool progressLineOpen_ = false;
  TerminalOptions options_;
  Platform* clock_ = nullptr;
};

}  // namespace llf
