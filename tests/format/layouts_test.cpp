// Every layout code in a whole format: which volumes get which file system (checked by
// fsck.fat -n, minfo, mdir and sfdisk --dump), which ones stay untouched, the re-plug
// prompt, and the helper processes ended before the second volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "format/format_world.h"

namespace llf::test {
namespace {

enum class Vol { Untouched, Fat12, Fat16, Floppy };

struct LayoutCase {
  const char* name;
  int layout;
  Vol primary, secondary;
  bool replug;
  std::string line = kOkLine;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

::testing::AssertionResult Holds(const std::string& image, Vol v) {
  switch (v) {
    case Vol::Untouched:
      return Untouched(image);
    case Vol::Fat12:
      return PartitionedFat(image, "FAT12   ");
    case Vol::Fat16:
      return PartitionedFat(image, "FAT16   ");
    case Vol::Floppy:
      return BareFat(image, 2880);
  }
  return ::testing::AssertionFailure();
}

TEST_P(Layouts, BuildTheirVolumes) {
  const LayoutCase& c = GetParam();
  const WorldRunner runner(
      World({{"layout", c.layout},
             {"secondary_letter", "F"},
             {"secondary_capacity", 20000},
             {"secondary_image", "s.img"}},
            {{"processes", {"explorer.exe", "Rundll32.exe", "RUNDLL32.EXE"}}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), c.line);
  EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
  const std::vector<std::string> out = f.run.OutLines();
  EXPECT_EQ(std::count(out.begin(), out.end(), kReplugLine), c.replug ? 1 : 0);
  EXPECT_EQ(f.drives[0].receipts.replugs, c.replug ? 1u : 0u);

  EXPECT_TRUE(Holds((runner.folder() / "p.img").string(), c.primary));
  EXPECT_TRUE(Holds((runner.folder() / "s.img").string(), c.secondary));

  // The floppy image is 2,880 sectors whatever the volume's size: no write reaches beyond.
  if (c.secondary == Vol::Floppy) {
    for (const nlohmann::json& w : f.Lines("WRITE_SECTORS")) {
      if (w["volume"] != "secondary") continue;
      const std::string cdb = w["cdb"];
      const unsigned long lba =
          std::stoul(cdb.substr(6, 2) + cdb.substr(9, 2) + cdb.substr(12, 2) + cdb.substr(15, 2),
                     nullptr, 16);
      const unsigned long count = std::stoul(cdb.substr(21, 2) + cdb.substr(24, 2), nullptr, 16);
      EXPECT_LE(lba + count, 2880ul) << cdb;
    }
  }
  // Every format that reaches the volumes ends the helper processes, whatever the layout.
  if (c.line == kOkLine) {
    EXPECT_EQ(f.terminated, (std::vector<std::string>{"Rundll32.exe", "RUNDLL32.EXE"}));
  } else {
    EXPECT_TRUE(f.terminated.empty());
  }
  // The second volume is followed by its refresh and the selection of area 1.
  if (c.secondary != Vol::Untouched) {
    EXPECT_EQ(f.drives[0].receipts.areaSelects.back(), 1);
  }
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Format, Layouts,
    ::testing::Values(LayoutCase{"layout3", 3, Vol::Fat16, Vol::Untouched, false},
                      LayoutCase{"layout4_floppy", 4, Vol::Fat16, Vol::Floppy, true},
                      LayoutCase{"layout7_two_volumes", 7, Vol::Fat16, Vol::Fat12, true},
                      LayoutCase{"layout13_secondary_only", 13, Vol::Untouched, Vol::Fat12, false},
                      LayoutCase{"layout5_any_other", 5, Vol::Fat16, Vol::Fat12, false},
                      LayoutCase{"layout255_refused", 255, Vol::Untouched, Vol::Untouched, false,
                                 kCorruptedLine}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// A FAT32-sized primary volume: the build reads the controller record for its cluster size
// and the volume still checks out.
TEST(Layouts, LargePrimaryVolumeIsFat32) {
  const WorldRunner runner(World({{"capacity", 4194304}}));
  const FormatRun f = RunFormat(runner);
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT32   "));
}

// The sectors per cluster of the FAT volume the first partition of an image holds.
uint32_t SectorsPerCluster(const std::filesystem::path& image) {
  std::ifstream in(image, std::ios::binary);
  std::array<char, 512> sector{};
  in.read(sector.data(), sector.size());
  const uint64_t start = static_cast<uint8_t>(sector[0x1C6]) |
                         uint64_t{static_cast<uint8_t>(sector[0x1C7])} << 8 |
                         uint64_t{static_cast<uint8_t>(sector[0x1C8])} << 16 |
                         uint64_t{static_cast<uint8_t>(sector[0x1C9])} << 24;
  in.seekg(static_cast<std::streamoff>(start * 512 + 13));
  char perCluster = 0;
  in.get(perCluster);
  return static_cast<uint8_t>(perCluster);
}

// When the record read for the cluster size is not carried, the record the format read at
// its start gives the size: the volume is the one a good read builds.
TEST(Layouts, Fat32ClusterSizeOutlivesAFailedRecordRead) {
  // 0x48 in byte 396 asks for 128-sector clusters, which an 8 GiB volume keeps (without the
  // record: 32).
  const nlohmann::json drive = {{"capacity", 16777216}, {"record", {{"396", "0x48"}}}};
  const WorldRunner good(World(drive));
  const FormatRun g = RunFormat(good, NoVerify());
  EXPECT_EQ(g.ResultLine(), kOkLine);
  EXPECT_EQ(SectorsPerCluster(good.folder() / "p.img"), 128u);
  // The build's record read is the last READ_INFO before its first sector write.
  uint32_t reads = 0;
  for (const nlohmann::json& l : g.run.log) {
    if (l.value("drive", -1) != 0) continue;
    if (l.value("command", "") == "WRITE_SECTORS") break;
    if (l.value("command", "") == "READ_INFO") ++reads;
  }
  ASSERT_GT(reads, 0u);
  EXPECT_EQ(g.Cdb("READ_INFO", reads - 1), "06 05 00 00 00 00 00 00 80 00 00 00");

  nlohmann::json failing = drive;
  failing["fail"] = {{{"command", "READ_INFO"}, {"nth", reads}, {"not_carried", true}}};
  const WorldRunner runner(World(failing));
  const FormatRun f = RunFormat(runner, NoVerify());
  EXPECT_EQ(f.ResultLine(), kOkLine);
  EXPECT_EQ(f.Lines("READ_INFO")[reads - 1]["fault"], "not_carried");
  EXPECT_TRUE(PartitionedFat((runner.folder() / "p.img").string(), "FAT32   "));
  EXPECT_EQ(SectorsPerCluster(runner.folder() / "p.img"), 128u);
}

}  // namespace
}  // namespace llf::test
