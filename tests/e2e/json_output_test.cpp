// A script's view of the program: it runs the real binary with --json and reads standard
// output alone, never the prose. Every output is checked against the JSON Schema, and every
// line of it must be JSON: on the pass-through, ASPI and driver worlds, for a listing, a
// format and a failed format, and for a refused --drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/json_schema.h"
#include "support/world_runner.h"

namespace llf::test {
namespace {

using nlohmann::json;

std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  for (const std::string& line : SplitLines(out)) {
    lines.push_back(json::parse(line, nullptr, false));
    EXPECT_FALSE(lines.back().is_discarded()) << "not JSON: " << line;
  }
  return lines;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProcessRun RunJson(const WorldRunner& world, std::vector<std::string> args) {
  args.insert(args.begin(), {"--emulate", world.worldPath().string()});
  return RunExe(args, "", world.folder());
}

struct Transport {
  const char* name;
  const char* world;
  const char* transport;  // the address's "transport"
  const char* serial;
};

class JsonOn : public ::testing::TestWithParam<Transport> {};

TEST_P(JsonOn, ListAndFormatSayEverythingAScriptNeeds) {
  const Transport& t = GetParam();
  const WorldRunner world = WorldRunner::FromExample(t.world);

  const ProcessRun list = RunJson(world, {"--list", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(MatchesJsonSchema(list.out));
  const std::vector<json> doc = JsonLines(list.out);
  ASSERT_EQ(doc.size(), 1u) << list.out;
  ASSERT_EQ(doc[0]["drives"].size(), 1u);
  const json drive = doc[0]["drives"][0];
  EXPECT_EQ(drive["serial"], t.serial);
  EXPECT_EQ(drive["controller"], "0x2153");
  EXPECT_EQ(drive["supported"], true);
  EXPECT_EQ(drive["address"]["transport"], t.transport);
  EXPECT_EQ(drive["capacity_bytes"].get<uint64_t>(),
            drive["capacity_sectors"].get<uint64_t>() * 512);

  const ProcessRun format = RunJson(world, {"--yes", "--json"});
  EXPECT_EQ(format.status, 0) << format.err;
  EXPECT_TRUE(MatchesJsonSchema(format.out));
  const std::vector<json> events = JsonLines(format.out);
  ASSERT_GE(events.size(), 4u) << format.out;
  // The drive the format starts on is the one the list gave, the result comes last, and the
  // time only grows.
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["drive"], drive);
  std::vector<std::string> phases;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(events[i]["t_ms"], events[i - 1]["t_ms"]);
    }
    if (events[i]["event"] == "phase") phases.push_back(events[i]["phase"]);
  }
  EXPECT_THAT(phases, ::testing::IsSupersetOf({"read_records", "capacity", "preformat", "volumes",
                                               "restart", "verification"}));
  const json& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["engine_result"], 0);
  EXPECT_EQ(result["exit"], 0);
  // The drive's report by name: what was built, and verification's verdict and counts.
  const json& report = result["report"];
  ASSERT_TRUE(report.is_object()) << result;
  // A transport that does not tell the report the serial leaves it null, never another one.
  if (!report["serial"].is_null()) {
    EXPECT_EQ(report["serial"], events.front()["drive"]["serial"]);
  }
  EXPECT_FALSE(report["volumes"].empty()) << report;
  EXPECT_EQ(report["verification"]["verdict"], "good");
  EXPECT_EQ(report["verification"]["good"], report["verification"]["points"]);
  EXPECT_EQ(report["verification"]["overwritten"], 0);
  EXPECT_FALSE(report["lines"].empty());
  ASSERT_TRUE(result["log"].is_string());
  const std::string log = result["log"];
  EXPECT_EQ(std::filesystem::path(log).parent_path(), world.folder());
  EXPECT_EQ(result["message"], "Formatting has completed successfully.\nLog: " + log);
  // The log holds the run: the drive, the preformat command and the result.
  const std::string text = ReadText(log);
  const size_t at = text.find(" drive: ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(json::parse(text.substr(at + 8, text.find('\n', at) - at - 8)), drive);
  EXPECT_THAT(text, ::testing::HasSubstr(" command PREFORMAT "));
  EXPECT_THAT(text, ::testing::HasSubstr(" result: exit status 0, engine result 0\n"));
  // What a person would read went to standard error.
  EXPECT_THAT(format.err, ::testing::HasSubstr("Information: Formatting has completed"));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, JsonOn,
    ::testing::Values(Transport{"passthrough", "demo.json", "pass_through", "AB0123456789"},
                      Transport{"aspi", "windows_me_aspi.json", "aspi", "ME0123456789"},
                      Transport{"driver", "windows_98_driver.json", "driver", "NS0123456789"}),
    [](const auto& p) { return std::string(p.param.name); });

// A format that fails says so in its result, and its log names the command that failed
// where it went, on every transport.
struct FailedOn {
  const char* name;
  const char* world;
  const char* address;  // the drive as the log names it
  const char* outcome;  // the failed command's, as the transport tells it
};

class JsonFailedOn : public ::testing::TestWithParam<FailedOn> {};

TEST_P(JsonFailedOn, AFailedFormatSaysSoAndItsLogNamesTheCommand) {
  const FailedOn& t = GetParam();
  const WorldRunner world = WorldRunner::FromExample(t.world);
  // The example's drive refuses its restart.
  json machine = json::parse(ReadText(world.worldPath().string()));
  machine["drives"][0]["fail"] =
      json::array({{{"command", "START_STOP_UNIT"}, {"nth", 1}, {"status", 2}, {"sense_key", 3}}});
  std::ofstream(world.worldPath(), std::ios::binary | std::ios::trunc) << machine.dump();
  const ProcessRun run = RunJson(world, {"--yes", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(MatchesJsonSchema(run.out));
  const std::vector<json> events = JsonLines(run.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "start");
  const json& result = events.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["success"], false);
  EXPECT_NE(result["engine_result"], 0);
  EXPECT_EQ(result["exit"], 1);
  ASSERT_TRUE(result["log"].is_string());
  EXPECT_EQ(result["message"], "Format FAILED!!!\nLog: " + result["log"].get<std::string>());
  EXPECT_THAT(ReadText(result["log"]),
              ::testing::HasSubstr(std::string(" command START_STOP_UNIT ") + t.address + ": " +
                                   t.outcome + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, JsonFailedOn,
    ::testing::Values(FailedOn{"passthrough", "demo.json", "E", "status 2, sense key 3"},
                      FailedOn{"aspi", "windows_me_aspi.json", "0/0", "failed"},
                      FailedOn{"driver", "windows_98_driver.json", "0/0", "failed"}),
    [](const auto& p) { return std::string(p.param.name); });

// A --drive that is not there: a message and a result, no start, no log, nothing sent.
TEST(Json, ARefusedDriveIsAResultWithNothingSent) {
  const WorldRunner world = WorldRunner::FromExample("two_drives.json");
  const ProcessRun run = RunJson(world, {"--yes", "--json", "--drive", "Z"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(MatchesJsonSchema(run.out));
  const std::vector<json> events = JsonLines(run.out);
  ASSERT_EQ(events.size(), 2u) << run.out;
  EXPECT_EQ(events[0]["event"], "message");
  EXPECT_EQ(events[0]["id"], 1);
  EXPECT_EQ(events[0]["text"], "USB Flash Drive not found!");
  EXPECT_EQ(events[1], json::parse(R"({"event": "result", "t_ms": 0, "success": false,
    "engine_result": null, "message": "USB Flash Drive not found!", "exit": 1, "log": null,
    "report": null})"));
  EXPECT_EQ(ReadText((world.folder() / "commands.jsonl").string()), "");

  // Several supported drives and no --drive: the refusal is the result, exit status 2.
  const ProcessRun several = RunJson(world, {"--yes", "--json"});
  EXPECT_EQ(several.status, 2);
  EXPECT_TRUE(MatchesJsonSchema(several.out));
  const std::vector<json> refused = JsonLines(several.out);
  ASSERT_EQ(refused.size(), 2u) << several.out;
  EXPECT_EQ(refused[0]["id"], 215);
  EXPECT_EQ(refused[1]["exit"], 2);
  EXPECT_EQ(refused[1]["message"], refused[0]["text"]);

  const ProcessRun list = RunJson(world, {"--list", "--json", "--drive", "Z"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "{\"drives\":[],\"passed_over\":[]}\n");
  EXPECT_EQ(list.err, "llformat: No drive Z found.\n");
}

// Texts from a drive may hold any printable byte: the serial number stays one JSON string,
// and the log's name keeps only plain characters.
TEST(Json, TextsFromTheDriveAreEscaped) {
  const WorldRunner world(R"({"os": "xp", "log": "commands.jsonl", "drives": [{
    "letter": "E", "controller": "0x2153", "layout": 3, "serial": "AB\"C\\D012345",
    "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
    "capacity": 100000, "image": "p.img"}]})");
  const ProcessRun list = RunJson(world, {"--list", "--json"});
  EXPECT_TRUE(MatchesJsonSchema(list.out));
  EXPECT_THAT(list.out, ::testing::HasSubstr(R"("serial":"AB\"C\\D012345")"));
  const ProcessRun format = RunJson(world, {"--yes", "--json"});
  EXPECT_EQ(format.status, 0);
  EXPECT_TRUE(MatchesJsonSchema(format.out));
  const std::vector<json> events = JsonLines(format.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["drive"]["serial"], "AB\"C\\D012345");
  EXPECT_THAT(std::filesystem::path(events.back()["log"].get<std::string>()).filename().string(),
              ::testing::MatchesRegex("AB_C_D012345-[0-9]{8}T[0-9]{6}Z\\.log"));
}

// The bad-block marking is a phase of its own; --json is for a script only: with neither
// --yes nor --list it is a bad option.
TEST(Json, BadBlocksAreAPhaseAndJsonNeedsAScript) {
  const WorldRunner marking = WorldRunner::FromExample("bad_block_marking.json");
  const ProcessRun run = RunJson(marking, {"--yes", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(MatchesJsonSchema(run.out));
  std::vector<std::string> phases;
  for (const json& e : JsonLines(run.out)) {
    if (e["event"] == "phase") phases.push_back(e["phase"]);
  }
  EXPECT_THAT(phases,
              ::testing::ElementsAre("read_records", "capacity", "preformat", "bad_blocks",
                                     "restore_records", "volumes", "restart", "verification"));

  const ProcessRun bad = RunJson(marking, {"--json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "llformat: --json needs --yes or --list\n");
}

}  // namespace
}  // namespace llf::test
