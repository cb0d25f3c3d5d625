// A request to stop during a format, as the real process gets it: SIGINT, SIGTERM and SIGHUP
// stop a run at once before the drive changes and after it is rebuilt, and are held back in
// between with one line on standard error; a pipe closed under the program and closed
// standard streams do no harm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "format/format_world.h"
#include "support/live_child.h"

namespace llf::test {
namespace {

const char kPrompt[] = "[F]ormat / [C]ancel? ";
// The one line the pass-through preformat always writes to standard error.
const char kPreformatLine[] = "SCSI status: 0\n";
const char kReplugText[] = "Please unplug the USB flash drive";
// The engine has written its block back by the re-plug: the last stretch is what is left.
const std::string kNotice =
    "llformat: The drive is being rebuilt: stopping now would leave it unusable. The format "
    "finishes first, then the program stops (at most 10 min left).";

// The command kinds the drive received, from the world's command log.
std::vector<std::string> LoggedKinds(const std::filesystem::path& log) {
  std::vector<std::string> kinds;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("command")) kinds.push_back(j["command"].get<std::string>());
  }
  return kinds;
}

bool ChangesTheDrive(const std::string& kind) {
  static const std::set<std::string> kReads = {"TEST_UNIT_READY", "REQUEST_SENSE",
                                               "INQUIRY",         "READ_CAPACITY_10",
                                               "READ_SECTORS",    "READ_INFO",
                                               "READ_FLASH_ID",   "READ_PAGE",
                                               "STATUS_POLL",     "MODE_SWITCH",
                                               "READ_AREA_TABLE", "READ_SECURE_STATUS"};
  return kReads.count(kind) == 0;
}

void ExpectFormatted(const WorldRunner& runner) {
  EXPECT_TRUE(PartitionedFat((runner.folder() / "floppy_primary.img").string(), "FAT16   "));
  EXPECT_TRUE(BareFat((runner.folder() / "floppy_secondary.img").string(), 2880));
}

class HeldBack : public ::testing::TestWithParam<int> {};

TEST_P(HeldBack, WhileTheDriveIsRebuiltTheFormatFinishesAndTheStatusSaysInterrupted) {
  const int signal = GetParam();
  const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
  LiveChild child({"--emulate", runner.worldPath().string()});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForOut(kPrompt)) << child.out();
  child.Write("f\n");
  ASSERT_TRUE(child.WaitForOut(kReplugText)) << child.out();
  child.Signal(signal);
  ASSERT_TRUE(child.WaitForErr(kNotice)) << child.err();
  // A second request is held back as well.
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitForErr(kNotice + "\n" + kNotice)) << child.err();
  child.Write("\n");  // the re-plug is done
  ASSERT_TRUE(child.WaitForOut(kOkLine)) << child.out();
  child.Finish();  // end of input answers the result message
  EXPECT_EQ(child.endSignal(), 0);
  EXPECT_EQ(child.status(), 128 + signal);
  EXPECT_EQ(child.err(), kPreformatLine + kNotice + "\n" + kNotice + "\n");
  ExpectFormatted(runner);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldBack, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// For a script the held-back request does not turn the format into a failure: the result
// event says it succeeded, and its exit status that the run was interrupted.
TEST(Interrupted, AHeldBackRequestLeavesTheResultEventsVerdict) {
  nlohmann::json world = nlohmann::json::parse(
      std::ifstream(std::filesystem::path(LLF_SOURCE_DIR) / "examples/worlds/layout4_floppy.json"));
  world["drives"][0]["fail"] = {{{"command", "PREFORMAT"}, {"signal", "SIGTERM"}}};
  const WorldRunner runner(world.dump());
  LiveChild child({"--emulate", runner.worldPath().string(), "--yes", "--json"});
  child.Finish();
  EXPECT_EQ(child.endSignal(), 0);
  EXPECT_EQ(child.status(), 128 + SIGTERM);
  const std::string last = child.out().substr(child.out().rfind('\n', child.out().size() - 2) + 1);
  const nlohmann::json result = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(result.is_object()) << child.out();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["engine_result"], 0);
  EXPECT_EQ(result["exit"], 128 + SIGTERM);
  ExpectFormatted(runner);
}

TEST(Interrupted, BeforeTheFirstChangeItStopsAtOnceWithNothingChanged) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
    LiveChild child({"--emulate", runner.worldPath().string()});
    ASSERT_TRUE(child.WaitForOut(kPrompt)) << child.out();
    child.Signal(signal);
    EXPECT_TRUE(child.WaitForEnd());  // without an answer
    child.Finish();
    EXPECT_EQ(child.endSignal(), signal);
    EXPECT_EQ(child.err(), "");
    const std::vector<std::string> kinds = LoggedKinds(runner.folder() / "commands.jsonl");
    EXPECT_FALSE(kinds.empty());
    for (const std::string& kind : kinds) EXPECT_FALSE(ChangesTheDrive(kind)) << kind;
  }
}

TEST(Interrupted, AfterTheRestartItStopsAtOnce) {
  const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
  LiveChild child({"--emulate", runner.worldPath().string()});
  ASSERT_TRUE(child.WaitForOut(kPrompt)) << child.out();
  child.Write("f\n");
  ASSERT_TRUE(child.WaitForOut(kReplugText)) << child.out();
  child.Write("\n");
  ASSERT_TRUE(child.WaitForOut(kOkLine)) << child.out();  // waits for Enter now
  child.Signal(SIGINT);
  EXPECT_TRUE(child.WaitForEnd());  // without an answer
  child.Finish();
  EXPECT_EQ(child.endSignal(), SIGINT);
  EXPECT_EQ(child.err(), kPreformatLine);
  ExpectFormatted(runner);
}

// `llformat ... | head -1`: the reader goes away (here before the first line), every write
// to standard output fails, and the format must still run to its end, its result the same.
TEST(Interrupted, AClosedOutputPipeDoesNotStopTheFormat) {
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    const WorldRunner runner = WorldRunner::FromExample("layout4_floppy.json");
    std::vector<std::string> args = {"--emulate", runner.worldPath().string(), "--yes"};
    if (*json != 0) args.push_back(json);
    LiveChild child(args, {}, {.stdOutReaderGone = true});
    child.Finish();
    EXPECT_EQ(child.endSignal(), 0);
    EXPECT_EQ(child.status(), 0);
    ExpectFormatted(runner);
  }
}

// Started with `2>&-`, the first file opened (the log, or without one the image) must not
// become standard error, which the trace then writes into; nor standard output.
TEST(Interrupted, ClosedStandardStreamsAreNotLentToTheWorldsFiles) {
  nlohmann::json noLog = nlohmann::json::parse(
      std::ifstream(std::filesystem::path(LLF_SOURCE_DIR) / "examples/worlds/layout4_floppy.json"));
  noLog.erase("log");
  for (const bool withLog : {true, false}) {
    for (const LiveChildOptions options :
         {LiveChildOptions{.closeStdErr = true}, LiveChildOptions{.closeStdOut = true}}) {
      SCOPED_TRACE(std::string(withLog ? "log, " : "no log, ") +
                   (options.closeStdErr ? "2>&-" : ">&-"));
      const WorldRunner runner =
          withLog ? WorldRunner::FromExample("layout4_floppy.json") : WorldRunner(noLog.dump());
      LiveChild child({"--emulate", runner.worldPath().string(), "--yes", "--trace"}, {}, options);
      child.Finish();
      EXPECT_EQ(child.status(), 0);
      ExpectFormatted(runner);
      if (withLog) {
        const std::vector<std::string> kinds = LoggedKinds(runner.folder() / "commands.jsonl");
        EXPECT_GT(kinds.size(), 20u);
        std::ifstream log(runner.folder() / "commands.jsonl");
        for (std::string line; std::getline(log, line);) {
          EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace llf::test
