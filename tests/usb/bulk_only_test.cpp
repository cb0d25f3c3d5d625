// The bulk-only transport in front of a virtual drive: CBW, data and CSW phases, the stalls
// and the reset recovery a host performs, and what the drive logs.
#include "emu/usb/bulk_only.h"

#include <gtest/gtest.h>

#include "../emu/drive_rig.h"
#include "emu/usb/usb_descriptors.h"

namespace llf::emu::usb {
namespace {

using test::Cdb;
using test::DriveRig;

// Starts from kCbwLength zero bytes, so a CDB shorter than the block's command field keeps zero
// padding behind it. Nothing checks the CDB's size: it must fit in the bytes from offset 15 to the
// end of the block.
std::vector<uint8_t> Cbw(uint32_t tag, uint32_t length, bool in, std::vector<uint8_t> cdb,
                         uint8_t lun = 0) {
  std::vector<uint8_t> b(kCbwLength, 0);
  // Multi-byte fields go in least significant byte first: a length of 1024 (0x400) becomes 00 04
  // 00 00.
  auto put = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, kCbwSignature);
  put(4, tag);
  put(8, length);
  b[12] = in ? 0x80 : 0x00;
  b[13] = lun;
  // The CDB's real size, not the padded one, so an empty vector gives length 0, which the
  // invalid-CBW test needs.
  b[14] = static_cast<uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), b.begin() + 15);
  return b;
}

struct Csw {
  uint32_t tag = 0, residue = 0;
  // Neither passed (0) nor failed (1), so a status check on an answer that could not be parsed
  // fails too.
  uint8_t status = 0xFF;
};

// The checks here don't abort the test: on a wrong kind or length the mismatch is recorded and the
// defaults come back, which keeps the indexing below within the data.
Csw ParseCsw(const InAnswer& a) {
  EXPECT_EQ(a.kind, InAnswer::Kind::Data);
  EXPECT_EQ(a.data.size(), kCswLength);
  Csw c;
  if (a.data.size() != kCswLength) return c;
  auto get = [&](size_t at) {
    // The top byte is widened before the shift because, as a promoted int, a value of 0x80 or more
    // would be shifted into the sign bit.
    return a.data[at] | (a.data[at + 1] << 8) | (a.data[at + 2] << 16) |
           (uint32_t{a.data[at + 3]} << 24);
  };
  EXPECT_EQ(get(0), kCswSignature);
  c.tag = get(4);
  c.residue = get(8);
  c.status = a.data[12];
  return c;
}

std::vector<uint8_t> Write10(uint32_t lba, uint16_t count) {
  return {0x2A,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          0};
}

struct Rig {
  explicit Rig(DriveConfig config = test::BasicDrive())
      : drive(config),
        bot(drive.drive->HasVolume(VolumeId::Secondary) ? 1 : 0,
            [this](uint8_t lun, const ScsiRequest& r) {
              return drive.drive->Execute(lun ? VolumeId::Secondary : VolumeId::Primary, r);
            }) {}
  DriveRig drive;
  BulkOnlyTarget bot;
};

TEST(BulkOnly, DataInCommandAnswersItsDataThenAPassedCswWithTheResidue) {
  Rig rig;
  // INQUIRY asks for 96 bytes; the drive has 44: a short transfer, residue 52.
  ASSERT_TRUE(rig.bot.FromHost(Cbw(7, 96, true, {0x12, 0, 0, 0, 96, 0})));
  const InAnswer data = rig.bot.ToHost(96);
  ASSERT_EQ(data.kind, InAnswer::Kind::Data);
  EXPECT_EQ(data.data.size(), 44u);
  EXPECT_EQ(std::string(data.data.begin() + 8, data.data.begin() + 14), "LLFEMU");
  const Csw csw = ParseCsw(rig.bot.ToHost(13));
  EXPECT_EQ(csw.tag, 7u);
  EXPECT_EQ(csw.residue, 52u);
  EXPECT_EQ(csw.status, kCswPassed);
  EXPECT_FALSE(rig.bot.CommandInProgress());
  const auto lines = rig.drive.log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"path\": \"usb\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"cdb\": \"12 00 00 00 60 00\""), std::string::npos) << lines[0];
}

TEST(BulkOnly, DataOutInSeveralTransfersReachesTheDriveWhole) {
  Rig rig;
  ASSERT_TRUE(rig.bot.FromHost(Cbw(1, 1024, false, Write10(5, 2))));
  std::vector<uint8_t> half(512, 0xA5);
  ASSERT_TRUE(rig.bot.FromHost(half));
  EXPECT_EQ(rig.drive.log.Lines().size(), 0u);  // not before the last byte
  // A different fill for the second half makes lost, repeated or swapped transfers show up in the
  // read-back.
  std::fill(half.begin(), half.end(), 0x5A);
  ASSERT_TRUE(rig.bot.FromHost(half));
  const Csw csw = ParseCsw(rig.bot.ToHost(13));
  EXPECT_EQ(csw.status, kCswPassed);
  EXPECT_EQ(csw.residue, 0u);
  // Reads back straight from the drive, past the bulk-only layer, so a fault there can't hide
  // itself by being applied in both directions.
  const test::Reply back = rig.drive.In(test::Read10(5, 2), 1024);
  EXPECT_EQ(back.data[0], 0xA5);
  EXPECT_EQ(back.data[1023], 0x5A);
}

TEST(BulkOnly, FailedDataInCommandStallsThenReportsFailureAndKeepsTheSense) {
  Rig rig;  // 1000 sectors: LBA 5000 is out of range
  ASSERT_TRUE(rig.bot.FromHost(Cbw(2, 512, true, {0x28, 0, 0, 0, 0x13, 0x88, 0, 0, 1, 0})));
  EXPECT_EQ(rig.bot.ToHost(512).kind, InAnswer::Kind::Stall);
  EXPECT_TRUE(rig.bot.IsHalted(kBulkInEndpoint));
  EXPECT_EQ(rig.bot.ToHost(13).kind, InAnswer::Kind::Stall);  // still halted
  rig.bot.ClearHalt(kBulkInEndpoint);
  const Csw csw = ParseCsw(rig.bot.ToHost(13));
  EXPECT_EQ(csw.status, kCswFailed);
  EXPECT_EQ(csw.residue, 512u);
  // The host's REQUEST SENSE gets the reason.
  ASSERT_TRUE(rig.bot.FromHost(Cbw(3, 18, true, {0x03, 0, 0, 0, 18, 0})));
  const InAnswer sense = rig.bot.ToHost(18);
  ASSERT_EQ(sense.kind, InAnswer::Kind::Data);
  EXPECT_EQ(sense.data[2], kSenseIllegalRequest);
  EXPECT_EQ(sense.data[12], 0x21);
  EXPECT_EQ(ParseCsw(rig.bot.ToHost(13)).status, kCswPassed);
}

TEST(BulkOnly, InvalidCbwStallsBothPipesUntilResetRecovery) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cbw;
  };
  std::vector<uint8_t> badSignature = Cbw(1, 0, false, {0x00, 0, 0, 0, 0, 0});
  badSignature[3] = 0x44;  // "USBD"
  std::vector<uint8_t> shortCbw = Cbw(1, 0, false, {0x00, 0, 0, 0, 0, 0});
  shortCbw.pop_back();
  const std::vector<Case> cases = {
      {"signature", badSignature},
      {"length 30", shortCbw},
      {"lun 1 without a secondary volume", Cbw(1, 0, false, {0x00, 0, 0, 0, 0, 0}, 1)},
      {"empty command block", Cbw(1, 0, false, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_FALSE(rig.bot.FromHost(c.cbw));
    EXPECT_TRUE(rig.bot.IsHalted(kBulkInEndpoint));
    EXPECT_TRUE(rig.bot.IsHalted(kBulkOutEndpoint));
    // Clearing the halts alone does not do: the reset must come first.
    rig.bot.ClearHalt(kBulkInEndpoint);
    rig.bot.ClearHalt(kBulkOutEndpoint);
    EXPECT_FALSE(rig.bot.FromHost(Cbw(2, 0, false, {0x00, 0, 0, 0, 0, 0})));
    rig.bot.Reset();
    rig.bot.ClearHalt(kBulkInEndpoint);
    rig.bot.ClearHalt(kBulkOutEndpoint);
    ASSERT_TRUE(rig.bot.FromHost(Cbw(3, 0, false, {0x00, 0, 0, 0, 0, 0})));
    EXPECT_EQ(ParseCsw(rig.bot.ToHost(13)).tag, 3u);
    EXPECT_EQ(rig.drive.log.Lines().size(), 1u);  // only the valid one reached the drive
  }
}

TEST(BulkOnly, SecondaryVolumeIsLogicalUnitOne) {
  DriveConfig config = test::BasicDrive();
  // Giving the drive a second letter is what makes HasVolume true for the secondary volume, and so
  // raises the highest logical unit from 0 to 1.
  config.secondaryLetter = 'F';
  Rig rig(config);
  EXPECT_EQ(rig.bot.maxLun(), 1);
  ASSERT_TRUE(rig.bot.FromHost(Cbw(4, 8, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1)));
  const InAnswer cap = rig.bot.ToHost(8);
  ASSERT_EQ(cap.kind, InAnswer::Kind::Data);
  // The secondary volume's 2880 sectors: last LBA 2879.
  EXPECT_EQ((cap.data[2] << 8) | cap.data[3], 2879);
  EXPECT_NE(rig.drive.log.Lines()[0].find("\"volume\": \"secondary\""), std::string::npos);
}

TEST(BulkOnly, DriveThatNeverAnswersLeavesTheHostWaitingUntilItResets) {
  DriveConfig config = test::BasicDrive();
  FaultConfig f;
  f.command = CommandKind::TEST_UNIT_READY;
  f.type = FaultType::NoAnswer;
  config.faults = {f};
  Rig rig(config);
  ASSERT_TRUE(rig.bot.FromHost(Cbw(5, 0, false, {0x00, 0, 0, 0, 0, 0})));
  // Pending is neither data nor a stall: the command stays open, and the host gets no status to
  // act on.
  EXPECT_EQ(rig.bot.ToHost(13).kind, InAnswer::Kind::Pending);
  EXPECT_EQ(rig.drive.clock.NowMs(), 0u);  // no time limit came with the command
  rig.bot.Reset();
  // The same command as before, with the fault still in the configuration: the test relies on it
  // not striking a second time. Tag 6 in the CSW shows that nothing of the abandoned command is
  // left over.
  ASSERT_TRUE(rig.bot.FromHost(Cbw(6, 0, false, {0x00, 0, 0, 0, 0, 0})));
  const Csw csw = ParseCsw(rig.bot.ToHost(13));
  EXPECT_EQ(csw.tag, 6u);
  EXPECT_EQ(csw.status, kCswPassed);
}

TEST(BulkOnly, PreformatWithoutATimeLimitAlwaysFinishes) {
  Rig rig;
  std::vector<uint8_t> cdb = Cdb({0x06, 0x35, 0x07});
  // The signature follows the three opening bytes, so the CDB must have room for it from offset 3.
  std::copy(vendor::kSignature.begin(), vendor::kSignature.end(), cdb.begin() + 3);
  ASSERT_TRUE(rig.bot.FromHost(Cbw(8, 0, false, cdb)));
  EXPECT_EQ(ParseCsw(rig.bot.ToHost(13)).status, kCswPassed);
  ASSERT_EQ(rig.drive.drive->receipts().preformats.size(), 1u);
  EXPECT_TRUE(rig.drive.drive->receipts().preformats[0].answered);
  // Holds because the rig is new: its clock starts at 0 and only the preformat moves it on.
  EXPECT_EQ(rig.drive.clock.NowMs(), rig.drive.drive->receipts().preformats[0].tookMs);
}

TEST(UsbDescriptors, DeviceDescriptorComesFromTheInfoBlockOrIsBuiltWhenItIsNotOne) {
  DriveConfig config = test::BasicDrive();
  config.controller = 0x2154;
  DriveRig rig(config);
  const DeviceDescriptor fromInfo = DeviceDescriptorOf(rig.drive->state().info, 0x2154, 0x0002);
  EXPECT_EQ(fromInfo.VendorId(), 0xFFF0);
  EXPECT_EQ(fromInfo.ProductId(), 0x2154);
  EXPECT_EQ(fromInfo.bytes[16], 3);  // the serial string
  std::vector<uint8_t> garbled(rig.drive->state().info.begin(), rig.drive->state().info.end());
  garbled[0] = 0x00;
  const DeviceDescriptor built = DeviceDescriptorOf(garbled, 0x2154, 0x0002);
  EXPECT_EQ(built.bytes[0], 18);
  EXPECT_EQ(built.ProductId(), 0x2154);
  EXPECT_EQ(built.DeviceRelease(), 0x0002);
  const auto serial = StringDescriptor(3, "AB12");
  ASSERT_TRUE(serial);
  EXPECT_EQ(*serial, (std::vector<uint8_t>{10, 3, 'A', 0, 'B', 0, '1', 0, '2', 0}));
}

}  // namespace
}  // namespace llf::emu::usb
