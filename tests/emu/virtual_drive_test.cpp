/*
 * Drives an emulated USB flash drive with raw SCSI command blocks and checks status, transferred
 * bytes, returned data and sense. The usual path is to adjust the configuration from BasicDrive(),
 * build a DriveRig on it, send commands through the rig's In, Out or NoData and, after a failure,
 * read the sense with TakeSense. Order matters inside a test, because the drive carries state from
 * one command to the next: sectors, pending sense, mode switch, start/stop and fault counts. Image
 * tests also inspect the backing file directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "drive_rig.h"
#include "support/temp_dir.h"

namespace llf::emu {
namespace {

using test::BasicDrive;
using test::Cdb;
using test::DriveRig;
using test::Read10;

// Copies by length, so NUL bytes stay in the result and take part in comparisons. The caller must
// make sure that `at + n` does not pass the end of `b`.
std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

TEST(VirtualDrive, IdentitiesAnswerInquiryAndTheirOwnReadInfoForm) {
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a test table
    Identity identity;
    size_t at;
    // Two cases give an explicit length of 5 to keep the trailing NUL. For Kdrx that makes byte 36
    // of the INQUIRY data count: it must be zero there, while Kdrx1234 begins its longer name at
    // that offset.
    std::string text;                // expected at `at` of the INQUIRY data
    uint8_t normalInfo, readerInfo;  // status of READ_INFO in its two forms
  } cases[] = {
      {Identity::Kdrx1234, 36, "KDRX1234", kStatusGood, kStatusCheckCondition},
      {Identity::Kdrx, 32, std::string("KDRX\0", 5), kStatusGood, kStatusCheckCondition},
      {Identity::Reader, 16, "USB Reader      01.A", kStatusCheckCondition, kStatusGood},
      {Identity::Other, 32, std::string("2.10\0", 5), kStatusCheckCondition, kStatusCheckCondition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DriveConfig config = BasicDrive();
    config.identity = c.identity;
    // A new drive for each identity, so pending sense from one case cannot show up in the next.
    DriveRig rig(config);
    const auto inq = rig.In(test::kInquiry, 44);
    ASSERT_EQ(inq.result.status, kStatusGood);
    EXPECT_EQ(inq.result.transferred, 44u);
    EXPECT_EQ(inq.data[1], 0x80);  // removable
    EXPECT_EQ(Text(inq.data, c.at, c.text.size()), c.text);

    const auto normal = rig.In(test::kReadInfo, 528);
    EXPECT_EQ(normal.result.status, c.normalInfo);
    if (c.normalInfo == kStatusGood) {
      EXPECT_EQ(normal.result.transferred, 528u);
    }
    const auto reader = rig.In(test::kReaderReadInfo, 512);
    EXPECT_EQ(reader.result.status, c.readerInfo);
    if (c.readerInfo == kStatusGood) {
      EXPECT_EQ(reader.result.transferred, 512u);
      EXPECT_EQ(reader.data[16], 3);
    } else {
      // The sense belongs to the reader form, the last command sent. Identity::Other fails both
      // forms, so the order of the two reads decides which failure is seen here.
      EXPECT_EQ(rig.TakeSense(), kSenseInvalidOpcode);
    }
  }
}

TEST(VirtualDrive, FfapDriveOpensItsVendorCommandsOnlyAfterModeSwitch) {
  DriveConfig config = BasicDrive();
  config.identity = Identity::Ffap1234;
  DriveRig rig(config);
  EXPECT_EQ(Text(rig.In(test::kInquiry, 44).data, 36, 8), "FFAP1234");
  EXPECT_EQ(rig.In(test::kReadInfo, 528).result.status, kStatusCheckCondition);
  EXPECT_FALSE(rig.drive->modeSwitched());
  // MODE_SWITCH travels as data-in with no data.
  EXPECT_EQ(rig.NoData(Cdb({0x06, 0x1D, 0, 0, 0x41, 0x58}), Direction::In).status,
            kStatusCheckCondition);
  EXPECT_EQ(rig.NoData(test::kModeSwitch, Direction::In).status, kStatusGood);
  EXPECT_TRUE(rig.drive->modeSwitched());
  // The same command was refused before the switch, so the changed answer comes from MODE_SWITCH
  // alone.
  EXPECT_EQ(rig.In(test::kReadInfo, 528).result.status, kStatusGood);
}

TEST(VirtualDrive, RecordComesFromNamedFieldsThenOverrides) {
  DriveConfig config = BasicDrive();
  config.controller = 0x2151;
  config.revision = 0x0201;
  config.layout = 8;
  config.firmware = FirmwareConfig{false, 2, 0, 4};
  config.secondaryLetter = 'F';
  // Overrides are keyed by byte offset in the record. Offset 383 is the low byte of the
  // controller: 0x2151 is stored as 0x21 0x51, and the override turns the second byte into 0x53.
  config.record = {{396, 0x41}, {383, 0x53}};
  config.secondaryRecord = {{390, 9}};
  DriveRig rig(config);
  const auto p = rig.In(test::kReadInfo, 528).data;
  EXPECT_EQ(p[16], 3);  // iSerialNumber: the record is valid
  // A USB string descriptor: 2 header bytes plus 12 UTF-16 characters make 26, and type 3 follows.
  // The characters fill bytes 98 to 121 with the low byte first, hence the step of 2 below.
  EXPECT_EQ(p[96], 26);
  EXPECT_EQ(p[97], 3);
  std::string serial;
  for (size_t i = 98; i < 122; i += 2) serial += static_cast<char>(p[i]);
  EXPECT_EQ(serial, "AB0123456789");
  // The revision is stored low byte first, so 0x0201 reads 01 02, the opposite order to the
  // controller at 382.
  EXPECT_EQ(p[148], 0x01);
  EXPECT_EQ(p[149], 0x02);
  EXPECT_EQ(p[204], 2);  // a second unit exists
  EXPECT_EQ(p[382], 0x21);
  EXPECT_EQ(p[383], 0x53);  // the override wins over the named controller
  EXPECT_EQ(p[385], 0);
  EXPECT_EQ(p[390], 8);
  EXPECT_EQ(p[396], 0x41);
  // With the stamp turned off these two bytes are zero, yet the version and kind after them are
  // still filled in.
  EXPECT_EQ(p[450], 0);
  EXPECT_EQ(p[451], 0);
  EXPECT_EQ(p[452], 2);
  EXPECT_EQ(p[453], 0);
  EXPECT_EQ(p[455], 4);
  EXPECT_EQ(p[512], 0xE0);  // the 16 bytes after the record travel too

  const auto s = rig.In(test::kReadInfo, 528, VolumeId::Secondary).data;
  // Byte 385 tells the units apart, 0 for the primary and 1 for the secondary. The override of 390
  // is the secondary's own, as the primary still shows layout 8 there.
  EXPECT_EQ(s[385], 1);
  EXPECT_EQ(s[390], 9);
  EXPECT_TRUE(std::equal(p.begin() + 96, p.begin() + 122, s.begin() + 96));
}

TEST(VirtualDrive, DefaultRecordCarriesAValidStamp) {
  DriveRig rig(BasicDrive());
  const auto r = rig.In(test::kReadInfo, 528).data;
  EXPECT_EQ(r[450], 0xCA);
  EXPECT_EQ(r[451], 0xFE);
  EXPECT_EQ(r[452], 1);
  EXPECT_EQ(r[453], 7);
  EXPECT_EQ(r[455], 9);
  EXPECT_EQ(r[382] << 8 | r[383], 0x2153);
  EXPECT_EQ(r[390], 3);
  EXPECT_EQ(r[204], 1);
}

TEST(VirtualDrive, ReadInfoRefusesASelectorItDoesNotKeep) {
  DriveRig rig(BasicDrive());
  EXPECT_EQ(rig.In(Cdb({0x06, 0x05, 'X', 'Y', 0, 0, 0, 0, 0x80}), 528).result.status,
            kStatusCheckCondition);
  // The complaint is about a field and not the opcode: the command is known, only its selector
  // bytes 'X' 'Y' are not.
  EXPECT_EQ(rig.TakeSense(), kSenseInvalidField);
}

// Writes sectors 10 to 12, then reads from sector 9 on, so a write landing one sector early would
// show. Needs a running volume whose sector 9 is still zero. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void RoundTrip(DriveRig& rig, VolumeId v = VolumeId::Primary) {
  std::vector<uint8_t> data(size_t{3} * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const ScsiResult w = rig.Out(Read10(10, 3, 0x2A), data, v);
  ASSERT_EQ(w.status, kStatusGood);
  EXPECT_EQ(w.transferred, data.size());
  const auto r = rig.In(Read10(9, 5), size_t{5} * 512, v);
  ASSERT_EQ(r.result.status, kStatusGood);
  EXPECT_EQ(r.result.transferred, 5u * 512);
  EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + 512, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.data.begin() + 512));
}

TEST(VirtualDrive, SectorsRoundTripInMemory) {
  DriveRig rig(BasicDrive());
  RoundTrip(rig);
}

TEST(VirtualDrive, SectorsRoundTripThroughASparseImageCreatedAtCapacity) {
  llf::test::TempDir dir;
  DriveConfig config = BasicDrive();
  config.image = dir / "p.img";
  {
    // The scope ends the first drive before the file is examined and opened again.
    DriveRig rig(config);
    RoundTrip(rig);
  }
  struct stat st {};
  ASSERT_EQ(stat(config.image.c_str(), &st), 0);
  // The file has its full size although only three sectors were written.
  EXPECT_EQ(st.st_size, 1000 * 512);
  std::ifstream f(config.image, std::ios::binary);
  f.seekg(std::streamoff{10} * 512);
  // RoundTrip's pattern is i * 7 + 1, so sector 10 starts with 1 and 8.
  EXPECT_EQ(f.get(), 1);
  EXPECT_EQ(f.get(), 8);
  // The image survives: a second drive on the same file sees the data.
  DriveRig again(config);
  EXPECT_EQ(again.In(Read10(10, 1), 512).data[1], 8);
}

TEST(VirtualDrive, TwoTebibyteImageCostsNothing) {
  llf::test::TempDir dir;
  DriveConfig config = BasicDrive();
  config.capacity = uint64_t{1} << 32;
  config.image = dir / "big.img";
  DriveRig rig(config);
  const auto cap = rig.In(test::kReadCapacity, 8);
  ASSERT_EQ(cap.result.status, kStatusGood);
  // Last sector number, then sector size, both high byte first. With 2^32 sectors the last one is
  // 0xFFFFFFFF, the highest a 32-bit field can name.
  EXPECT_EQ(cap.data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
  std::vector<uint8_t> last(512, 0x5A);
  ASSERT_EQ(rig.Out(Read10(0xFFFFFFFF, 1, 0x2A), last).status, kStatusGood);
  EXPECT_EQ(rig.In(Read10(0xFFFFFFFF, 1), 512).data, last);
  // The end of this range needs more than 32 bits: 0xFFFFFFFF + 2 would wrap to 1 and look as if
  // it were inside the volume.
  EXPECT_EQ(rig.In(Read10(0xFFFFFFFF, 2), 1024).result.status, kStatusCheckCondition);
  struct stat st {};
  ASSERT_EQ(stat(config.image.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{1} << 41);
  // st_blocks counts units of 512 bytes, so less than 1 MiB may be allocated for a file 2 TiB
  // long.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(VirtualDrive, FailuresLeaveSenseThatRequestSenseReportsOnce) {
  DriveRig rig(BasicDrive());
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a test table
    const char* what;
    std::vector<uint8_t> cdb;
    Direction dir;
    size_t length;
    Sense sense;
  } cases[] = {
      {"read past the end", Read10(999, 2), Direction::In, 1024, kSenseLbaOutOfRange},
      {"write past the end", Read10(1000, 1, 0x2A), Direction::Out, 512, kSenseLbaOutOfRange},
      {"unknown opcode", Cdb({0xC0}), Direction::None, 0, kSenseInvalidOpcode},
      {"preformat without the signature", Cdb({0x06, 0x35, 7}), Direction::None, 0,
       kSenseInvalidField},
      {"buffer short of the count", Read10(0, 2), Direction::In, 512, kSenseInvalidField},
      {"read with data going out", Read10(0, 1), Direction::Out, 512, kSenseInvalidField},
      {"inquiry for a VPD page", Cdb({0x12, 1, 0x80, 0, 0x2C}), Direction::In, 44,
       kSenseInvalidField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(c.length);
    // Calls Execute directly, so that a case can pair a command with the wrong direction or a
    // buffer that is too short.
    const ScsiResult r = rig.drive->Execute(VolumeId::Primary, {c.cdb, c.dir, data, 2});
    // The command was carried and answered; the failure lies in the status, not in the transport.
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(r.status, kStatusCheckCondition);
    EXPECT_EQ(r.transferred, 0u);
    EXPECT_EQ(r.sense, c.sense);
    const auto sense = rig.In(Cdb({0x03, 0, 0, 0, 18}), 18);
    EXPECT_EQ(sense.data[0], 0x70);
    // Additional length in fixed-format sense: 18 bytes in all, less the first 8.
    EXPECT_EQ(sense.data[7], 10);
    EXPECT_EQ(Sense({sense.data[2], sense.data[12], sense.data[13]}), c.sense);
    EXPECT_EQ(rig.TakeSense(), Sense{});  // reported once, then cleared
  }
}

TEST(VirtualDrive, StoppedUnitIsNotReadyUntilStarted) {
  DriveRig rig(BasicDrive());
  // Byte 4 holds the start bit (1) and the load/eject bit (2), so 2 ejects and stops while 3 loads
  // and starts.
  EXPECT_EQ(rig.In(Cdb({0x1B, 0, 0, 0, 2}), 0).result.status, kStatusGood);  // eject, stop
  EXPECT_EQ(rig.NoData(test::kTestUnitReady, Direction::Out).status, kStatusCheckCondition);
  EXPECT_EQ(rig.TakeSense(), kSenseNotReadyStopped);
  EXPECT_EQ(rig.In(Read10(0, 1), 512).result.status, kStatusCheckCondition);
  EXPECT_EQ(rig.In(Cdb({0x1B, 0, 0, 0, 3}), 0).result.status, kStatusGood);
  EXPECT_EQ(rig.NoData(test::kTestUnitReady, Direction::Out).status, kStatusGood);
  EXPECT_EQ(rig.drive->startStops(), (std::vector<uint8_t>{2, 3}));
}

TEST(VirtualDrive, ReaderFormsMoveSectors) {
  DriveConfig config = BasicDrive();
  config.identity = Identity::Reader;
  DriveRig rig(config);
  std::vector<uint8_t> data(512, 0x33);
  auto write = Read10(7, 1, 0xFF);
  // Both reader forms share opcode 0xFF, and byte 1 set to 0x05 makes this one a write.
  write[1] = 0x05;
  ASSERT_EQ(rig.Out(write, data).status, kStatusGood);
  EXPECT_EQ(rig.In(Read10(7, 1, 0xFF), 512).data, data);
  EXPECT_EQ(rig.In(Read10(7, 1), 512).data, data);  // the standard READ(10) sees the same
}

TEST(VirtualDrive, SecondaryVolumeHasItsOwnCapacitySectorsAndSense) {
  DriveConfig config = BasicDrive();
  config.secondaryLetter = 'F';
  config.secondaryCapacity = 2880;
  DriveRig rig(config);
  // 2879 is 0xB3F and 999 is 0x3E7; only the low byte of each last sector number is compared.
  EXPECT_EQ(rig.In(test::kReadCapacity, 8, VolumeId::Secondary).data[3], 0x3F);  // 2879
  EXPECT_EQ(rig.In(test::kReadCapacity, 8).data[3], 0xE7);                       // 999
  RoundTrip(rig, VolumeId::Secondary);
  // The secondary has just written its sector 10; the primary's must still be zero.
  EXPECT_EQ(rig.In(Read10(10, 1), 512).data, std::vector<uint8_t>(512, 0));
  // Sector 2000 is past the primary's 1000 sectors but would fit in the secondary's 2880. The
  // secondary's sense is taken first, to show that the error did not reach it.
  rig.In(Read10(2000, 1), 512);  // fails on the primary only
  EXPECT_EQ(rig.TakeSense(VolumeId::Secondary), Sense{});
  EXPECT_EQ(rig.TakeSense(VolumeId::Primary), kSenseLbaOutOfRange);
}

// Each fault is set for the second READ_INFO. The first one passes, an INQUIRY in between does not
// advance the count, the second is hit, and the third passes again unless the drive is gone.
TEST(VirtualDrive, FaultsHitTheNthCommandOfTheirKindOnly) {
  const struct {
    const char* what;
    FaultConfig fault;
    Outcome outcome;
    uint8_t status;
  } cases[] = {
      {"status",
       {CommandKind::READ_INFO, 2, FaultType::Status, 2, {5, 0x24, 1}},
       Outcome::Done,
       kStatusCheckCondition},
      {"busy",
       {CommandKind::READ_INFO, 2, FaultType::Status, kStatusBusy, {}},
       Outcome::Done,
       kStatusBusy},
      {"not carried",
       {CommandKind::READ_INFO, 2, FaultType::NotCarried, 0, {}, 31},
       Outcome::NotCarried,
       0},
      {"no answer", {CommandKind::READ_INFO, 2, FaultType::NoAnswer}, Outcome::NoAnswer, 0},
      {"unplug", {CommandKind::READ_INFO, 2, FaultType::Unplug}, Outcome::Unplugged, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriveConfig config = BasicDrive();
    config.faults = {c.fault};
    DriveRig rig(config);
    EXPECT_EQ(rig.In(test::kReadInfo, 528).result.status, kStatusGood);
    EXPECT_EQ(rig.In(test::kInquiry, 44).result.status, kStatusGood);  // other kinds don't count
    // The 7 is the time limit in seconds, which the no-answer case finds again as 7000 ms on the
    // clock.
    const auto hit = rig.In(test::kReadInfo, 528, VolumeId::Primary, 7);
    EXPECT_EQ(hit.result.outcome, c.outcome);
    EXPECT_EQ(hit.result.transferred, 0u);
    if (c.outcome == Outcome::Done) {
      EXPECT_EQ(hit.result.status, c.status);
    }
    switch (c.fault.type) {
      case FaultType::Status:
        // A busy status leaves no sense behind, unlike CHECK CONDITION, which hands over the sense
        // of the fault.
        EXPECT_EQ(rig.TakeSense(), c.status == kStatusCheckCondition ? c.fault.sense : Sense{});
        break;
      case FaultType::NotCarried:
        EXPECT_EQ(hit.result.error, 31u);
        break;
      case FaultType::NoAnswer:
        EXPECT_EQ(rig.clock.NowMs(), 7000u);  // the host waited out the time limit
        break;
      case FaultType::Unplug:
        EXPECT_TRUE(rig.drive->unplugged());
        EXPECT_EQ(rig.In(test::kInquiry, 44).result.outcome, Outcome::Unplugged);
        break;
      case FaultType::Late:  // not among these cases: the command runs as usual
      case FaultType::Signal:
        break;
    }
    const auto after = rig.In(test::kReadInfo, 528);
    if (c.fault.type == FaultType::Unplug) {
      EXPECT_EQ(after.result.outcome, Outcome::Unplugged);
      // The three lines are the first READ_INFO, the INQUIRY and the READ_INFO that unplugged the
      // drive. The two commands sent afterwards are not logged.
      EXPECT_EQ(rig.log.Lines().size(), 3u);  // nothing reaches a drive that is gone
    } else {
      EXPECT_EQ(after.result.status, kStatusGood);
    }
  }
}

}  // namespace
}  // namespace llf::emu
