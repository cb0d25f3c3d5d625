// The PREFORMAT request of a whole format: the patched info block written just before it,
// its command bytes (signature, counts, one-plane mark) and the volume requests around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "common/kept_records.h"
#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

struct CdbCase {
  const char* name;
  const char* patch;
  std::string cdb;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const CdbCase& c, std::ostream* os) { *os << c.name; }

class PreformatBytes : public ::testing::TestWithParam<CdbCase> {};

// The dialog always asks for format type 7 without the one-plane mark.
TEST_P(PreformatBytes, CarrySignatureAndCounts) {
  const CdbCase& c = GetParam();
  const WorldRunner runner(World(nlohmann::json::parse(c.patch)));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  const std::vector<nlohmann::json> pre = f.Lines("PREFORMAT");
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0]["cdb"], c.cdb);
  EXPECT_EQ(pre[0]["cdb_length"], 12);
  EXPECT_EQ(pre[0]["dir"], "none");
  EXPECT_EQ(pre[0]["status"], 0);
  ASSERT_EQ(f.drives[0].receipts.preformats.size(), 1u);
  EXPECT_EQ(f.drives[0].receipts.preformats[0].formatType, 7);
  EXPECT_FALSE(f.drives[0].receipts.preformats[0].onePlane);
}

INSTANTIATE_TEST_SUITE_P(
    Format, PreformatBytes,
    ::testing::Values(CdbCase{"signed", R"({})", "06 35 07 4b 44 52 58 50 46 00 00 00"},
                      CdbCase{"short_signature", R"({"record": {"398": 84}})",
                              "06 35 07 4b 44 54 00 00 00 00 00 00"},
                      // The first spare count from "RD" bytes 31-32 takes bytes 6-8.
                      CdbCase{"rd_spare_count", R"({"rd": {"31": 16, "32": 0}})",
                              "06 35 07 4b 44 52 c6 00 10 00 00 00"},
                      CdbCase{"rd_spare_count_high_byte", R"({"rd": {"31": 1, "32": 2}})",
                              "06 35 07 4b 44 52 c6 02 01 00 00 00"},
                      CdbCase{"unsigned_controller", R"({"controller": "0x2045"})",
                              "06 35 07 00 00 00 00 00 00 00 00 00"},
                      CdbCase{"unsigned_with_spare_count",
                              R"({"controller": "0x2045", "rd": {"31": 16}})",
                              "06 35 07 00 00 00 c6 00 10 00 00 00"}),
    [](const ::testing::TestParamInfo<CdbCase>& p) { return std::string(p.param.name); });

// The phase: the controller's info block read and patched, the volume locked, the patched
// block written once and the two records the request needs read on the locked handle, then
// dismount, allow removal, eject, the request, unlock.
TEST(PreformatPhase, LocksDismountsAndEjectsAroundTheRequest) {
  const WorldRunner runner(World(nlohmann::json::object()));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  const std::vector<std::string> seq = f.Sequence();
  const auto pre = std::find(seq.begin(), seq.end(), "PREFORMAT");
  ASSERT_NE(pre, seq.end());
  EXPECT_THAT(std::vector<std::string>(pre - 8, pre + 3),
              ElementsAre("READ_INFO", "control:lock", "WRITE_INFO", "READ_INFO", "READ_INFO",
                          "control:dismount", "control:allow_removal", "control:eject", "PREFORMAT",
                          "control:unlock", "WRITE_INFO"));
  // The same four reads in their selectors: "INFO" before the write, then "RD" and none.
  std::vector<std::string> reads;
  for (const nlohmann::json& l : f.run.log) {
    if (l.value("command", "") == "PREFORMAT") break;
    if (l.value("command", "") == "READ_INFO") reads.push_back(l["cdb"]);
  }
  ASSERT_GE(reads.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(reads.end() - 3, reads.end()),
              ElementsAre("06 05 49 4e 46 4f 00 00 80 00 00 00",
                          "06 05 52 44 00 00 00 00 80 00 00 00",
                          "06 05 00 00 00 00 00 00 80 00 00 00"));
  // The phase opens the volume for itself and leaves nothing open.
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);
}

// A volume that cannot be locked (all 20 attempts of the phase) is in use: the request is
// not sent, the format fails and the volume is left as it was; a lock had on the last
// attempt lets it go out.
TEST(PreformatPhase, RequestGoesOutOnlyOnALockedVolume) {
  const WorldRunner refused(
      World(nlohmann::json::object(), {{"letters", {{"E", {{"lock_failures", 20}}}}}}));
  const FormatRun f = RunFormat(refused);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.run.status, 1);
  const std::vector<std::string> seq = f.Sequence();
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "control:lock"), 20);
  for (const char* kind :
       {"PREFORMAT", "control:dismount", "control:eject", "WRITE_SECTORS", "START_STOP_UNIT"}) {
    EXPECT_THAT(seq, Not(Contains(kind))) << kind;
  }
  EXPECT_TRUE(f.drives[0].receipts.preformats.empty());
  EXPECT_TRUE(Untouched((refused.folder() / "p.img").string()));
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);

  const WorldRunner locked(
      World(nlohmann::json::object(), {{"letters", {{"E", {{"lock_failures", 19}}}}}}));
  const FormatRun g = RunFormat(locked);
  EXPECT_EQ(g.ResultLine(), kOkLine);
  const std::vector<std::string> seq2 = g.Sequence();
  const auto pre = std::find(seq2.begin(), seq2.end(), "PREFORMAT");
  ASSERT_NE(pre, seq2.end());
  EXPECT_EQ(std::count(seq2.begin(), pre, "control:lock"), 20);
  EXPECT_EQ(*(pre + 1), "control:unlock");
  EXPECT_TRUE(PartitionedFat((locked.folder() / "p.img").string(), "FAT16   "));
}

// The patched info block is the format's first change: a volume that never locks gets
// nothing but reads and the lock attempts, and the controller keeps its info block.
TEST(PreformatPhase, ARefusedLockLeavesTheInfoBlockUnpatched) {
  const WorldRunner runner(
      World({{"controller", "0x2238"}}, {{"letters", {{"E", {{"lock_failures", "always"}}}}}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kFailedLine);
  EXPECT_EQ(f.run.status, 1);
  // The engine's reads (records, flash id, the boot sector), then the info block read for
  // the patch, then the 20 lock attempts and nothing more.
  EXPECT_THAT(f.EngineKinds(),
              ElementsAre("READ_INFO", "READ_INFO", "READ_INFO", "READ_INFO", "READ_INFO",
                          "READ_FLASH_ID", "READ_SECTORS", "READ_INFO"));
  EXPECT_EQ(f.Cdb("READ_INFO", f.Count("READ_INFO") - 1), "06 05 49 4e 46 4f 00 00 80 00 00 00");
  const std::vector<std::string> seq = f.Sequence();
  const auto lastRead = std::find(seq.rbegin(), seq.rend(), "READ_INFO").base();
  EXPECT_EQ(std::vector<std::string>(lastRead, seq.end()),
            std::vector<std::string>(20, "control:lock"));
  EXPECT_TRUE(f.drives[0].receipts.infoWrites.empty());
  EXPECT_TRUE(f.drives[0].receipts.preformats.empty());
  EXPECT_TRUE(Untouched((runner.folder() / "p.img").string()));
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);
}

// A format cut short after the patched info block reached the drive (here the drive is
// pulled at the preformat) leaves the patched form on the drive, and the block as it was only in the records
// kept beside the drive's image. The next run writes that block back, not the patched form
// it reads, and keeps nothing once it has.
TEST(PreformatPhase, ARunAfterOneCutShortWritesTheInfoBlockBackAsItWas) {
  const WorldRunner runner(
      World({{"controller", "0x2233"}, {"fail", {{{"command", "PREFORMAT"}, {"unplug", true}}}}}));
  const std::filesystem::path records = runner.folder() / "p.img.records";
  // Unpatched bytes of the emulated block hold their own offset's low byte.
  auto asItWas = [](const auto& block) {
    return block[244] == 244 && block[245] == 245 && block[267] == 267 % 256;
  };
  const FormatRun cut = RunFormat(runner);
  EXPECT_NE(cut.ResultLine(), kOkLine);
  ASSERT_FALSE(cut.drives[0].receipts.infoWrites.empty());
  EXPECT_EQ(cut.drives[0].receipts.infoWrites[0].block[244], 0);  // the patched form
  const std::optional<std::vector<uint8_t>> kept = ReadKeptRecords(records, 4096);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 512u);
  EXPECT_TRUE(asItWas(*kept));

  std::ofstream(runner.worldPath(), std::ios::trunc) << World({{"controller", "0x2233"}});
  const FormatRun again = RunFormat(runner);
  EXPECT_EQ(again.ResultLine(), kOkLine);
  const std::vector<emu::InfoWrite>& writes = again.drives[0].receipts.infoWrites;
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front().block[244], 0);  // patched again before the preformat
  EXPECT_TRUE(asItWas(writes.back().block));
  EXPECT_FALSE(std::filesystem::exists(records));

  // Without kept records the run writes back what it read: the patched form stays.
  std::ofstream(runner.worldPath(), std::ios::trunc) << World(
      {{"controller", "0x2233"}, {"fail", {{{"command", "PREFORMAT"}, {"unplug", true}}}}});
  (void)RunFormat(runner);
  std::filesystem::remove(records);
  std::ofstream(runner.worldPath(), std::ios::trunc) << World({{"controller", "0x2233"}});
  const FormatRun unaided = RunFormat(runner);
  EXPECT_EQ(unaided.ResultLine(), kOkLine);
  EXPECT_EQ(unaided.drives[0].receipts.infoWrites.back().block[244], 0);
}

// The READ_INFO commands drive 0 received before the first command of `kind`.
uint32_t ReadsBefore(const FormatRun& f, const std::string& kind) {
  uint32_t reads = 0;
  for (const nlohmann::json& l : f.run.log) {
    if (l.value("drive", -1) != 0) continue;
    if (l.value("command", "") == kind) break;
    if (l.value("command", "") == "READ_INFO") ++reads;
  }
  return reads;
}

// An info block that cannot be read just before the request: the block the format read
// earlier takes its place, and the drive gets the same patched block as after a good read.
TEST(PreformatPhase, AnInfoBlockThatCannotBeReadAgainIsTheOneReadBefore) {
  const nlohmann::json drive = {{"controller", "0x2233"}, {"info", {{"300", "0x99"}}}};
  const WorldRunner good(World(drive));
  const FormatRun g = RunFormat(good, NoVerify());
  ASSERT_FALSE(g.drives[0].receipts.infoWrites.empty());
  const uint32_t phaseRead = ReadsBefore(g, "WRITE_INFO");
  ASSERT_GT(phaseRead, 0u);
  EXPECT_EQ(g.Cdb("READ_INFO", phaseRead - 1), "06 05 49 4e 46 4f 00 00 80 00 00 00");

  nlohmann::json failing = drive;
  failing["fail"] = {{{"command", "READ_INFO"}, {"nth", phaseRead}, {"not_carried", true}}};
  const WorldRunner runner(World(failing));
  const FormatRun f = RunFormat(runner, NoVerify());
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Lines("READ_INFO")[phaseRead - 1]["fault"], "not_carried");
  ASSERT_FALSE(f.drives[0].receipts.infoWrites.empty());
  const auto& patched = f.drives[0].receipts.infoWrites.front().block;
  EXPECT_EQ(patched[244], 0);     // patched
  EXPECT_EQ(patched[300], 0x99);  // the drive's own block, not another command's bytes
  EXPECT_EQ(patched, g.drives[0].receipts.infoWrites.front().block);
}

// Controllers with their own info block patch: it reaches the controller before the
// request; every other controller gets its block back unchanged.
TEST(PreformatPhase, InfoBlockIsPatchedPerController) {
  struct Case {
    const char* controller;
    std::map<int, int> bytes;  // offset -> value in the block written before PREFORMAT
  };
  // Unpatched bytes of the emulated block hold their own offset's low byte.
  const Case cases[] = {
      {"0x2238", {{244, 0}, {245, 0}, {260, 1}, {261, 7}, {267, 1}, {188, 0}, {270, 0}}},
      {"0x2250", {{244, 0}, {245, 0}, {261, 6}, {262, 7}, {267, 1}, {192, 0}}},
      {"0x2233", {{244, 0}, {245, 0}, {267, 0}, {261, 5}}},
      {"0x2231", {{245, 0}, {244, 244}, {261, 3}, {269, 3}}},
      {"0x2153", {{244, 244}, {245, 245}, {261, 5}, {267, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    const WorldRunner runner(World({{"controller", c.controller}}));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    const auto& writes = f.drives[0].receipts.infoWrites;
    ASSERT_FALSE(writes.empty());
    for (const auto& [offset, value] : c.bytes) {
      EXPECT_EQ(writes[0].block[static_cast<size_t>(offset)], value) << offset;
    }
  }
}

}  // namespace
}  // namespace llf::test
