// The bundled example worlds format as their comments say, through the same entry as
// `llformat --emulate <world> --yes` (the demo script's run), and the volumes they leave
// pass the file-system tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "format/format_world.h"

namespace llf::test {
namespace {

struct ExampleCase {
  const char* world;
  std::string line;
  bool replug;
  std::vector<std::pair<const char*, const char*>> volumes;  // image, minfo disk type or
                                                             // "floppy"
  std::vector<std::string> args{"--yes"};
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.world; }

class ExampleWorlds : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleWorlds, FormatAsDocumented) {
  const ExampleCase& c = GetParam();
  const WorldRunner runner = WorldRunner::FromExample(c.world);
  const FormatRun f = RunFormat(runner, {.args = c.args});
  EXPECT_EQ(f.ResultLine(), c.line);
  EXPECT_EQ(f.run.status, c.line == kOkLine ? 0 : 1);
  const std::vector<std::string> out = f.run.OutLines();
  EXPECT_EQ(std::count(out.begin(), out.end(), kReplugLine), c.replug ? 1 : 0);
  for (const auto& [image, type] : c.volumes) {
    const std::string path = (runner.folder() / image).string();
    if (std::string(type) == "floppy") {
      EXPECT_TRUE(BareFat(path, 2880)) << image;
    } else {
      EXPECT_TRUE(PartitionedFat(path, type)) << image;
    }
  }
  EXPECT_EQ(f.run.handlesLeftOpen, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Format, ExampleWorlds,
    ::testing::Values(
        ExampleCase{"demo.json", kOkLine, false, {{"demo.img", "FAT16   "}}},
        ExampleCase{"layout4_floppy.json",
                    kOkLine,
                    true,
                    {{"floppy_primary.img", "FAT16   "}, {"floppy_secondary.img", "floppy"}}},
        ExampleCase{"layout7_two_volumes.json",
                    kOkLine,
                    true,
                    {{"two_primary.img", "FAT16   "}, {"two_secondary.img", "FAT16   "}}},
        ExampleCase{"secure_volume.json",
                    kOkLine,
                    true,
                    {{"public.img", "FAT16   "}, {"secure.img", "FAT16   "}}},
        ExampleCase{"secure_area_commands.json",
                    kOkLine,
                    true,
                    {{"area_public.img", "FAT16   "}, {"area_secure.img", "FAT16   "}}},
        ExampleCase{"bad_block_marking.json", kOkLine, false, {{"marked.img", "FAT16   "}}},
        ExampleCase{"background_preformat.json", kOkLine, false, {}},
        ExampleCase{"untrusted_record.json", kFailedLine, false, {}},
        // Two supported drives: unattended, one must be named.
        ExampleCase{"two_drives.json", kOkLine, false, {}, {"--yes", "--drive", "E"}},
        ExampleCase{"windows_me_aspi.json", kOkLine, true, {{"me_secondary.img", "FAT12   "}}},
        ExampleCase{"windows_98_driver.json", kOkLine, false, {{"w98.img", "FAT16   "}}}),
    [](const ::testing::TestParamInfo<ExampleCase>& p) {
      std::string name = p.param.world;
      return name.substr(0, name.find('.'));
    });

// The demo's full dialogue, as a user sees it with --yes and standard output no terminal:
// one line per phase, the result, and where the log is (a new file named after the drive's
// serial number and the time, beside the command log).
TEST(ExampleWorlds, DemoDialogue) {
  const WorldRunner runner = WorldRunner::FromExample("demo.json");
  const FormatRun f = RunFormat(runner);
  const std::string log = f.LogPath();
  EXPECT_EQ(f.run.out,
            "Low Level Format\n"
            "This will destroy all data in the USB flash drive, do you want to continue?\n"
            "Drive E, serial AB0123456789, controller 0x2153, 1000000 sectors (488.3 MiB)\n"
            "[F]ormat / [C]ancel? F (--yes)\n"
            "Formatting... reading the records 00:00\n"
            "Formatting... reading the capacity 00:00\n"
            "Formatting... rebuilding the flash 00:00 (at most 16:40:00 left)\n"
            "Formatting... restoring the records 00:10\n"
            "Formatting... writing the volumes 00:10\n"
            "Formatting... restarting the drive 00:10\n"
            "Formatting... verifying what was written 00:10\n"
            "Drive E  serial AB0123456789  controller 0x2153  firmware CAFE 1.6/9\n"
            "Flash     1000000 sectors (488.3 MiB), bad blocks not known\n"
            "Volumes   primary FAT16 991936 sectors at 8064\n"
            "Verified  partition table, boot records, FATs, root; 576 of 576 points\n"
            "Time      0 min 15 s\n" +
                kOkLine + "\nLog: " + log + "\n");
  EXPECT_THAT(std::filesystem::path(log).filename().string(),
              ::testing::MatchesRegex("AB0123456789-[0-9]{8}T[0-9]{6}Z\\.log"));
  EXPECT_EQ(f.run.err, "");
}

}  // namespace
}  // namespace llf::test
