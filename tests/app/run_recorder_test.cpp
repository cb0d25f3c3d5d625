// A format's log whose writing fails part way (a full disk, a stick pulled out): one warning
// line on standard error, the run goes on, and its result names no log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_recorder.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

// Takes `room` writes, then refuses every one.
class FillingLog final : public LogFile {
 public:
  FillingLog(std::vector<std::string>& lines, int room) : lines_(lines), room_(room) {}
  bool Write(std::string_view text) override {
    if (room_ <= 0) return false;
    --room_;
    lines_.emplace_back(text);
    return true;
  }

 private:
  std::vector<std::string>& lines_;
  int room_;
};

TEST(RunRecorder, ALogThatFillsUpIsOneWarningAndTheResultNamesNoLog) {
  test::FakePlatform platform;
  std::ostringstream events;
  std::vector<std::string> written;
  RunRecorder recorder(
      Language::English, &events, [&written](const LogPlan&, const std::string& name) {
        return LogFileOutcome{std::make_unique<FillingLog>(written, 4), "/logs/" + name, ""};
      });
  recorder.SetLogPlan({LogPlan::Kind::Folder, "/logs"});
  recorder.Attach(platform, "2.09.00.01", true);
  recorder.SetDrive(DriveFacts{});
  recorder.BeginFormat();
  ASSERT_TRUE(recorder.LogPath().has_value());
  for (int i = 0; i < 6; ++i) recorder.OnCommand({"WRITE_SECTORS", "E", "ok", true});
  recorder.OnPhase(FormatPhase::Volumes, std::nullopt);
  recorder.OnMessage(4, "Information", "Formatting has completed successfully.");
  recorder.SetEngineResult(EngineOutcome{});
  recorder.Finish(0, true);

  EXPECT_EQ(written.size(), 4u);
  EXPECT_FALSE(recorder.LogPath().has_value());
  ASSERT_EQ(platform.stderrLines.size(), 1u) << ::testing::PrintToString(platform.stderrLines);
  EXPECT_THAT(platform.stderrLines[0],
              ::testing::AllOf(::testing::StartsWith("llformat: the log /logs/drive-"),
                               ::testing::EndsWith("Z.log cannot be written: write failed\n")));
  // The format's own result is untouched.
  std::vector<std::string> lines;
  std::istringstream stream(events.str());
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  // The events are compact JSON in a fixed order (the Windows build of the tests has no JSON
  // parser of its own).
  EXPECT_THAT(lines.back(), ::testing::StartsWith(R"({"event":"result",)"));
  EXPECT_THAT(lines.back(), ::testing::HasSubstr(R"("success":true,"engine_result":0,)"));
  EXPECT_THAT(lines.back(), ::testing::HasSubstr(R"("exit":0,"log":null,)"));
}

}  // namespace
}  // namespace llf
