// Our loader code, booted in an emulated PC: the master boot record starts the volume boot
// sector of each FAT type, which starts its system file or says that it is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "build_doubles.h"
#include "fat/fat_volume_builder.h"
#include "fat/fat_area_writer.h"
#include "image_file/image_file_transfer.h"
#include "fat/volume_plan.h"
#include "qemu_screen.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace llf {
namespace {

// The payload that prints this text and the cases that wait for it share the constant. Each of its
// 16 characters costs 4 bytes of code, so the payload is 9 + 64 + 4 = 77 bytes long.
constexpr char kSystemFileRuns[] = "SYSTEM FILE RUNS";

// A stand-in system file: writes kSystemFileRuns to the last screen row and halts.
std::vector<uint8_t> SystemFile() {
  // Segment 0xB800 is physical address 0xB8000, the text memory that BootAndWatch dumps. 24 * 160
  // = 0x0F00 skips 24 rows of 80 two-byte cells, and cld makes stosw move upward.
  std::vector<uint8_t> code = {0xB8, 0x00, 0xB8,  // mov ax, 0xB800
                               0x8E, 0xC0,        // mov es, ax
                               0xBF, 0x00, 0x0F,  // mov di, 24 * 160
                               0xFC};             // cld
  for (const char* c = kSystemFileRuns; *c != 0; ++c) {
    // The immediate is little-endian: the character goes to AL and the colour 0x1F to AH, and
    // stosw stores both as one screen cell and adds 2 to DI.
    code.insert(code.end(), {0xB8, static_cast<uint8_t>(*c), 0x1F, 0xAB});  // mov ax; stosw
  }
  // With interrupts off hlt stays halted; if the CPU wakes anyway, the jump by -3 lands on hlt
  // again.
  code.insert(code.end(), {0xFA, 0xF4, 0xEB, 0xFD});  // cli; hlt; jmp hlt
  return code;
}

// Changes one byte in place: the open neither creates nor truncates, so the image must exist
// already.
void PokeByte(const std::string& image, uint64_t at, uint8_t value) {
  const int fd = ::open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

void CopyIn(const std::string& image, uint64_t offset, const std::string& dir,
            const std::string& name) {
  const std::string file = dir + "/payload.bin";
  const auto code = SystemFile();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, code.data(), code.size()), static_cast<ssize_t>(code.size()));
  ::close(fd);
  const std::string target = offset == 0 ? image : image + "@@" + std::to_string(offset);
  const auto run =
      test::RunTool({"mcopy", "-i", target, file, "::" + name}, {{"MTOOLSRC", "/dev/null"}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
}

enum class Setup { AsBuilt, Active, ActiveWithSystemFile, TwoActive, ActiveNoBootSector };

struct BootCase {
  const char* name;
  uint32_t total;
  Setup setup;
  const char* expect;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class LoaderBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(LoaderBoot, ScreenShowsTheExpectedText) {
  for (const char* tool : {"qemu-system-i386", "mcopy"}) {
    if (test::FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  const BootCase& c = GetParam();
  test::TempDir dir;
  const std::string image = (dir / "disk.img").string();
  test::FakeSerials serials;
  test::RecordingLog log;
  const uint32_t mask = c.setup == Setup::ActiveNoBootSector ? kStepPartitionTable : kStepAll;
  {
    ImageFileTransfer disk(image, c.total);
    ASSERT_TRUE(disk.ok()) << disk.error();
    ASSERT_EQ(BuildFatVolume({disk, serials, log}, 'E', 0, 0, c.total, mask, 0x41), 0);
  }
  const VolumePlan plan = PlanVolume(c.total, 32);
  if (c.setup != Setup::AsBuilt) PokeByte(image, 0x1BE, 0x80);
  if (c.setup == Setup::TwoActive) PokeByte(image, 0x1CE, 0x80);
  if (c.setup == Setup::ActiveWithSystemFile) {
    CopyIn(image, uint64_t{plan.start} * 512, dir.path().string(), "IO.SYS");
  }
  const auto boot = test::BootAndWatch(image, false, c.expect);
  ASSERT_TRUE(boot.started) << boot.error;
  EXPECT_TRUE(boot.found) << "screen:\n" << boot.screen << boot.error;
  if (c.setup == Setup::Active) {
    EXPECT_NE(boot.screen.find("Replace the disk, and then press any key"), std::string::npos)
        << boot.screen;
  }
}

// The totals pick the type: 16000 sectors gives FAT12, 70000 and 1000000 FAT16, 4194304 FAT32. The
// texts are matched literally, so a spelling such as "partiton" must stay as the loader prints it.
INSTANTIATE_TEST_SUITE_P(
    Images, LoaderBoot,
    ::testing::Values(
        BootCase{"Fat16Inactive", 70000, Setup::AsBuilt, "No bootable partiton in table"},
        BootCase{"Fat12Missing", 16000, Setup::Active, "Invalid system disk"},
        BootCase{"Fat16Missing", 70000, Setup::Active, "Invalid system disk"},
        BootCase{"Fat32Missing", 4194304, Setup::Active, "Invalid system disk"},
        BootCase{"Fat12Starts", 16000, Setup::ActiveWithSystemFile, kSystemFileRuns},
        BootCase{"Fat16Starts", 1000000, Setup::ActiveWithSystemFile, kSystemFileRuns},
        BootCase{"Fat32Starts", 4194304, Setup::ActiveWithSystemFile, kSystemFileRuns},
        BootCase{"TwoActive", 70000, Setup::TwoActive, "Invalid Partiton table"},
        BootCase{"NoBootSector", 70000, Setup::ActiveNoBootSector,
                 "Invalid or damaged Bootable partition"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FloppyBoot, FloppyLoaderMissingAndPresent) {
  for (const char* tool : {"qemu-system-i386", "mcopy"}) {
    if (test::FindTool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  test::TempDir dir;
  const std::string image = (dir / "floppy.img").string();
  {
    ImageFileTransfer disk(image, kFloppySectors);
    ASSERT_TRUE(disk.ok()) << disk.error();
    ASSERT_EQ(WriteFloppyImage(disk, 'G', 0), 0);
  }
  auto boot = test::BootAndWatch(image, true, "NTLDR is missing");
  ASSERT_TRUE(boot.started) << boot.error;
  EXPECT_TRUE(boot.found) << boot.screen << boot.error;
  EXPECT_NE(boot.screen.find("Press any key to restart"), std::string::npos) << boot.screen;

  CopyIn(image, 0, dir.path().string(), "NTLDR");
  boot = test::BootAndWatch(image, true, kSystemFileRuns);
  EXPECT_TRUE(boot.found) << boot.screen << boot.error;
}

}  // namespace
}  // namespace llf
