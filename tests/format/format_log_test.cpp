// The log every format leaves: what it holds, where it goes (--log FILE, --no-log), and a log
// that cannot be written costing one warning line, never the format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> LogFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".log") names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(FormatLog, HoldsTheRunLineByLineWithUtcTimes) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const FormatRun f = RunFormat(runner);
  ASSERT_EQ(f.ResultLine(), kOkLine);
  std::istringstream text(f.LogText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u);
  const std::regex stamped(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z (.*)");
  std::vector<std::string> said;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    said.push_back(m[1]);
  }
  // The stamp's day keeps the blank a build date gives days below 10.
  EXPECT_THAT(said[0], ::testing::MatchesRegex(
                           "llformat 2\\.09\\.00\\.01 [0-9]{4}\\.[0-9]{2}[ 0-9][0-9]\\.[0-9]{4}"));
  EXPECT_EQ(said[1], "system: Windows, version word 0x0A280105 (emulated)");
  EXPECT_THAT(said, ::testing::Contains(::testing::StartsWith(
                        "drive: {\"letters\":[\"E\"],\"serial\":\"FT0123456789\"")));
  EXPECT_THAT(said, ::testing::Contains("phase: preformat (at most 16:40:00)"));
  // What the platform wrote for standard error is there too.
  EXPECT_THAT(said, ::testing::Contains("stderr: SCSI status: 0"));
  EXPECT_THAT(said, ::testing::Contains(
                        "message: Information: Formatting has completed successfully. / Log: " +
                        f.LogPath()));
  EXPECT_EQ(said.back(), "result: exit status 0, engine result 0");
  // One line per command, in the order the drive received them, with the same names.
  std::vector<std::string> commands;
  for (const std::string& s : said) {
    if (s.rfind("command ", 0) == 0) commands.push_back(s.substr(8, s.find(' ', 8) - 8));
  }
  EXPECT_EQ(commands, f.run.Kinds());
}

// With --trace the platform echoes every trace line to standard error: the log has it once,
// and still every line of standard error that is no trace.
TEST(FormatLog, ATracedLineIsLoggedOnce) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const FormatRun f = RunFormat(runner, {.args = {"--yes", "--trace"}});
  ASSERT_EQ(f.ResultLine(), kOkLine);
  std::istringstream text(f.LogText());
  std::set<std::string> traces;
  std::vector<std::string> errors;
  for (std::string line; std::getline(text, line);) {
    const std::string said = line.substr(line.find(' ') + 1);
    if (said.rfind("trace: ", 0) == 0) traces.insert(said.substr(7));
    if (said.rfind("stderr: ", 0) == 0) errors.push_back(said.substr(8));
  }
  EXPECT_THAT(traces,
              ::testing::Contains("Preformat: deviceNo=1, format type: 0x7, one plane: No"));
  EXPECT_THAT(errors, ::testing::Contains("SCSI status: 0"));
  for (const std::string& e : errors) EXPECT_EQ(traces.count(e), 0u) << e;
}

TEST(FormatLog, GoesWhereTheUserSaysOrNowhere) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const std::string named = (runner.folder() / "mine.txt").string();
  const FormatRun logged = RunFormat(runner, {.args = {"--yes", "--log", named}});
  EXPECT_EQ(logged.ResultLine(), kOkLine);
  EXPECT_EQ(logged.LogPath(), named);
  EXPECT_THAT(logged.LogText(), HasSubstr(" result: exit status 0"));

  const FormatRun none = RunFormat(runner, {.args = {"--yes", "--no-log"}});
  EXPECT_EQ(none.ResultLine(), kOkLine);
  EXPECT_EQ(none.LogLine(), "");
  EXPECT_THAT(LogFiles(runner.folder()), ::testing::IsEmpty());

  const WorldRun both = runner.Run({.args = {"--yes", "--log", named, "--no-log"}});
  EXPECT_EQ(both.status, 2);
}

TEST(FormatLog, ALogThatCannotBeWrittenIsOneWarningNeverAFailure) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const std::string nowhere = (runner.folder() / "missing" / "x.log").string();
  const FormatRun f = RunFormat(runner, {.args = {"--yes", "--log", nowhere}});
  EXPECT_EQ(f.run.status, 0);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.LogLine(), "");
  const std::string warning =
      "llformat: the log " + nowhere + " cannot be written: No such file or directory\n";
  EXPECT_THAT(f.run.stderrLines, ::testing::Contains(warning));
  size_t warnings = 0;
  for (const std::string& l : f.run.stderrLines) warnings += l.find("the log") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace llf::test
