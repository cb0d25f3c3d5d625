// The worker and progress protocol seen from a whole format on the virtual clock: the
// window thread's polls, the progress window, the 4,500 ms pause before the result, and the
// engine's code reaching the dialog unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <optional>

#include "format/format_world.h"

namespace llf::test {
namespace {

constexpr uint32_t kWindowThread = 0;  // start-up's thread takes part first

std::vector<emu::SleepRecord> WindowSleeps(const FormatRun& f) {
  std::vector<emu::SleepRecord> out;
  for (const emu::SleepRecord& s : f.sleeps) {
    if (s.thread == kWindowThread) out.push_back(s);
  }
  return out;
}

uint64_t LastCommandMs(const FormatRun& f) {
  uint64_t t = 0;
  for (const nlohmann::json& l : f.run.log) {
    if (l.contains("command")) t = std::max(t, l["t_ms"].get<uint64_t>());
  }
  return t;
}

// An early refusal: the window thread polls at 30 ms until the worker is done, shows no
// window, pauses 4,500 ms and shows the result.
TEST(ProgressProtocol, EarlyRefusalShowsNoWindowAndPausesBeforeTheResult) {
  const WorldRunner runner(World({{"layout", 21}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_FALSE(f.ProgressShown());
  EXPECT_EQ(f.ResultLine(), kUnsupportedModeLine);
  const std::vector<emu::SleepRecord> w = WindowSleeps(f);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().ms, 4500u);
  EXPECT_GE(w.back().atMs, LastCommandMs(f));
  for (size_t i = 0; i + 1 < w.size(); ++i) EXPECT_EQ(w[i].ms, 30u) << i;
  // Nothing but the window thread slept: the worker never paused.
  EXPECT_EQ(w.size(), f.sleeps.size());
}

// A normal format: the progress window's line, its 50 ms polls while the engine works and
// verification reads back, the close timer once the worker is done, then the pause, the
// report and the result.
TEST(ProgressProtocol, NormalFormatShowsTheWindowUntilTheEngineReturns) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const FormatRun f = RunFormat(runner);
  EXPECT_TRUE(f.ProgressShown());
  EXPECT_EQ(f.ResultLine(), kOkLine);
  // Without a terminal each phase is one line, in the engine's order, and the result follows.
  std::vector<std::string> phases;
  for (const std::string& line : f.run.OutLines()) {
    if (line.rfind("Formatting... ", 0) != 0) continue;
    phases.push_back(
        std::regex_replace(line, std::regex(" [0-9:]+( \\(at most [0-9:]+ left\\))?$"), "$1"));
  }
  // The preformat's time limit for this controller (60,000 s) is what it takes at most.
  EXPECT_THAT(phases, ::testing::ElementsAre(
                          "Formatting... reading the records", "Formatting... reading the capacity",
                          "Formatting... rebuilding the flash (at most 16:40:00 left)",
                          "Formatting... restoring the records",
                          "Formatting... writing the volumes", "Formatting... restarting the drive",
                          "Formatting... verifying what was written"));

  const std::vector<emu::SleepRecord> w = WindowSleeps(f);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().ms, 4500u);
  const uint64_t engineDone = LastCommandMs(f);  // verification's last command
  EXPECT_GE(w.back().atMs, engineDone);
  EXPECT_LE(w.back().atMs, engineDone + 100);  // the window closes at the next timer tick
  // The window ran (its 50 ms polls) and closed by its timer.
  EXPECT_TRUE(
      std::any_of(w.begin(), w.end(), [](const emu::SleepRecord& s) { return s.ms == 50; }));
  EXPECT_THAT(f.run.debugLines, ::testing::Contains("ThreadFun : OnTime close win"));
  EXPECT_THAT(f.run.debugLines, ::testing::Contains("ThreadFun : IsPreformatSucc OK\n"));
}

// The engine's own result, as its closing trace line gives it (verification's lines may
// follow it), is the one the dialog turns into a message: negative codes included. The refusals that return before the restart of
// the unit (-6, -4) write no closing line; their message alone shows the code arrived.
TEST(ProgressProtocol, EngineCodesArriveUnchanged) {
  struct Case {
    const char* patch;
    std::optional<int> code;  // as the closing trace line gives it
    std::string line;
  };
  const Case cases[] = {
      {R"({"controller": "0x2233", "record": {"155": 3},
           "fail": [{"command": "READ_AREA_TABLE", "status": 2, "sense_key": 5}]})",
       std::nullopt, kCorruptedLine},
      {R"({"controller": "0x2151", "revision": "0x0201", "rd": {"0": 0}})", std::nullopt,
       kCorruptedLine},
      {R"({"fail": [{"command": "START_STOP_UNIT", "status": 2, "sense_key": 2}]})", -2,
       kFailedLine},
      {R"({"layout": 255})", 5393729, kCorruptedLine},
      {R"({})", 0, kOkLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    const WorldRunner runner(World(nlohmann::json::parse(c.patch)));
    const FormatRun f = RunFormat(runner);
    ASSERT_FALSE(f.run.traceLines.empty());
    if (c.code) {
      const auto closing =
          std::find_if(f.run.traceLines.rbegin(), f.run.traceLines.rend(),
                       [](const std::string& l) { return l.starts_with("Preformat :Finish"); });
      ASSERT_NE(closing, f.run.traceLines.rend());
      EXPECT_EQ(*closing, "Preformat :Finish PreFormat Result=" + std::to_string(*c.code) + "\r\n");
    } else {
      EXPECT_FALSE(f.run.traceLines.back().starts_with("Preformat :Finish"));
    }
    EXPECT_EQ(f.ResultLine(), c.line);
  }
}

}  // namespace
}  // namespace llf::test
