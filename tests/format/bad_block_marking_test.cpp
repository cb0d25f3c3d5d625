// Bad-block marking in a whole format: controller 0x2154 revision 3 on flash EC DC with a
// missing info block preformats with 984 blocks and then turns the top blocks of each zone
// into spares (31 per zone and bank) and marks the rest bad; any other drive is left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "format/format_world.h"

namespace llf::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

using PageRef = std::tuple<int, int, int>;  // zone, block, page

// The drive that needs marking: 0x2154 rev 3, EC DC 10 95, info block byte 16 not 3.
nlohmann::json MarkingDrive() {
  return nlohmann::json::parse(R"({
    "controller": "0x2154", "revision": "0x0003", "flash_id": "EC DC 10 95",
    "info": {"16": 0}})");
}

std::set<PageRef> Pages(int zones, int fromBlock, int toBlock, std::initializer_list<int> pages) {
  std::set<PageRef> out;
  for (int z = 0; z < zones; ++z) {
    for (int b = fromBlock; b <= toBlock; b += 2) {
      for (int p : pages) out.insert({z, b, p});
    }
  }
  return out;
}

// Two zones of 2048 blocks, 1024 sectors per block (pages 0 and 8 are looked at, as banks 0
// and 2), one plane. Zone 0: block 2046 is mapped beyond the reduced range (it becomes a
// spare and loses its address), block 2044 within it (left alone); zone 1: block 2040 is
// already bad (skipped). Either way the 31 spares of each zone and bank end at block 1984, so
// blocks 1982 down to 1968 are marked bad in both pages.
TEST(BadBlockMarking, SparesThenBadMarksInEveryZoneAndBank) {
  nlohmann::json drive = MarkingDrive();
  drive.merge_patch(nlohmann::json::parse(R"({
    "capacity": 102400, "rd": {"1": 2, "2": 50, "3": 0, "4": 0, "5": 4},
    "flash": {"mapped": [{"zone": 0, "block": 2046, "la": "0x17D3"},
                         {"zone": 0, "block": 2044, "la": "0x1790"}],
              "bad": [{"zone": 1, "block": 2040}]}})"));
  const WorldRunner runner(World(drive));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.run.status, 0);

  // The preformat asked for the reduced block count.
  EXPECT_EQ(f.Cdb("PREFORMAT"), "06 35 07 4b 44 52 c6 03 d8 00 00 00");
  ASSERT_EQ(f.drives[0].receipts.preformats.size(), 1u);
  EXPECT_EQ(f.drives[0].receipts.preformats[0].blockCount, 984);

  // 40 blocks per zone (2046 down to 1968), pages 0 and 8, big-endian page, mode 80.
  const std::vector<nlohmann::json> reads = f.Lines("READ_PAGE");
  ASSERT_EQ(reads.size(), 2u * 40u * 2u);
  EXPECT_EQ(reads[0]["cdb"], "06 03 00 00 00 07 fe 00 00 80 00 00");
  EXPECT_EQ(reads[1]["cdb"], "06 03 00 00 00 07 fe 00 08 80 00 00");
  EXPECT_EQ(reads.back()["cdb"], "06 03 00 00 01 07 b0 00 08 80 00 00");

  std::set<PageRef> bad, spared;
  for (const auto& [at, page] : f.drives[0].flashWritten) {
    const PageRef ref{at.zone, at.block, at.page};
    if (page[517] == 0xF0) {
      bad.insert(ref);
      // A bad-block page is all zero but its status byte.
      EXPECT_EQ(std::count(page.begin(), page.end(), 0), 527) << at.block;
    } else {
      spared.insert(ref);
      EXPECT_EQ(page[514], 0xFF);
      EXPECT_EQ(page[515], 0xFF);
      EXPECT_EQ(page[517], 0xFF);
    }
  }
  EXPECT_EQ(bad, Pages(2, 1968, 1982, {0, 8}));
  EXPECT_EQ(spared, (std::set<PageRef>{{0, 2046, 0}, {0, 2046, 8}}));
  EXPECT_EQ(f.Count("WRITE_PAGE"), bad.size() + spared.size());
  // The report counts what the walk met: each block of a bank it found bad, marked bad, or
  // made a spare (31 per zone and bank).
  const std::vector<std::string> out = f.run.OutLines();
  const auto flash = std::find_if(out.begin(), out.end(),
                                  [](const std::string& l) { return l.starts_with("Flash "); });
  ASSERT_NE(flash, out.end());
  EXPECT_THAT(*flash, ::testing::EndsWith(", 2 bad blocks found, " + std::to_string(bad.size()) +
                                          " newly marked, 124 set aside as spares"));

  // Marking comes after the preformat and before the write-back of the (zeroed) block.
  const std::vector<std::string> seq = f.Sequence();
  const auto at = [&](const std::string& k) { return std::find(seq.begin(), seq.end(), k); };
  EXPECT_LT(at("PREFORMAT"), at("READ_PAGE"));
  EXPECT_LT(std::find(seq.rbegin(), seq.rend(), "WRITE_PAGE").base(),
            std::find(seq.rbegin(), seq.rend(), "WRITE_INFO").base());
  const auto& writes = f.drives[0].receipts.infoWrites;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(std::all_of(writes[1].block.begin(), writes[1].block.end(),
                          [](uint8_t b) { return b == 0; }));
}

// Two planes (byte 396 low bits 11) with 256 sectors per block: pages 0 and 1 as banks 0
// and 1; 31 spares each (2046 down to 1986), then 1984 down to 1968 bad. The first spare
// count of "RD" (bytes 31-32) takes the place of the block count in the command.
TEST(BadBlockMarking, TwoPlanesUseBanksZeroAndOne) {
  nlohmann::json drive = MarkingDrive();
  drive.merge_patch(nlohmann::json::parse(R"({
    "capacity": 25600, "record": {"396": 3},
    "rd": {"1": 1, "2": 100, "3": 0, "4": 0, "5": 1, "31": 16, "32": 0}})"));
  const WorldRunner runner(World(drive));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Cdb("PREFORMAT"), "06 35 07 4b 44 52 c6 00 10 00 00 00");
  const std::vector<nlohmann::json> reads = f.Lines("READ_PAGE");
  ASSERT_EQ(reads.size(), 80u);
  EXPECT_EQ(reads[1]["cdb"], "06 03 00 00 00 07 fe 00 01 80 00 00");
  std::set<PageRef> bad;
  for (const auto& [a, page] : f.drives[0].flashWritten) {
    EXPECT_EQ(page[517], 0xF0);
    bad.insert({a.zone, a.block, a.page});
  }
  EXPECT_EQ(bad, Pages(1, 1968, 1984, {0, 1}));
}

// One condition fails: the full block count (no C6 field), no page read or written. The
// valid info block is the mended case: marking after a full preformat would start at
// block 0 and mark nearly the whole flash bad.
TEST(BadBlockMarking, NoMarkingWhenOneConditionFails) {
  const char* patches[] = {
      R"({"info": null})",  // a valid info block
      R"({"revision": "0x0002"})",
      R"({"controller": "0x2156"})",
      R"({"flash_id": "98 DC 10 95"})",
      R"({"flash_id": "EC F1 10 95"})",
      R"({"flash_id": "EC DC 10 15"})",
      R"({"flash_id": "EC DC 20 95"})",
      R"({"rd": {"6": 0, "7": 4}})",  // 1024 blocks per zone
  };
  for (const char* patch : patches) {
    SCOPED_TRACE(patch);
    nlohmann::json drive = MarkingDrive();
    drive.merge_patch(nlohmann::json::parse(R"({"capacity": 102400,
        "rd": {"1": 2, "2": 50, "3": 0, "4": 0, "5": 4}})"));
    drive.merge_patch(nlohmann::json::parse(patch));
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.Cdb("PREFORMAT"), "06 35 07 4b 44 52 58 50 46 00 00 00");
    EXPECT_THAT(f.Sequence(), Not(Contains("READ_PAGE")));
    EXPECT_THAT(f.Sequence(), Not(Contains("WRITE_PAGE")));
  }
}

// The other device codes of the condition mark as DC does.
TEST(BadBlockMarking, DeviceCodesD3AndD5Mark) {
  for (const char* id : {"EC D3 10 95", "EC D5 10 80"}) {
    SCOPED_TRACE(id);
    nlohmann::json drive = MarkingDrive();
    drive.merge_patch({{"flash_id", id},
                       {"capacity", 102400},
                       {"rd", {{"1", 2}, {"2", 50}, {"3", 0}, {"4", 0}, {"5", 4}}}});
    const WorldRunner runner(World(drive));
    const FormatRun f = RunFormat(runner);
    EXPECT_EQ(f.ResultLine(), kOkLine);
    EXPECT_EQ(f.drives[0].receipts.preformats.at(0).blockCount, 984);
    EXPECT_EQ(f.Count("WRITE_PAGE"), 2u * 9u * 2u);
  }
}

}  // namespace
}  // namespace llf::test
