// The writes a build sends: LBAs, counts and order of every write, failures, and the
// diagnostic lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "fat/boot_records.h"
#include "fat/fat_volume_builder.h"
#include "fat/fat_area_writer.h"
#include "fat/loader_images.h"
#include "fat/volume_plan.h"
#include "build_doubles.h"

namespace llf {
namespace {

using test::RecordingWriter;
using SectorRun = std::pair<uint32_t, uint32_t>;  // lba, count

// Keeps only position and length of each recorded call, in call order. Device, unit and data are
// dropped, so tests that care about those look at x.calls themselves.
std::vector<SectorRun> Runs(const RecordingWriter& x) {
  std::vector<SectorRun> out;
  for (const auto& c : x.calls) out.emplace_back(c.lba, c.count);
  return out;
}

// FAT writes of one copy: full chunks of 64, then the remainder.
void AppendFat(std::vector<SectorRun>& runs, uint32_t at, uint32_t f) {
  for (uint32_t i = 0; i < f / 64; ++i) runs.emplace_back(at + 64 * i, 64);
  // Integer division rounds down to the end of the last full chunk: f = 130 gives runs at +0 and
  // +64, then 2 sectors at +128. The guard matters for exact multiples such as 256, which would
  // otherwise gain a run of zero sectors.
  if (f % 64 != 0) runs.emplace_back(at + f / 64 * 64, f % 64);
}

// Derives the expected sequence from a plan, so it shows that the writer follows the plan, not
// that the plan itself is right. The literal runs in ChunkingOfSmallAndExactFats pin the numbers
// independently.
std::vector<SectorRun> ExpectedRuns(const VolumePlan& p) {
  std::vector<SectorRun> runs{{0, 32}};
  // On FAT12 one write covers the whole reserved region; the other types write only a few sectors
  // of theirs.
  if (p.fatType == 12) runs.emplace_back(32, p.reserved);
  if (p.fatType == 16) runs.emplace_back(8064, 2);
  if (p.fatType == 32) {
    // The primary boot region goes first and its backup directly behind it, 8 sectors each. The
    // failure table below relies on this order.
    runs.emplace_back(8064, 8);
    runs.emplace_back(8072, 8);
  }
  const uint32_t fat = p.start + p.reserved;
  AppendFat(runs, fat, p.fatSectors);
  AppendFat(runs, fat + p.fatSectors, p.fatSectors);
  // The root area follows the second FAT copy and is split by the same 64-sector rule. FAT32
  // clears one cluster there, the other types 32 sectors.
  AppendFat(runs, fat + 2 * p.fatSectors, p.fatType == 32 ? p.sectorsPerCluster : 32);
  return runs;
}

// gtest builds a new fixture for each test, so log lines never carry over between tests. Rows
// looped over inside one test do share the log and the serials, while the writer is supplied per
// build.
class WriteSequence : public ::testing::Test {
 protected:
  FatBuildEnv Env(SectorWriter& writer) { return {writer, serials, log}; }
  test::FakeSerials serials;
  test::RecordingLog log;
};

TEST_F(WriteSequence, EachTypeWritesTableBootRegionFatsAndRoot) {
  struct Row {
    uint32_t total;
    uint8_t flash;
  } rows[] = {{16000, 0x41}, {1000000, 0x41}, {4194303, 0x41}, {15663104, 0x41}, {15663104, 0x48}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    RecordingWriter x(false);
    ASSERT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, r.total, kStepAll, r.flash), 0);
    const VolumePlan plan = PlanVolume(r.total, ClusterSizeHint(r.flash));
    EXPECT_EQ(Runs(x), ExpectedRuns(plan));
    for (const auto& c : x.calls) EXPECT_EQ(c.device, uint32_t{'F'});
  }
}

TEST_F(WriteSequence, ChunkingOfSmallAndExactFats) {
  // FAT12 with F = 12: one 12-sector write per copy and no full chunk.
  RecordingWriter x12(false);
  ASSERT_EQ(BuildFatVolume(Env(x12), 'F', 0, 0, 16000, kStepAll, 0x41), 0);
  // The copies are adjacent: 40 + 12 = 52 starts the second, 52 + 12 = 64 the root area.
  EXPECT_EQ(Runs(x12), (std::vector<SectorRun>{{0, 32}, {32, 8}, {40, 12}, {52, 12}, {64, 32}}));
  // FAT16 with F = 256: four full chunks per copy, no remainder.
  RecordingWriter x16(false);
  ASSERT_EQ(BuildFatVolume(Env(x16), 'F', 0, 0, 1000000, kStepAll, 0x41), 0);
  // 8096 + 256 = 8352 starts the second copy, and 8352 + 256 = 8608 the root area.
  EXPECT_EQ(Runs(x16), (std::vector<SectorRun>{{0, 32},
                                               {8064, 2},
                                               {8096, 64},
                                               {8160, 64},
                                               {8224, 64},
                                               {8288, 64},
                                               {8352, 64},
                                               {8416, 64},
                                               {8480, 64},
                                               {8544, 64},
                                               {8608, 32}}));
}

TEST_F(WriteSequence, EveryWriteGoesToTheGivenDeviceAndUnit) {
  RecordingWriter x(false);
  // Device 3 and unit 1 differ from the 'F' and 0 used elsewhere, so swapped or fixed arguments
  // would show.
  ASSERT_EQ(BuildFatVolume(Env(x), 3, 1, 0, 70000, kStepAll, 0x41), 0);
  // Without this check the loop would pass on an empty list.
  ASSERT_FALSE(x.calls.empty());
  for (const auto& c : x.calls) {
    EXPECT_EQ(c.device, 3u);
    EXPECT_EQ(c.unit, 1u);
  }
}

TEST_F(WriteSequence, FailuresEndTheBuildWithTheTransportCode) {
  struct Row {  // NOLINT(clang-analyzer-optin.performance.Padding): a test table
    const char* what;
    uint32_t total;
    size_t failingCall;
    int code;
    // The failing call is itself recorded, so callsMade is failingCall + 1 in each row. For
    // 1000000 sectors, calls 0 and 1 are the table and boot region, 2 to 9 the eight FAT chunks,
    // and 10 the root area.
    size_t callsMade;
  } rows[] = {
      {"partition table", 16000, 0, 1, 1},
      {"FAT12 boot region", 16000, 1, 2, 2},
      {"first FAT chunk", 1000000, 2, 0x28, 3},
      {"root area", 1000000, 10, 1, 11},
      // Primary FAT32 boot region fails: the backup is not written.
      {"FAT32 primary boot region", 15663104, 1, 2, 2},
      {"FAT32 backup boot region", 15663104, 2, 1, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    RecordingWriter x(false);
    // The index counts from zero and restarts with each row's new writer.
    x.failOn = [&](const test::WriteCall&, size_t i) { return i == r.failingCall ? r.code : 0; };
    EXPECT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, r.total, kStepAll, 0x41), r.code);
    EXPECT_EQ(x.calls.size(), r.callsMade);
  }
}

TEST_F(WriteSequence, RefusalsWriteNothing) {
  // One recorder serves all three refusals, so the empty checks at the end cover each of them.
  RecordingWriter x;
  EXPECT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, 0, kStepAll, 0x41), kBuildNoCapacity);
  EXPECT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, 72, kStepAll, 0x41), kBuildTooSmall);
  EXPECT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, 31, kStepAll, 0x41), kBuildTooSmall);
  EXPECT_TRUE(x.calls.empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(WriteSequence, StepMaskSkipsTheStepsItDoesNotName) {
  struct Row {
    uint32_t mask;
    // The runs are those of the full 16000-sector build, cut up by step. Bits 0x04 and 0x08 each
    // bring the same FAT and root writes on their own, and an empty mask succeeds without writing.
    // Skipping the table does not move the later steps.
    std::vector<SectorRun> runs;
  } rows[] = {
      {0x01, {{0, 32}}},
      {0x02, {{32, 8}}},
      {0x04, {{40, 12}, {52, 12}, {64, 32}}},
      {0x08, {{40, 12}, {52, 12}, {64, 32}}},
      {0x00, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mask);
    RecordingWriter x(false);
    EXPECT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, 16000, r.mask, 0x41), 0);
    EXPECT_EQ(Runs(x), r.runs);
  }
}

// ClearFatArea writes every FAT from one reused chunk instead of a buffer as large as the FAT.
// The writes must be those of a whole-FAT image, byte for byte: compare with one.
TEST_F(WriteSequence, ClearFatSendsTheBytesOfAWholeFatImage) {
  struct Row {
    int type;
    // The sizes cover a FAT below one chunk (12, 8), exact multiples (64, 256) and remainders: 300
    // is four chunks plus 44, 1000 is fifteen plus 40. Roots of 64 and 128 do the same for the
    // root area.
    uint32_t fat, root;
  } rows[] = {{12, 12, 32}, {16, 256, 32},   {16, 300, 32},
              {32, 64, 64}, {32, 1000, 128}, {32, 8, 32}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << "/" << r.fat);
    std::vector<uint8_t> whole(std::max<size_t>(65536, r.fat * 512ull), 0);
    // The opening entries: two of 12 bits, two of 16 bits or three of 32 bits. They belong only at
    // the start of each copy, so a reused chunk must be zero there for later writes and carry them
    // again when the second copy begins.
    const std::vector<uint8_t> head =
        r.type == 12   ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF}
        : r.type == 16 ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}
                       : std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(head.begin(), head.end(), whole.begin());
    std::vector<test::WriteCall> expected;
    for (uint32_t j = 0; j < 2; ++j) {
      const uint32_t start = 100 + j * r.fat;
      for (uint32_t i = 0; i * 64 < r.fat; ++i) {
        const uint32_t n = std::min(64u, r.fat - 64 * i);
        // One chunk is 64 x 512 = 32768 bytes of the image.
        const auto from = whole.begin() + std::ptrdiff_t{i} * 32768;
        expected.push_back({'F', 0, start + 64 * i, n, {from, from + std::ptrdiff_t{n} * 512}});
      }
    }
    for (uint32_t i = 0; i * 64 < r.root; ++i) {
      const uint32_t n = std::min(64u, r.root - 64 * i);
      expected.push_back(
          {'F', 0, 100 + 2 * r.fat + 64 * i, n, std::vector<uint8_t>(n * 512ull, 0)});
    }
    RecordingWriter x;
    EXPECT_EQ(ClearFatArea(x, log, 'F', 0, 100, r.type, r.fat, r.root), 0);
    // Vector equality also fixes the number and order of the calls.
    EXPECT_TRUE(x.calls == expected);
  }
}

TEST_F(WriteSequence, ClearFatDiagnosticLines) {
  RecordingWriter x(false);
  // A device that does not fit a signed byte prints as one.
  ASSERT_EQ(ClearFatArea(x, log, 0xC8, 0, 8096, 16, 130, 32), 0);
  // The device prints as 200 - 256 = -56. With 130 sectors only the two full chunks of each copy
  // are logged; the 2-sector remainder and the root area add no line. The second copy starts at
  // 8096 + 130 = 8226.
  const std::vector<std::string> expected = {
      "Clear_FAT: drive=-56 offset=8096 fatType=16 fatSiz=130 rootSizeInSectors=32\r\n",
      "Clear_FAT: j=0 i=0 lbaSector+(i*MaxSecNo)=8096 MaxSecNo=64 ((i*MaxSecNo)<<9)=0\r\n",
      "Clear_FAT: j=0 i=1 lbaSector+(i*MaxSecNo)=8160 MaxSecNo=64 ((i*MaxSecNo)<<9)=32768\r\n",
      "Clear_FAT: j=1 i=0 lbaSector+(i*MaxSecNo)=8226 MaxSecNo=64 ((i*MaxSecNo)<<9)=0\r\n",
      "Clear_FAT: j=1 i=1 lbaSector+(i*MaxSecNo)=8290 MaxSecNo=64 ((i*MaxSecNo)<<9)=32768\r\n",
  };
  EXPECT_EQ(log.lines, expected);
}

// A 2 TiB drive: the plan and the whole write sequence, without storing any data.
TEST_F(WriteSequence, LargestDriveWritesItsWholeFat) {
  RecordingWriter x(false);
  // This is the largest value a 32-bit sector count can hold.
  const uint32_t total = 4294967295u;
  ASSERT_EQ(BuildFatVolume(Env(x), 'F', 0, 0, total, kStepAll, 0x41), 0);
  // The plan is made directly as FAT32 with 32, so the comparison also requires the build to
  // arrive at that plan for flash code 0x41.
  const VolumePlan plan = PlanFat32(total, 32);
  EXPECT_EQ(Runs(x), ExpectedRuns(plan));
  const auto& last = x.calls.back();
  // The sum is widened to 64 bits so it cannot wrap. The last write must end exactly one cluster
  // past the first data sector, where the FAT32 root area ends.
  EXPECT_EQ(uint64_t{last.lba} + last.count, plan.FirstDataSector() + plan.sectorsPerCluster);
}

TEST_F(WriteSequence, FloppyImageIsFortyWritesOfSeventyTwo) {
  RecordingWriter x;
  ASSERT_EQ(WriteFloppyImage(x, 'G', 0), 0);
  ASSERT_EQ(x.calls.size(), 40u);
  for (uint32_t k = 0; k < 40; ++k) {
    EXPECT_EQ(x.calls[k].lba, 72 * k);
    EXPECT_EQ(x.calls[k].count, 72u);
    EXPECT_EQ(x.calls[k].device, uint32_t{'G'});
  }
  std::vector<uint8_t> image;
  // Joining the data gives the disk image only because the loop above has shown the writes to be
  // contiguous from LBA 0.
  for (const auto& c : x.calls) image.insert(image.end(), c.data.begin(), c.data.end());
  ASSERT_EQ(image.size(), 2880u * 512);
  std::vector<uint8_t> expected(size_t{2880} * 512, 0);
  std::copy(kFloppyBootTemplate.begin(), kFloppyBootTemplate.end(), expected.begin());
  // Byte offsets of sectors 1 and 10, where the two FAT copies begin; the rest of each copy stays
  // zero.
  for (size_t at : {0x200u, 0x1400u}) {
    expected[at] = 0xF0;
    expected[at + 1] = 0xFF;
    expected[at + 2] = 0xFF;
  }
  EXPECT_TRUE(image == expected);

  RecordingWriter failing(false);
  // The fourth write fails: its code comes back unchanged and the other 36 writes are not tried.
  failing.failOn = [](const test::WriteCall&, size_t i) { return i == 3 ? 2 : 0; };
  EXPECT_EQ(WriteFloppyImage(failing, 'G', 0), 2);
  EXPECT_EQ(failing.calls.size(), 4u);
}

}  // namespace
}  // namespace llf
