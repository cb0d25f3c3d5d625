// The progress line on a terminal: it names the phase and counts down what is left at most,
// and a diagnostic line never breaks it (written above it, the line cleared and drawn again).
// Without a terminal each phase is one plain line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "platform/terminal_ui.h"
#include "support/fake_platform.h"

namespace llf::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A clock whose window polls run a step of the test.
class PollingPlatform : public FakePlatform {
 public:
  void SleepPolling(std::chrono::milliseconds step) override {
    Sleep(step);
    if (onPoll) onPoll();
  }
  std::function<void()> onPoll;
};

// Ends the window after a number of polls (the close timer is the worker's, not wanted here).
class Window : public DialogHandler {
 public:
  void OnInit(DialogWindow& window) override { window_ = &window; }
  void OnCommand(DialogWindow&, int) override {}
  void End() { window_->EndDialog(kCommandCancel); }

 private:
  DialogWindow* window_ = nullptr;
};

DialogTemplate Progress() {
  DialogTemplate t;
  t.title = "Formatting...";
  t.controls = {{1, "Formatting Disk...", false}};
  return t;
}

TEST(TerminalProgress, ADiagnosticLineGoesAboveTheLiveLine) {
  std::istringstream in;
  std::ostringstream screen;  // standard output and standard error share the terminal
  TerminalOptions options;
  options.outputIsTerminal = true;
  options.texts.timeLeft = "(at most %1 left)";
  TerminalUi ui(in, screen, options, &screen);
  PollingPlatform clock;
  ui.SetClock(clock);
  ASSERT_NE(ui.DiagnosticStream(), nullptr);

  Window window;
  int polls = 0;
  clock.onPoll = [&] {
    ++polls;
    if (polls == 40) *ui.DiagnosticStream() << "SCSI status: 0\n" << std::flush;
    // Two phases between two redraws, then a diagnostic line.
    if (polls == 41) {
      ui.ShowPhase("restoring the records", std::nullopt);
      ui.ShowPhase("writing the volumes", std::nullopt);
      *ui.DiagnosticStream() << "Preformat: done\n" << std::flush;
    }
    if (polls == 60) window.End();
  };
  ui.ShowPhase("rebuilding the flash", std::chrono::minutes{10});
  ui.RunModal(Progress(), window);

  const std::string text = screen.str();
  // The phase and what it may still take, counted down on the clock, rounded up.
  EXPECT_THAT(text,
              HasSubstr("\r\033[KFormatting... rebuilding the flash 00:00 (at most 10:00 left)"));
  EXPECT_THAT(text,
              HasSubstr("\r\033[KFormatting... rebuilding the flash 00:01 (at most 09:59 left)"));
  // The line is cleared, the diagnostic written on a line of its own, the live line drawn
  // again as it was.
  EXPECT_THAT(text,
              HasSubstr("(at most 09:59 left)\r\033[KSCSI status: 0\n"
                        "\r\033[KFormatting... rebuilding the flash 00:01 (at most 09:59 left)"));
  EXPECT_THAT(text, Not(HasSubstr("left)SCSI")));
  // Each phase is drawn as it begins, however short; the diagnostic line redraws the phase
  // it came in, not the one last drawn by the clock. A phase without a bound shows no time
  // left; the last line ends the line.
  EXPECT_THAT(text, HasSubstr("\r\033[KFormatting... restoring the records 00:02"
                              "\r\033[KFormatting... writing the volumes 00:02"
                              "\r\033[KPreformat: done\n"
                              "\r\033[KFormatting... writing the volumes 00:02\r"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(TerminalProgress, WithoutATerminalEachPhaseIsOnePlainLine) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  TerminalOptions options;
  options.texts.progressTitle = "Formatting...";
  options.texts.timeLeft = "(at most %1 left)";
  TerminalUi ui(in, out, options, &err);
  PollingPlatform clock;
  ui.SetClock(clock);
  EXPECT_EQ(ui.DiagnosticStream(), nullptr);  // diagnostics go to standard error as they are

  Window window;
  clock.onPoll = [&] { window.End(); };
  ui.ShowPhase("reading the records", std::nullopt);
  clock.Sleep(std::chrono::seconds{3});
  ui.ShowPhase("rebuilding the flash", std::chrono::milliseconds{90'500});
  ui.RunModal(Progress(), window);  // draws nothing of its own: the phases have their lines
  EXPECT_EQ(out.str(), "Formatting... reading the records 00:00\n"
                       "Formatting... rebuilding the flash 00:03 (at most 01:31 left)\n");
}

}  // namespace
}  // namespace llf::test
