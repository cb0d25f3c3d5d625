// Partition table and boot sector images: template fields, computed fields, serials, and the
// fixed places of the loaders' messages and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_doubles.h"
#include "common/bytes.h"
#include "fat/boot_records.h"
#include "fat/loader_images.h"
#include "fat/volume_plan.h"
#include "support/image_checks.h"

namespace llf {
namespace {

// Builds the string from iterators, so zero bytes inside the field are kept and compared. The
// range at to at + n must lie within b, because subspan does not check it.
std::string Text(std::span<const uint8_t> b, size_t at, size_t n) {
  const std::span<const uint8_t> part = b.subspan(at, n);
  return std::string(part.begin(), part.end());
}

TEST(BootRecords, ChsAddresses) {
  const DiskGeometry two = DiskGeometryFor(65536), sixteen = DiskGeometryFor(15663104);
  EXPECT_EQ(ChsOfStart(32, DiskGeometryFor(16000)), (ChsBytes{0x01, 0x01, 0x00}));
  EXPECT_EQ(ChsOfStart(8064, sixteen), (ChsBytes{0x0C, 0x01, 0x0F}));
  EXPECT_EQ(ChsOfStart(8064, two), (ChsBytes{0x00, 0x01, 0x7E}));
  // Last whole cylinder: 65,536 sectors / 64 = 1,024 cylinders, the last is 1,023.
  EXPECT_EQ(ChsOfLastCylinder(two), (ChsBytes{0x01, 0x20 | 0xC0, 0xFF}));
  // FAT32 end from P: a partition of whole cylinders ends on the last head and sector.
  EXPECT_EQ(ChsOfFat32End(512 * 300, sixteen), (ChsBytes{15, 32 | (1 << 6), 299 - 256}));
  // 100 sectors into cylinder 300: head 3, sector 4.
  EXPECT_EQ(ChsOfFat32End(512 * 300 + 100, sixteen), (ChsBytes{3, 4 | (1 << 6), 300 - 256}));
  // r a multiple of 32: sector 32 on the same head.
  EXPECT_EQ(ChsOfFat32End(512 * 2 + 64, sixteen), (ChsBytes{2, 32, 2}));
}

TEST(BootRecords, MasterBootRecordForEachType) {
  struct Row {
    uint32_t total;
    uint8_t type;
    ChsBytes first;
    uint32_t start;
  } rows[] = {{16000, 0x01, {0x01, 0x01, 0x00}, 32},
              {50000, 0x0E, {0x00, 0x01, 0x7E}, 8064},
              {1000000, 0x0E, {0x0C, 0x01, 0x0F}, 8064},
              {15663104, 0x0C, {0x0C, 0x01, 0x0F}, 8064}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    const VolumePlan plan = PlanVolume(r.total, 32);
    std::vector<uint8_t> s(512, 0xAB);
    BuildMasterBootRecord(s, plan);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 0x1BE, kMbrTemplate.begin()));
    EXPECT_EQ(s[0x1BE], 0x00);  // not active
    EXPECT_EQ((ChsBytes{s[0x1BF], s[0x1C0], s[0x1C1]}), r.first);
    EXPECT_EQ(s[0x1C2], r.type);
    const ChsBytes last = plan.fatType == 32 ? ChsOfFat32End(plan.partitionSectors, plan.geometry)
                                             : ChsOfLastCylinder(plan.geometry);
    EXPECT_EQ((ChsBytes{s[0x1C3], s[0x1C4], s[0x1C5]}), last);
    EXPECT_EQ(Le32(s, 0x1C6), r.start);
    EXPECT_EQ(Le32(s, 0x1CA), r.total - r.start);
    EXPECT_TRUE(
        std::all_of(s.begin() + 0x1CE, s.begin() + 0x1FE, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s[0x1FE], 0x55);
    EXPECT_EQ(s[0x1FF], 0xAA);
  }
}

TEST(BootRecords, Fat12And16BootSectorFields) {
  const std::array<uint8_t, 4> serial = {0x11, 0x22, 0x33, 0x44};
  // Exactly one of small and big is nonzero. The choice follows the size of the whole medium, not
  // of the partition: 65537 - 8064 = 57473 would fit in 16 bits, yet it goes into the 32-bit field
  // because the total exceeds 65536.
  struct Row {
    uint32_t total;
    uint16_t small;
    uint32_t big;
    const char* label;
    const char* type;
  } rows[] = {
      {16000, 15968, 0, nullptr, "FAT12   "},
      {65536, 65536 - 8064, 0, "NO NAME    ", "FAT16   "},
      {65537, 0, 65537 - 8064, "NO NAME    ", "FAT16   "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    const VolumePlan p = PlanVolume(r.total, 32);
    std::vector<uint8_t> s(512);
    BuildFatBootSector(s, p, serial);
    EXPECT_EQ(Text(s, 0, 11), std::string("\xEB\x3E\x90*5>+kIHC"));
    EXPECT_EQ(Le16(s, 0x0B), 512);
    EXPECT_EQ(s[0x0D], p.sectorsPerCluster);
    EXPECT_EQ(Le16(s, 0x0E), p.reserved);
    EXPECT_EQ(s[0x10], 2);
    EXPECT_EQ(Le16(s, 0x11), 512);
    EXPECT_EQ(Le16(s, 0x13), r.small);
    EXPECT_EQ(s[0x15], 0xF8);
    EXPECT_EQ(Le16(s, 0x16), p.fatSectors);
    EXPECT_EQ(Le16(s, 0x18), 32);
    EXPECT_EQ(Le16(s, 0x1A), p.geometry.heads);
    EXPECT_EQ(Le32(s, 0x1C), p.start);
    EXPECT_EQ(Le32(s, 0x20), r.big);
    EXPECT_EQ(s[0x24], 0x00);
    EXPECT_EQ(s[0x26], 0x29);
    EXPECT_EQ(Le32(s, 0x27), 0x44332211u);  // draw order
    EXPECT_EQ(Text(s, 0x2B, 11), r.label ? std::string(r.label) : std::string(11, '\0'));
    EXPECT_EQ(Text(s, 0x36, 8), r.type);
    // Everything after the header fields, from 0x3E on, is loader code and the signature, and must
    // stay as the template has it.
    EXPECT_TRUE(std::equal(s.begin() + 0x3E, s.end(), kFatBootTemplate.begin() + 0x3E));
  }
}

TEST(BootRecords, Fat32BootRegionFields) {
  const VolumePlan p = PlanFat32(15663104, 32);
  // Three sectors of 512 bytes: the boot sector, FSInfo and a third one.
  std::vector<uint8_t> s(1536);
  BuildFat32BootRegion(s, p, {0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(Text(s, 0, 11), std::string("\xEB\x58\x90MSWIN4.1"));
  EXPECT_EQ(s[0x0D], 32);
  EXPECT_EQ(Le16(s, 0x0E), 544);
  // FAT32 has no root directory of fixed size and keeps its FAT length in the 32-bit field at
  // 0x24, so both older fields must be zero.
  EXPECT_EQ(Le16(s, 0x11), 0);
  EXPECT_EQ(Le16(s, 0x16), 0);
  EXPECT_EQ(Le16(s, 0x18), 32);
  EXPECT_EQ(Le16(s, 0x1A), 16);
  EXPECT_EQ(Le32(s, 0x1C), 8064u);
  EXPECT_EQ(Le32(s, 0x20), 15663104u - 8064);
  EXPECT_EQ(Le32(s, 0x24), 3824u);
  EXPECT_EQ(Le32(s, 0x2C), 2u);
  EXPECT_EQ(Le16(s, 0x30), 1);
  EXPECT_EQ(Le16(s, 0x32), 8);  // not the template's 6
  EXPECT_EQ(s[0x40], 0x00);
  // First draw most significant: byte 0x46 holds it.
  EXPECT_EQ((std::vector<uint8_t>(s.begin() + 0x43, s.begin() + 0x47)),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Text(s, 0x47, 11), "USBDISK    ");
  EXPECT_EQ(Text(s, 0x52, 8), "FAT32   ");
  // FSInfo: recount marker and next-free hint 2; the third sector is kept whole.
  EXPECT_EQ(Text(s, 512, 4), "RRaA");
  EXPECT_EQ(Text(s, 512 + 0x1E4, 4), "rrAa");
  EXPECT_EQ(Le32(s, 512 + 0x1E8), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(s, 512 + 0x1EC), 2u);
  // Read as a little-endian word, this puts 0x55 and 0xAA in the last two bytes of the sector.
  EXPECT_EQ(Le32(s, 512 + 0x1FC), 0xAA550000u);
  EXPECT_TRUE(std::equal(s.begin() + 1024, s.end(), kFat32BootTemplate.begin() + 1024));
  EXPECT_EQ(s[1534], 0x55);
  EXPECT_EQ(s[1535], 0xAA);
}

TEST(BootRecords, SerialFollowsTheClockSecond) {
  test::FakeSerials serials;
  serials.seconds = 1700000000;
  const auto a = DrawSerial(serials);
  const auto b = DrawSerial(serials);
  serials.seconds += 1;
  const auto c = DrawSerial(serials);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Four draws of the seeded generator, each scaled to a byte.
  serials.SeedRandom(1700000000);
  for (uint8_t byte : a) {
    EXPECT_EQ(byte, static_cast<uint8_t>(static_cast<uint32_t>(serials.Random()) * 255 / 32767));
  }
}

TEST(BootRecords, LoaderMessagesAndNamesAtTheirPlaces) {
  auto at = [](std::span<const uint8_t> s, size_t off, const std::string& text) {
    return Text(s, off, text.size()) == text;
  };
  const std::span<const uint8_t> mbr(kMbrTemplate);
  EXPECT_TRUE(at(mbr, 0x087, std::string("No bootable partiton in table") + '\0'));
  EXPECT_TRUE(at(mbr, 0x0A5, std::string("Invalid Partiton table") + '\0'));
  EXPECT_TRUE(at(mbr, 0x0BC, std::string("Invalid or damaged Bootable partition") + '\0'));
  EXPECT_EQ(mbr[0x1BE], 0x80);
  EXPECT_TRUE(
      std::all_of(mbr.begin() + 0x1B8, mbr.begin() + 0x1BE, [](uint8_t b) { return b == 0; }));

  for (std::span<const uint8_t> s : {std::span<const uint8_t>(kFatBootTemplate),
                                     std::span<const uint8_t>(kFat32BootTemplate).first(512)}) {
    EXPECT_TRUE(at(s, 0x1D8, "IO      SYS"));
    EXPECT_TRUE(at(s, 0x1E3, "MSDOS   SYS"));
    EXPECT_TRUE(at(s, 0x1F1, "WINBOOT SYS"));
    const std::string all(s.begin(), s.end());
    EXPECT_NE(all.find("\r\nInvalid system disk\xFF"), std::string::npos);
    EXPECT_NE(all.find("\r\nDisk I/O error\xFF"), std::string::npos);
    EXPECT_NE(all.find("\r\nReplace the disk, and then press any key"), std::string::npos);
  }
  const std::span<const uint8_t> floppy(kFloppyBootTemplate);
  EXPECT_EQ(Text(floppy, 0, 11), std::string("\xEB\x3C\x90MSDOS5.0"));
  EXPECT_EQ(Le16(floppy, 0x13), 2880);
  EXPECT_EQ(floppy[0x15], 0xF0);
  EXPECT_EQ(Le32(floppy, 0x27), 0xBA21890Eu);
  const std::string all(floppy.begin(), floppy.end());
  for (const char* text :
       {"NTLDR      ", "NTLDR is missing", "Disk error", "Press any key to restart"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
}

// The checked-in loader bytes must be what their sources assemble to.
TEST(BootRecords, CheckedInLoaderBytesMatchTheirSources) {
  // Without the assembler the sources can't be rebuilt, so the test is skipped rather than failed.
  if (test::FindTool("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
  const auto run = test::RunTool({"sh", LLF_SOURCE_DIR "/scripts/regen_loader.sh", "--check"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
}  // namespace llf
