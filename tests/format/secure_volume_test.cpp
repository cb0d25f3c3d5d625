// The secure volume in a whole format: the busy-drive check before the preformat, the
// password (or PIN) sequence around the secure volume's FAT build, the settings from the
// environment, and that none of the three values ever leaves the drive's own receipts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Recognisable values, so that a leak anywhere is found by a plain search. Not digits only:
// a PIN such as "7351" turns up by chance in times and sizes of the log.
const std::map<std::string, std::string> kSecureEnv = {{"LLFORMAT_SECURE_PASSWORD", "Zq9Xw2"},
                                                       {"LLFORMAT_SECURE_PIN", "Kv7j"},
                                                       {"LLFORMAT_SECURE_TAG", "TgQ8"}};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// No password, PIN or tag, as text or as the log's hex bytes, in anything the run showed
// or kept outside the drive: the format's own log included.
void ExpectNoSecret(const FormatRun& f, const WorldRunner& runner) {
  ASSERT_FALSE(f.LogText().empty());  // the format's log was written
  std::string all =
      f.run.out + f.run.err + ReadFile(runner.folder() / "commands.jsonl") + f.LogText();
  for (const auto& lines : {f.run.stderrLines, f.run.traceLines, f.run.debugLines}) {
    for (const std::string& l : lines) all += l + "\n";
  }
  for (const nlohmann::json& line : f.run.log) all += line.dump() + "\n";
  ASSERT_FALSE(f.run.traceLines.empty());  // the trace was taken
  for (const auto& [name, value] : kSecureEnv) {
    EXPECT_FALSE(HasText(all, value)) << name;
    EXPECT_FALSE(HasText(all, HexBytes(Bytes(value)))) << name;
  }
}

std::array<uint8_t, 512> PasswordBlockAt(size_t offset) {
  std::array<uint8_t, 512> b{};
  const std::string pw = kSecureEnv.at("LLFORMAT_SECURE_PASSWORD");
  std::copy(pw.begin(), pw.end(), b.begin() + static_cast<long>(offset));
  return b;
}

// Layout 8 on 0x2153: the public volume, then the secure one between two Write_Pass blocks
// (password at bytes 16-21 to open, at 0-5 to close), each followed by a status poll; the
// drive knows the password, so only the configured one opens it.
TEST(SecureVolume, WritePassSequenceBuildsTheSecureVolume) {
  const WorldRunner runner(World(nlohmann::json::parse(R"({
    "layout": 8, "secure_capacity": 20000, "secure_image": "s.img",
    "secure_password": "Zq9Xw2"})")));
  const FormatRun f = RunFormat(runner, {.env = kSecureEnv, .args = {"--yes", "--trace"}});
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.run.status, 0);
  // The prompt comes from the worker while the progress window is up: its place among the
  // window's lines is not fixed, only that it is shown once, before the result.
  const std::vector<std::string> out = f.run.OutLines();
  EXPECT_EQ(std::count(out.begin(), out.end(), kReplugLine), 1);

  const DriveKept& d = f.drives[0];
  ASSERT_EQ(d.receipts.passwordBlocks.size(), 2u);
  EXPECT_EQ(d.receipts.passwordBlocks[0].block, PasswordBlockAt(16));
  EXPECT_EQ(d.receipts.passwordBlocks[1].block, PasswordBlockAt(0));
  EXPECT_FALSE(d.secureOpen);
  EXPECT_EQ(f.Count("SECURE_LOGIN"), 0u);

  // After the re-plug: the public volume, then lock, dismount, the opening block and its
  // poll, readiness, the secure build, the closing block and its poll, unlock, select 0,
  // the restart; then verification of the public volume alone (the secure one is closed):
  // the drive found again, the points read, written, flushed, read back with the
  // structures, given back and flushed.
  std::vector<std::string> seq = f.Sequence();
  const auto replug = std::find(seq.begin(), seq.end(), "event:replug");
  ASSERT_NE(replug, seq.end());
  std::vector<std::string> after(replug, seq.end());
  after.erase(std::unique(after.begin(), after.end()), after.end());  // runs of writes
  const auto firstPass = std::find(after.begin(), after.end(), "Write_Pass");
  ASSERT_NE(firstPass, after.end());
  EXPECT_THAT(std::vector<std::string>(firstPass - 2, after.end()),
              ElementsAre("control:lock", "control:dismount", "Write_Pass", "STATUS_POLL",
                          "TEST_UNIT_READY", "READ_CAPACITY_10", "REQUEST_SENSE", "WRITE_SECTORS",
                          "Write_Pass", "STATUS_POLL", "control:unlock", "AREA_SELECT",
                          "START_STOP_UNIT", "INQUIRY", "READ_INFO", "READ_SECTORS",
                          "WRITE_SECTORS", "SYNCHRONIZE_CACHE", "READ_SECTORS", "WRITE_SECTORS",
                          "SYNCHRONIZE_CACHE"));
  EXPECT_EQ(d.receipts.areaSelects.back(), 0);

  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT16   "));
  EXPECT_TRUE(PartitionedFat((runner.folder() / "s.img").string(), "FAT12   "));
  ExpectNoSecret(f, runner);
}

// Layout 8 on 0x2233 with the area commands: the area table and secure status saved before
// the preformat; after it the table back, SECURE_SETUP with the status bytes and the PIN,
// the area block with the tag and the PIN; the secure volume opened by SECURE_LOGIN with
// the PIN and no Write_Pass at all.
TEST(SecureVolume, AreaCommandsSequenceBuildsTheSecureVolume) {
  const WorldRunner runner(World(nlohmann::json::parse(R"({
    "controller": "0x2233", "record": {"155": 3}, "layout": 8,
    "secure_status": "00 00 00 00 5A 17 03 C4",
    "secure_capacity": 20000, "secure_image": "s.img"})")));
  const FormatRun f = RunFormat(runner, {.env = kSecureEnv, .args = {"--yes", "--trace"}});
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.run.status, 0);

  const std::vector<std::string> seq = f.Sequence();
  const auto at = [&](const std::string& k) { return std::find(seq.begin(), seq.end(), k); };
  EXPECT_LT(at("READ_AREA_TABLE"), at("READ_SECURE_STATUS"));
  EXPECT_LT(at("READ_SECURE_STATUS"), at("PREFORMAT"));
  EXPECT_LT(at("PREFORMAT"), at("WRITE_AREA_TABLE"));
  EXPECT_LT(at("WRITE_AREA_TABLE"), at("SECURE_SETUP"));
  EXPECT_LT(at("SECURE_SETUP"), at("WRITE_AREA_BLOCK"));
  EXPECT_LT(at("WRITE_AREA_BLOCK"), at("event:replug"));
  EXPECT_LT(at("event:replug"), at("SECURE_LOGIN"));
  EXPECT_THAT(seq, Not(Contains("Write_Pass")));
  // No busy check for a drive with the area commands.
  EXPECT_LT(at("PREFORMAT"), at("STATUS_POLL"));
  EXPECT_EQ(f.Cdb("SECURE_SETUP"), "ff a2 00 00 00 00 00 a2 00 00 00 00");
  EXPECT_EQ(f.Cdb("WRITE_AREA_BLOCK"), "ff 60 00 05 00 00 00 00 00 00 00 00");

  const emu::Receipts& r = f.drives[0].receipts;
  ASSERT_EQ(r.areaTableWrites.size(), 1u);
  EXPECT_EQ(r.areaTableWrites[0][0], 2);  // the table as read: count 2, entries 0 and 1
  EXPECT_EQ(r.areaTableWrites[0][10], 1);
  ASSERT_EQ(r.secureSetups.size(), 1u);
  std::array<uint8_t, 20> setup{0x5A, 0x17, 0x03, 0xC4, 'K', 'v', '7', 'j'};
  EXPECT_EQ(r.secureSetups[0].data, setup);
  EXPECT_EQ(r.secureSetups[0].flagByte, 0);
  ASSERT_EQ(r.areaBlocks.size(), 1u);
  std::array<uint8_t, 512> block{'T', 'g', 'Q', '8', 'K', 'v', '7', 'j'};
  EXPECT_EQ(r.areaBlocks[0].parameter, 5);
  EXPECT_EQ(r.areaBlocks[0].data, block);
  ASSERT_EQ(r.secureLogins.size(), 1u);
  std::array<uint8_t, 16> pin{'K', 'v', '7', 'j'};
  EXPECT_EQ(r.secureLogins[0].data, pin);
  EXPECT_TRUE(r.secureLogins[0].accepted);
  EXPECT_FALSE(f.drives[0].secureOpen);
  EXPECT_EQ(r.areaSelects.back(), 0);

  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT16   "));
  EXPECT_TRUE(PartitionedFat((runner.folder() / "s.img").string(), "FAT12   "));
  ExpectNoSecret(f, runner);
}

// The busy check of a listed layout-8 drive without area commands: status A1 or A2 needs
// the wait form of STATUS_POLL to go through; a poll that fails is 192 before the
// preformat. The wait form counts as done when it was carried, whatever status the drive
// answered with.
TEST(SecureVolume, BusyCheckBeforeThePreformat) {
  struct Case {
    const char* patch;
    std::string line;
    std::vector<std::string> polls;  // CDBs of the STATUS_POLL before the preformat
  };
  const std::string poll = "0d 00 00 00 08 00 00 00 00 00 00 00";
  const std::string wait = "0d 00 00 00 00 01 00 00 00 00 00 00";
  const Case cases[] = {
      {R"({})", kOkLine, {poll}},
      {R"({"status_poll": "0xA1"})", kOkLine, {poll, wait}},
      {R"({"status_poll": "0xA2"})", kOkLine, {poll, wait}},
      {R"({"status_poll": "0xA1",
           "fail": [{"command": "STATUS_POLL", "nth": 2, "not_carried": true}]})",
       kFailedLine,
       {poll, wait}},
      {R"({"status_poll": "0xA2",
           "fail": [{"command": "STATUS_POLL", "nth": 2, "no_answer": true}]})",
       kFailedLine,
       {poll, wait}},
      {R"({"status_poll": "0xA1",
           "fail": [{"command": "STATUS_POLL", "nth": 2, "status": 2, "sense_key": 2}]})",
       kOkLine,
       {poll, wait}},
      {R"({"fail": [{"command": "STATUS_POLL", "status": 2, "sense_key": 2}]})",
       kFailedLine,
       {poll}},
      {R"({"fail": [{"command": "STATUS_POLL", "not_carried": true}]})", kFailedLine, {poll}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    nlohmann::json drive = nlohmann::json::parse(R"({"layout": 8, "secure_capacity": 20000})");
    drive.merge_patch(nlohmann::json::parse(c.patch));
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), c.line);
    std::vector<std::string> before;
    for (const nlohmann::json& l : f.run.log) {
      if (l.value("command", "") == "PREFORMAT") break;
      if (l.value("command", "") == "STATUS_POLL") before.push_back(l["cdb"]);
    }
    EXPECT_EQ(before, c.polls);
    EXPECT_EQ(f.Count("PREFORMAT"), c.line == kOkLine ? 1u : 0u);
  }
}

// A secure sequence that fails makes the format fail, although the unit restarts: the
// password the drive does not know, a failing poll after it, a refused PIN. A failing
// SECURE_SETUP ends the format before the re-plug with its own code; a failing area block
// is not examined.
TEST(SecureVolume, FailuresOfTheSequence) {
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): a test table
    bool areaCommands;
    const char* patch;
    std::string line;
    bool replug;
  };
  const Case cases[] = {
      {false, R"({"secure_password": "other1"})", kFailedLine, true},
      {false, R"({"fail": [{"command": "STATUS_POLL", "nth": 3, "status": 2, "sense_key": 4}]})",
       kFailedLine, true},
      {true, R"({"fail": [{"command": "SECURE_LOGIN", "status": 2, "sense_key": 7}]})", kFailedLine,
       true},
      {true, R"({"fail": [{"command": "SECURE_SETUP", "status": 2, "sense_key": 5}]})", kFailedLine,
       false},
      {true, R"({"fail": [{"command": "WRITE_AREA_BLOCK", "status": 2, "sense_key": 5}]})", kOkLine,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    nlohmann::json drive = nlohmann::json::parse(R"({"layout": 8, "secure_capacity": 20000})");
    if (c.areaCommands) drive.merge_patch({{"controller", "0x2233"}, {"record", {{"155", 3}}}});
    drive.merge_patch(nlohmann::json::parse(c.patch));
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner, {.env = kSecureEnv});
    EXPECT_EQ(f.ResultLine(), c.line);
    EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
    const std::vector<std::string> out = f.run.OutLines();
    EXPECT_EQ(std::count(out.begin(), out.end(), kReplugLine), c.replug ? 1 : 0);
    EXPECT_FALSE(f.drives[0].secureOpen);
    EXPECT_EQ(f.run.handlesLeftOpen, 0u);
  }
}

// A password block the drive refuses is still followed by its status poll, at the opening
// (a password the drive does not know: nothing is built) and at the closing (the block
// itself fails); either way the format fails and the area is selected back.
TEST(SecureVolume, RefusedPasswordBlockIsStillPolled) {
  struct Case {
    const char* patch;
    std::vector<std::string> fromFirstPass;  // the sequence from the first Write_Pass on
  };
  const Case cases[] = {
      {R"({"secure_password": "other1"})",
       {"Write_Pass", "STATUS_POLL", "control:unlock", "AREA_SELECT", "START_STOP_UNIT"}},
      {R"({"fail": [{"command": "Write_Pass", "nth": 2, "status": 2, "sense_key": 7}]})",
       {"Write_Pass", "STATUS_POLL", "TEST_UNIT_READY", "READ_CAPACITY_10", "REQUEST_SENSE",
        "WRITE_SECTORS", "Write_Pass", "STATUS_POLL", "control:unlock", "AREA_SELECT",
        "START_STOP_UNIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    nlohmann::json drive = nlohmann::json::parse(R"({"layout": 8, "secure_capacity": 20000})");
    drive.merge_patch(nlohmann::json::parse(c.patch));
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner, {.env = kSecureEnv});
    EXPECT_EQ(f.ResultLine(), kFailedLine);
    std::vector<std::string> seq = f.Sequence();
    seq.erase(std::unique(seq.begin(), seq.end()), seq.end());  // runs of writes
    const auto firstPass = std::find(seq.begin(), seq.end(), "Write_Pass");
    ASSERT_NE(firstPass, seq.end());
    EXPECT_EQ(std::vector<std::string>(firstPass, seq.end()), c.fromFirstPass);
    for (const nlohmann::json& poll : f.Lines("STATUS_POLL")) {
      EXPECT_EQ(poll["cdb"], "0d 00 00 00 08 00 00 00 00 00 00 00");
    }
  }
}

// A setting of the wrong length stops the program at start, naming the variable and not
// the value, before any drive is touched.
TEST(SecureVolume, WrongLengthSettingIsAStartUpError) {
  const std::pair<const char*, const char*> cases[] = {{"LLFORMAT_SECURE_PIN", "98765"},
                                                       {"LLFORMAT_SECURE_PIN", "123"},
                                                       {"LLFORMAT_SECURE_PASSWORD", "abcdefg"},
                                                       {"LLFORMAT_SECURE_TAG", "TG"}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    const WorldRunner runner(World(nlohmann::json::object()));
    const FormatRun f = RunFormat(runner, {.env = {{name, value}}});
    EXPECT_EQ(f.run.status, 2);
    EXPECT_EQ(f.run.out, "");
    EXPECT_TRUE(HasText(f.run.err, name)) << f.run.err;
    EXPECT_FALSE(HasText(f.run.err, value)) << f.run.err;
    EXPECT_TRUE(f.run.log.empty());
  }
}

}  // namespace
}  // namespace llf::test
