// Choosing the drive and answering the confirmation, end to end: --drive shows the program
// one drive, unattended runs never guess among several, and only a clear answer formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "e2e/e2e_texts.h"
#include "support/world_runner.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// Drive 0 on G, drive 1 on E (two_drives.json).
std::set<int> DrivesReached(const WorldRun& run) {
  std::set<int> drives;
  for (const nlohmann::json& line : run.log) drives.insert(line["drive"].get<int>());
  return drives;
}

TEST(DriveOption, ListShowsTheNamedDriveAloneAndNothingElseIsAsked) {
  const WorldRunner world = WorldRunner::FromExample("two_drives.json");
  for (const char* letter : {"G", "g", "G:"}) {
    SCOPED_TRACE(letter);
    const WorldRun run = world.Run({.args = {"--list", "--drive", letter}});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = run.OutLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1].rfind("0   G       GG0000000002   0x2153", 0), 0u) << lines[1];
    EXPECT_EQ(DrivesReached(run), std::set<int>{0});
  }
}

TEST(DriveOption, ADriveThatIsNotThereIsARefusalWithNothingSent) {
  const WorldRunner world = WorldRunner::FromExample("two_drives.json");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--list", "--drive", "Z"}, "No drive Z found.\n"},
      {{"--list", "--drive", "EE0000000001"}, "No drive EE0000000001 found.\n"},
      {{"--drive", "Z"}, kNoDriveLine},
      {{"--drive", "Z", "--yes"}, kNoDriveLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const WorldRun run = world.Run({.args = c.args});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(run.log, IsEmpty());
  }
}

// With two supported drives --yes needs --drive: the refusal lists the drives as --list
// does, and nothing but discovery and reading reaches either drive.
TEST(DriveOption, UnattendedWithSeveralSupportedDrivesRefusesAndListsThem) {
  const WorldRun run = WorldRunner::FromExample("two_drives.json").Run({.args = {"--yes"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.stderrLines.size(), 1u);
  const std::vector<std::string> lines = SplitLines(run.stderrLines[0]);
  ASSERT_EQ(lines.size(), 4u) << run.stderrLines[0];
  EXPECT_EQ(lines[0],
            "llformat: more than one supported drive; --yes needs --drive X to say which:");
  EXPECT_EQ(lines[2].rfind("0   E       EE0000000001   0x2151     yes", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("1   G       GG0000000002   0x2153     yes", 0), 0u) << lines[3];
  for (const nlohmann::json& line : run.log) {
    EXPECT_THAT((std::set<std::string>{"INQUIRY", "READ_INFO", "READ_CAPACITY_10"}),
                Contains(line["command"].get<std::string>()));
  }

  // Named, the other drive is not even shown.
  const WorldRun named = WorldRunner::FromExample("two_drives.json")
                             .Run({.args = {"--yes", "--drive", "E"}, .input = ""});
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(DrivesReached(named), std::set<int>{1});
}

// --- the confirmation answer

const std::vector<std::string> kDialogKinds = {"INQUIRY",   "READ_INFO", "INQUIRY",
                                               "READ_INFO", "READ_INFO", "READ_CAPACITY_10"};

// Lines that end with `text` (the answer is not echoed: a reply shares the prompt's line).
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
  }));
}

struct AnswerCase {
  const char* name;
  std::string input;
  bool formats;
  size_t askedAgain;  // "Please answer F or C." lines
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, OnlyAClearAnswerFormats) {
  const AnswerCase& c = GetParam();
  // The result message after a format takes the end of input as OK.
  const WorldRun run = WorldRunner::FromExample("demo.json").Run({.input = c.input});
  const std::vector<std::string> kinds = run.Kinds();
  const std::vector<std::string> lines = run.OutLines();
  EXPECT_EQ(Count(lines, "Please answer F or C."), c.askedAgain);
  if (c.formats) {
    EXPECT_THAT(kinds, Contains("PREFORMAT"));
    EXPECT_EQ(run.status, 0);
  } else {
    EXPECT_EQ(kinds, kDialogKinds);
    EXPECT_EQ(run.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, Answers,
    ::testing::Values(
        AnswerCase{"f", "f\n", true, 0},
        AnswerCase{"format_with_blanks_and_cr", " \tFoRmAt  \r\n", true, 0},
        AnswerCase{"cancel_word", "CANCEL\n", false, 0},
        AnswerCase{"c_with_blanks", "  c \n", false, 0}, AnswerCase{"end_of_input", "", false, 0},
        // A word that begins with f, and an empty line, are not answers.
        AnswerCase{"forget_it", "forget it\nc\n", false, 1},
        AnswerCase{"enter_alone", "\nc\n", false, 1}, AnswerCase{"fo", "fo\nc\n", false, 1},
        // Asked again three times at most, then cancelled; a clear fourth
        // answer still counts.
        AnswerCase{"four_unclear", "x\n\ny\nz\nf\n", false, 3},
        AnswerCase{"fourth_is_format", "x\n\ny\nf\n", true, 3},
        // An over-long line is discarded whole: its tail is no answer.
        AnswerCase{"long_line_ending_in_format", std::string(300, 'x') + "format\nc\n", false, 1},
        AnswerCase{"long_line_of_f", std::string(257, 'f') + "\nc\n", false, 1},
        // NUL bytes and no line end: taken as the end of input.
        AnswerCase{"zeros", std::string(200000, '\0'), false, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.name); });

TEST(Answers, FourUnclearAnswersCancelWithAMessage) {
  const WorldRun run = WorldRunner::FromExample("demo.json").Run({.input = "a\nb\nc c\nd\nf\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.OutLines(), Contains(kPrompt + "No clear answer: cancelled."));
  EXPECT_THAT(run.Kinds(), Not(Contains("PREFORMAT")));
}

// /dev/zero on standard input: the real binary ends (cancelled) instead of reading for ever.
TEST(Answers, EndlessInputWithoutLineEndsCancels) {
  const WorldRunner world = WorldRunner::FromExample("demo.json");
  const ProcessRun run = RunExeFrom({"--emulate", world.worldPath().string()}, "/dev/zero");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kDialogAtEndOfInput);
}

}  // namespace
}  // namespace llf::test
