// Each controller class formats the way its class asks: the preformat's signature and time
// limit, which info block writes follow it, whether the volumes are built, the closing
// START STOP UNIT, and the background wait of the older controllers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr char kSignedPreformat[] = "06 35 07 4b 44 52 58 50 46 00 00 00";
constexpr char kStartStop[] = "1b 00 00 00 03 00 00 00 00 00 00 00";

// Index of the first log line of `kind` in the drive's sequence of commands and controls.
size_t At(const std::vector<std::string>& seq, const std::string& kind) {
  return static_cast<size_t>(std::find(seq.begin(), seq.end(), kind) - seq.begin());
}

// Controllers that finish in the background: no signature, no write-back, no volumes, then
// 45 s for every started 128 MiB of the capacity read before the preformat (1,000,000
// sectors: 180 s) and TEST UNIT READY with that time limit.
TEST(ControllerClasses, BackgroundControllersWaitAfterTheRestart) {
  struct Case {
    const char* controller;
    int timeLimit;
  };
  for (const Case& c : {Case{"0x2044", 12000}, Case{"0x2045", 12000}, Case{"0x2101", 6000}}) {
    SCOPED_TRACE(c.controller);
    const WorldRunner runner(
        World({{"controller", c.controller}, {"capacity_before", 1000000}, {"capacity", 3000000}}));
    const FormatRun f = RunFormat(runner, NoVerify());
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.run.status, 0);

    const std::vector<nlohmann::json> pre = f.Lines("PREFORMAT");
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(pre[0]["cdb"], "06 35 07 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(pre[0]["timeout_s"], c.timeLimit);
    EXPECT_EQ(pre[0]["status"], 0);
    // The capacity came from READ CAPACITY, before the preformat.
    const std::vector<std::string> seq = f.Sequence();
    EXPECT_LT(At(seq, "READ_CAPACITY_10"), At(seq, "PREFORMAT"));

    // Only the phase's own patched write before the preformat; no volume, no area command.
    ASSERT_EQ(f.Count("WRITE_INFO"), 1u);
    EXPECT_LT(At(seq, "WRITE_INFO"), At(seq, "PREFORMAT"));
    for (const char* k : {"WRITE_SECTORS", "AREA_REFRESH", "AREA_SELECT", "READ_AREA_TABLE"}) {
      EXPECT_THAT(seq, Not(Contains(k))) << k;
    }

    const std::vector<nlohmann::json> ss = f.Lines("START_STOP_UNIT");
    const std::vector<nlohmann::json> tur = f.Lines("TEST_UNIT_READY");
    ASSERT_EQ(ss.size(), 1u);
    ASSERT_EQ(tur.size(), 1u);
    EXPECT_EQ(ss[0]["cdb"], kStartStop);
    EXPECT_EQ(tur[0]["timeout_s"], 180);
    EXPECT_EQ(tur[0]["t_ms"].get<uint64_t>(), ss[0]["t_ms"].get<uint64_t>() + 180000);
    EXPECT_EQ(seq.back(), "TEST_UNIT_READY");
    EXPECT_EQ(std::count_if(f.sleeps.begin(), f.sleeps.end(),
                            [](const emu::SleepRecord& s) { return s.ms == 180000; }),
              1);
  }
}

// For them too the restart decides the result; the wait's TEST UNIT READY does not.
TEST(ControllerClasses, BackgroundControllersTakeTheRestartsResult) {
  struct Case {
    const char* fail;
    std::string line;
  };
  const Case cases[] = {
      {R"([{"command": "START_STOP_UNIT", "status": 2, "sense_key": 2}])", kFailedLine},
      {R"([{"command": "TEST_UNIT_READY", "status": 2, "sense_key": 2}])", kOkLine},
      {R"([{"command": "PREFORMAT", "no_answer": true}])", kOkLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    const WorldRunner runner(
        World({{"controller", "0x2044"}, {"fail", nlohmann::json::parse(c.fail)}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), c.line);
    EXPECT_EQ(f.Count("TEST_UNIT_READY"), 1u);
  }
}

// A listed controller never waits: the engine ends with the restart (verification, not
// asked for here, would follow it).
TEST(ControllerClasses, ListedControllersEndWithTheRestart) {
  const WorldRunner runner(World({{"capacity", 1000000}}));
  const FormatRun f = RunFormat(runner, NoVerify());
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Sequence().back(), "START_STOP_UNIT");
  EXPECT_EQ(f.Count("TEST_UNIT_READY"), 0u);
  for (const emu::SleepRecord& s : f.sleeps) EXPECT_LT(s.ms, 10000u);
}

// 0x2151 gets its info block back twice, both copies the block read before the preformat,
// and its volumes built between them and the restart.
TEST(ControllerClasses, Controller2151WritesTheInfoBlockTwice) {
  const WorldRunner runner(World({{"controller", "0x2151"}}));
  const FormatRun f = RunFormat(runner, NoVerify());
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Cdb("PREFORMAT"), kSignedPreformat);
  EXPECT_EQ(f.Lines("PREFORMAT")[0]["timeout_s"], 6000);
  const std::vector<std::string> seq = f.Sequence();
  const size_t pre = At(seq, "PREFORMAT");
  ASSERT_LT(pre, seq.size());
  EXPECT_THAT(std::vector<std::string>(seq.begin() + static_cast<long>(pre) + 1,
                                       seq.begin() + static_cast<long>(pre) + 4),
              ElementsAre("control:unlock", "WRITE_INFO", "WRITE_INFO"));
  const auto& writes = f.drives[0].receipts.infoWrites;
  ASSERT_EQ(writes.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(writes[i].a.has_value());
    EXPECT_EQ(writes[i].block[16], 3);    // the descriptor's serial index
    EXPECT_EQ(writes[i].block[300], 44);  // 300's low byte: carried unchanged
  }
  EXPECT_GT(f.Count("WRITE_SECTORS"), 0u);
  EXPECT_EQ(seq.back(), "START_STOP_UNIT");
}

// The untrusted record (0x2151, revision 0x0201, no marker in "RD"): the flash is searched
// block by block for the card header (page 0) and the info block (page S - 1 = 255); found
// in block 12 the format goes on to the capacity, which the same record cannot give (165);
// found nowhere, -4 after all 1024 blocks.
TEST(ControllerClasses, UntrustedRecordSearchesTheFlash) {
  {
    const WorldRunner runner = WorldRunner::FromExample("untrusted_record.json");
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kFailedLine);
    // The record, "RD" without its marker, the search, then "RD" again for the capacity:
    // the controller's own block is not asked for on the way.
    std::vector<std::string> want = {"READ_INFO", "READ_INFO"};
    want.insert(want.end(), 14, "READ_PAGE");
    want.push_back("READ_INFO");
    EXPECT_EQ(f.EngineKinds(), want);
    EXPECT_EQ(f.Cdb("READ_INFO", 8), "06 05 52 44 00 00 00 00 80 00 00 00");
    const std::vector<nlohmann::json> pages = f.Lines("READ_PAGE");
    ASSERT_EQ(pages.size(), 14u);  // page 0 of blocks 0-12, then page 255 of block 12
    EXPECT_EQ(pages[0]["cdb"], "06 03 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(pages[12]["cdb"], "06 03 00 00 00 00 0c 00 00 00 00 00");
    EXPECT_EQ(pages[13]["cdb"], "06 03 00 00 00 00 0c ff 00 00 00 00");
    EXPECT_THAT(f.run.stderrLines, Not(Contains("Look for info block failed\n")));
    EXPECT_EQ(f.Count("PREFORMAT"), 0u);
  }
  {
    const WorldRunner runner(World({{"controller", "0x2151"},
                                    {"revision", "0x0201"},
                                    {"rd", {{"0", 0}}},
                                    {"record", {{"172", "0xDC"}, {"396", 0}}}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kCorruptedLine);
    const std::vector<nlohmann::json> pages = f.Lines("READ_PAGE");
    ASSERT_EQ(pages.size(), 1024u);
    EXPECT_EQ(pages.back()["cdb"], "06 03 00 00 00 03 ff 00 00 00 00 00");
    EXPECT_THAT(f.run.stderrLines, ElementsAre("Look for info block failed\n"));
  }
}

// An untrusted controller is not asked for its own info block until after the capacity:
// the flash search stands in for the first read. Here the "RD" read that makes it untrusted
// fails once, so the format goes on: after the search the controller's block is read once,
// and that is the block written back. Should that read fail too, the block found in the
// flash goes back, never a zeroed one.
TEST(ControllerClasses, UntrustedRecordReadsTheControllersBlockOnlyAfterTheCapacity) {
  const std::string rd = "06 05 52 44 00 00 00 00 80 00 00 00";
  const std::string info = "06 05 49 4e 46 4f 00 00 80 00 00 00";
  for (const bool secondReadFails : {false, true}) {
    SCOPED_TRACE(secondReadFails);
    // READ_INFO 7 is the engine's first (the controller record), 8 its "RD" of the trust
    // test, 10 its "INFO" after the capacity.
    nlohmann::json fail = {{{"command", "READ_INFO"}, {"nth", 8}, {"status", 2}, {"sense_key", 3}}};
    if (secondReadFails) {
      fail.push_back({{"command", "READ_INFO"}, {"nth", 10}, {"status", 2}, {"sense_key", 3}});
    }
    const WorldRunner runner(World({{"controller", "0x2151"},
                                    {"revision", "0x0201"},
                                    {"record", {{"172", "0xDC"}, {"396", 0}}},
                                    {"flash", {{"info_block", 12}}},
                                    {"fail", fail}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    std::vector<std::string> kinds = f.EngineKinds();
    const auto flashId = std::find(kinds.begin(), kinds.end(), "READ_FLASH_ID");
    ASSERT_NE(flashId, kinds.end());
    kinds.erase(flashId + 1, kinds.end());
    std::vector<std::string> want = {"READ_INFO", "READ_INFO"};
    want.insert(want.end(), 14, "READ_PAGE");  // page 0 of blocks 0-12, page 255 of block 12
    want.insert(want.end(), {"READ_INFO", "READ_INFO", "READ_INFO", "READ_FLASH_ID"});
    EXPECT_EQ(kinds, want);
    EXPECT_EQ(f.Cdb("READ_INFO", 7), rd);
    EXPECT_EQ(f.Cdb("READ_INFO", 8), rd);
    EXPECT_EQ(f.Cdb("READ_INFO", 9), info);
    EXPECT_EQ(f.Cdb("READ_INFO", 10), rd);
    EXPECT_EQ(f.Lines("READ_INFO")[9]["status"], secondReadFails ? 2 : 0);
    // The phase's patched block, then the two write-backs: a whole descriptor each time.
    const auto& writes = f.drives[0].receipts.infoWrites;
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes) {
      EXPECT_EQ(w.block[0], 0x12);  // descriptor length
      EXPECT_EQ(w.block[16], 3);    // serial index
    }
    EXPECT_EQ(writes[1].block, writes[2].block);
  }
}

// An "RD" read that is not carried at all shows no trust mark either: the info block of a
// controller that carries the mark is looked for in the flash, as if it were missing.
TEST(ControllerClasses, UnreadableTrustRecordSendsTheSearchToTheFlash) {
  const nlohmann::json drive = {{"controller", "0x2151"},
                                {"revision", "0x0201"},
                                {"record", {{"172", "0xDC"}, {"396", 0}}},
                                {"flash", {{"info_block", 12}}}};
  const WorldRunner trusted(World(drive));
  EXPECT_EQ(RunFormat(trusted).Count("READ_PAGE"), 0u);

  nlohmann::json failing = drive;
  failing["fail"] = {{{"command", "READ_INFO"}, {"nth", 8}, {"not_carried", true}}};
  const WorldRunner runner(World(failing));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Cdb("READ_INFO", 7), "06 05 52 44 00 00 00 00 80 00 00 00");
  EXPECT_EQ(f.Lines("READ_INFO")[7]["fault"], "not_carried");
  std::vector<std::string> kinds = f.EngineKinds();
  ASSERT_GE(kinds.size(), 16u);
  kinds.resize(16);
  std::vector<std::string> want = {"READ_INFO", "READ_INFO"};
  want.insert(want.end(), 14, "READ_PAGE");  // page 0 of blocks 0-12, page 255 of block 12
  EXPECT_EQ(kinds, want);
}

// 0x2153: the preformat limit follows the revision; after the preformat WRITE_INFO with the
// fields A (RD word 2) and F (RD byte 1 x 256), then the plain write-back.
TEST(ControllerClasses, Controller2153WritesTheInfoBlockWithFields) {
  struct Case {
    const char* revision;
    int timeLimit;
  };
  for (const Case& c : {Case{"0x0001", 60000}, Case{"0x0002", 6000}}) {
    SCOPED_TRACE(c.revision);
    // 100,000 sectors = 2 zones x 3125 x 16.
    const WorldRunner runner(World(
        {{"revision", c.revision}, {"rd", {{"1", 2}, {"2", "0x35"}, {"3", "0x0C"}, {"4", 16}}}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.Cdb("PREFORMAT"), kSignedPreformat);
    EXPECT_EQ(f.Lines("PREFORMAT")[0]["timeout_s"], c.timeLimit);
    ASSERT_EQ(f.Count("WRITE_INFO"), 3u);
    EXPECT_EQ(f.Cdb("WRITE_INFO", 1), "06 06 01 c6 6c 0c 35 c6 6c 02 00 00");
    EXPECT_EQ(f.Cdb("WRITE_INFO", 2), "06 06 01 00 00 00 00 00 00 00 00 00");
    const auto& writes = f.drives[0].receipts.infoWrites;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].a, 3125);
    EXPECT_EQ(writes[1].f, 512);
    EXPECT_EQ(writes[1].block, writes[2].block);
    EXPECT_EQ(writes[2].block[16], 3);
    const std::vector<std::string> seq = f.Sequence();
    EXPECT_LT(At(seq, "PREFORMAT"), At(seq, "WRITE_SECTORS"));
  }
}

// From position 4 of the list (0x2154, 0x2156 ...): a limit of 60,000 s, one write-back.
TEST(ControllerClasses, LaterControllersTakeTheLongLimit) {
  for (const char* controller : {"0x2154", "0x2156", "0x2250"}) {
    SCOPED_TRACE(controller);
    const WorldRunner runner(World({{"controller", controller}, {"revision", "0x0002"}}));
    const FormatRun f = RunFormat(runner, NoVerify());
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.Cdb("PREFORMAT"), kSignedPreformat);
    EXPECT_EQ(f.Lines("PREFORMAT")[0]["timeout_s"], 60000);
    EXPECT_EQ(f.Count("WRITE_INFO"), 2u);
    EXPECT_GT(f.Count("WRITE_SECTORS"), 0u);
    EXPECT_EQ(f.Sequence().back(), "START_STOP_UNIT");
  }
}

// The firmware stamp: kind 4 from 1.1 and kind 9 from 1.7 switch the format type to 0x12;
// then the unit is restarted right after the preformat and again at the end, and neither
// the plain write-back nor the volumes follow (0x2153 still gets its write with fields).
TEST(ControllerClasses, FirmwareStampSwitchesTheFormatType) {
  struct Case {
    int major, minor, kind;
    bool switches;
  };
  const Case cases[] = {{1, 0, 4, false},
                        {1, 1, 4, true},
                        {1, 6, 9, false},
                        {1, 7, 9, true},
                        {2, 0, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " kind " +
                 std::to_string(c.kind));
    const WorldRunner runner(
        World({{"firmware",
                {{"stamp", true}, {"major", c.major}, {"minor", c.minor}, {"kind", c.kind}}}}));
    const FormatRun f = RunFormat(runner, NoVerify());
    EXPECT_EQ(f.ResultLine(), kOkLine);
    ASSERT_EQ(f.drives[0].receipts.preformats.size(), 1u);
    EXPECT_EQ(f.drives[0].receipts.preformats[0].formatType, c.switches ? 0x12 : 0x07);
    const std::vector<std::string> seq = f.Sequence();
    if (c.switches) {
      const size_t pre = At(seq, "PREFORMAT");
      ASSERT_LT(pre + 2, seq.size());
      EXPECT_EQ(seq[pre + 2], "START_STOP_UNIT");  // after the unlock
      EXPECT_EQ(f.Count("START_STOP_UNIT"), 2u);
      EXPECT_EQ(f.Count("WRITE_INFO"), 2u);  // the phase's and the one with fields
      EXPECT_EQ(f.Count("WRITE_SECTORS"), 0u);
    } else {
      EXPECT_EQ(f.Count("START_STOP_UNIT"), 1u);
      EXPECT_EQ(f.Count("WRITE_INFO"), 3u);
      EXPECT_GT(f.Count("WRITE_SECTORS"), 0u);
    }
    EXPECT_EQ(seq.back(), "START_STOP_UNIT");
  }
}

}  // namespace
}  // namespace llf::test
