/*
 * Checks the drive's vendor commands by sending raw command blocks through DriveRig and looking at
 * three things: the reply, the receipts the drive keeps of what it accepted or was sent, and the
 * state it is left in. Small helpers build the blocks whose byte layout varies, such as PREFORMAT
 * and the page commands. Most tests pair an accepted form with a nearby refused one and then show
 * that the refused one changed nothing. Time is virtual, so long operations are checked to the
 * millisecond without waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/bytes.h"
#include "drive_rig.h"
#include "emu/drive_records.h"
#include "support/temp_dir.h"

namespace llf::emu {
namespace {

using test::BasicDrive;
using test::Cdb;
using test::DriveRig;
using test::Read10;
using test::Reply;

// Values go in from byte 3 on, after the opcode, subcommand and type. The block has 12 bytes, so
// from3 may hold at most nine values; the loop does not check this.
std::vector<uint8_t> PreformatCdb(std::initializer_list<uint8_t> from3, uint8_t type = 7) {
  std::vector<uint8_t> c = Cdb({0x06, 0x35, type});
  size_t i = 3;
  for (uint8_t b : from3) c[i++] = b;
  return c;
}

Reply SendPreformat(DriveRig& rig, const std::vector<uint8_t>& cdb, uint32_t timeoutS = 6000) {
  return rig.In(cdb, 0, VolumeId::Primary, timeoutS);
}

// A refused command gives 0, which no successful reply can, since the reply is the last sector
// number plus 1. The sum is made in 64 bits so that a last sector of FFFFFFFF does not wrap to 0.
uint64_t Capacity(DriveRig& rig, VolumeId v = VolumeId::Primary) {
  const Reply r = rig.In(test::kReadCapacity, 8, v);
  return r.result.status == kStatusGood ? uint64_t{Be32(r.data, 0)} + 1 : 0;
}

const std::vector<uint8_t> kSixByte = {'K', 'D', 'R', 'X', 'P', 'F'};

TEST(Preformat, SignatureIsCheckedWhereTheControllerWantsIt) {
  const uint8_t k = 'K', d = 'D', r = 'R', x = 'X', p = 'P', f = 'F', t = 'T';
  // What is compared depends on the controller, on record byte 398 and on the block itself.
  // Signature bytes four to six would sit in bytes 6-8, the place a block count uses: C6 03 D8
  // there means count 0x03D8, so just three signature bytes remain to compare. With 'T' in the
  // record the third of them must be 'T' as well.
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a test table
    const char* what;
    uint16_t controller;
    bool altRecord;  // record byte 398 = 'T'
    std::vector<uint8_t> cdb;
    bool accepted;
  } cases[] = {
      {"six bytes", 0x2153, false, PreformatCdb({k, d, r, x, p, f}), true},
      {"none", 0x2153, false, PreformatCdb({}), false},
      {"one byte wrong", 0x2238, false, PreformatCdb({k, d, r, x, p, 'G'}), false},
      {"three bytes with 'T'", 0x2151, true, PreformatCdb({k, d, t}), true},
      {"six bytes where 'T' asks for three", 0x2151, true, PreformatCdb({k, d, r, x, p, f}), false},
      {"count in 6-8: three bytes compared", 0x2154, false,
       PreformatCdb({k, d, r, 0xC6, 0x03, 0xD8}), true},
      {"count in 6-8 after a wrong start", 0x2154, false,
       PreformatCdb({k, 'E', r, 0xC6, 0x03, 0xD8}), false},
      {"'T' and a count", 0x2233, true, PreformatCdb({k, d, t, 0xC6, 0x00, 0x10}), true},
      {"unlisted 0x2044 takes none", 0x2044, false, PreformatCdb({}), true},
      {"unlisted 0x2045 ignores any", 0x2045, false, PreformatCdb({1, 2, 3, 4, 5, 6}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriveConfig config = BasicDrive();
    config.controller = c.controller;
    if (c.altRecord) config.record = {{398, 'T'}};
    DriveRig rig(config);
    // Sector 7 gets a mark before the PREFORMAT. Reading it back tells an erase (00) from a
    // refusal (5A), which the status alone would not prove.
    rig.Out(Read10(7, 1, 0x2A), std::vector<uint8_t>(512, 0x5A));
    const Reply reply = SendPreformat(rig, c.cdb);
    EXPECT_EQ(reply.result.status, c.accepted ? kStatusGood : kStatusCheckCondition);
    EXPECT_EQ(rig.drive->receipts().preformats.size(), c.accepted ? 1u : 0u);
    const Reply sector = rig.In(Read10(7, 1), 512);
    EXPECT_EQ(sector.data[0], c.accepted ? 0x00 : 0x5A);  // refused: nothing erased
    if (!c.accepted) {
      EXPECT_EQ(rig.TakeSense(), kSenseInvalidField);
      // A refusal costs no virtual time, and neither do the write, the read and the sense request
      // around it, so the clock must still be at its start.
      EXPECT_EQ(rig.clock.NowMs(), 0u);
    }
  }
}

TEST(Preformat, ErasesTakesTimeByCapacityAndReportsTheNewCapacity) {
  llf::test::TempDir dir;
  DriveConfig config = BasicDrive();
  config.controller = 0x2044;
  config.capacity = 262'144;  // 128 MiB
  // The drive reports this smaller figure until a PREFORMAT succeeds, and config.capacity
  // afterwards. The two differ so that the change can be seen.
  config.capacityBefore = 250'000;
  config.secondaryLetter = 'F';
  config.secondaryCapacity = 2880;
  config.image = dir / "p.img";
  DriveRig rig(config);
  EXPECT_EQ(Capacity(rig), 250'000u);
  rig.Out(Read10(100, 1, 0x2A), std::vector<uint8_t>(512, 0x77));
  rig.Out(Read10(5, 1, 0x2A), std::vector<uint8_t>(512, 0x66), VolumeId::Secondary);

  // This controller takes no signature, so bytes 3-5 are zero. C6 03 D8 in bytes 6-8 gives a block
  // count of 0x03D8 = 984, C6 AD in bytes 9-10 is the one-plane mark, and the format type is 2.
  const Reply r = SendPreformat(rig, PreformatCdb({0, 0, 0, 0xC6, 0x03, 0xD8, 0xC6, 0xAD}, 2));
  ASSERT_EQ(r.result.status, kStatusGood);
  // 3 s plus 1 s for every 64 MiB of both volumes.
  const uint64_t took = 3000 + (262'144 + 2880) * 1000 / 131072;
  // Both volumes together have 265,024 sectors, and 131,072 sectors are 64 MiB. The division drops
  // the fraction: 265,024,000 / 131,072 gives 2021, so the whole takes 5021 ms.
  EXPECT_EQ(rig.clock.NowMs(), took);
  ASSERT_EQ(rig.drive->receipts().preformats.size(), 1u);
  const PreformatReceipt& p = rig.drive->receipts().preformats[0];
  EXPECT_EQ(p.formatType, 2);
  EXPECT_EQ(p.blockCount, std::optional<uint16_t>(984));
  EXPECT_TRUE(p.onePlane);
  EXPECT_TRUE(p.answered);
  EXPECT_EQ(p.tookMs, took);

  EXPECT_EQ(Capacity(rig), 262'144u);
  EXPECT_EQ(Capacity(rig, VolumeId::Secondary), 2880u);
  // The rig fills its buffer with CC before a read, so zeros here were really returned by the
  // drive. The sectors held 77 and 66 before, one on each volume.
  EXPECT_EQ(rig.In(Read10(100, 1), 512).data, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(rig.In(Read10(5, 1), 512, VolumeId::Secondary).data, std::vector<uint8_t>(512, 0));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "p.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 262'144 * 512);
  EXPECT_EQ(st.st_blocks, 0);  // emptied by truncation: still sparse
}

TEST(Preformat, LongerThanTheTimeLimitGetsNoAnswerAtTheLimit) {
  DriveConfig config = BasicDrive();
  config.controller = 0x2044;
  // By the rule of 3 s plus 1 s for 64 MiB, a million sectors need 10,629 ms, well past the 5 s
  // limit used below.
  config.capacity = 1'000'000;
  DriveRig rig(config);
  const Reply r = SendPreformat(rig, PreformatCdb({}), 5);
  EXPECT_EQ(r.result.outcome, Outcome::NoAnswer);
  // The clock stops at the limit, not at the time the format would have taken. The receipt is
  // still there but says that no answer was given.
  EXPECT_EQ(rig.clock.NowMs(), 5000u);
  ASSERT_EQ(rig.drive->receipts().preformats.size(), 1u);
  EXPECT_FALSE(rig.drive->receipts().preformats[0].answered);
  EXPECT_EQ(rig.log.Lines().back().find("\"status\": -1") != std::string::npos, true);
}

TEST(RdRecord, DefaultProductIsTheCapacity) {
  // The record states the capacity as zones x word x word, so the sizes test the factoring.
  // 4,294,967,296 is more than 65535 x 65535 and needs more than one zone, while 1,000,001 has no
  // factor of two to split off and works as 101 x 9901.
  for (uint64_t capacity : {uint64_t{1000}, uint64_t{1'000'000}, uint64_t{134'217'728},
                            uint64_t{4'294'967'296}, uint64_t{2880}, uint64_t{1'000'001}}) {
    SCOPED_TRACE(capacity);
    DriveConfig config = BasicDrive();
    config.capacity = capacity;
    DriveRig rig(config);
    const Reply r = rig.In(Cdb({0x06, 0x05, 'R', 'D', 0, 0, 0, 0, 0x80}), 528);
    ASSERT_EQ(r.result.status, kStatusGood);
    EXPECT_EQ(r.result.transferred, 528u);
    EXPECT_EQ(r.data[0], 0xA5);
    EXPECT_EQ(Le16(r.data, 6), 2048);
    // Byte 1 is the zone count and the words at 2 and 4 are little-endian. The first factor is
    // widened so that the product is made in 64 bits, as the largest capacity here does not fit in
    // 32.
    EXPECT_EQ(uint64_t{r.data[1]} * Le16(r.data, 2) * Le16(r.data, 4), capacity);
  }
  // A prime beyond 65535 cannot be a product of two words and a zone count.
  EXPECT_FALSE(FactorCapacity(1'000'003));
  // Overrides come last: a record without its marker, a first spare count.
  DriveConfig config = BasicDrive();
  // Each pair is an offset and the byte to put there, applied after the record has been built.
  config.rd = {{0, 0x00}, {31, 0x10}};
  DriveRig rig(config);
  const Reply r = rig.In(Cdb({0x06, 0x05, 'R', 'D', 0, 0, 0, 0, 0x80}), 528);
  EXPECT_EQ(r.data[0], 0x00);
  EXPECT_EQ(r.data[31], 0x10);
}

// The two forms differ in byte 8, 80 or 00, and in the time limit sent with them, 2 s or 10 s.
// Both must return the same 528 bytes, which the tests rely on when they mix them.
std::vector<uint8_t> ReadInfoBlock(DriveRig& rig, bool deviceObjectForm = false) {
  const auto cdb = deviceObjectForm ? Cdb({0x06, 0x05, 'I', 'N', 'F', 'O'})
                                    : Cdb({0x06, 0x05, 'I', 'N', 'F', 'O', 0, 0, 0x80});
  const Reply r = rig.In(cdb, 528, VolumeId::Primary, deviceObjectForm ? 10 : 2);
  EXPECT_EQ(r.result.status, kStatusGood);
  return r.data;
}

TEST(InfoBlock, DefaultIsValidAndWritesReplaceIt) {
  DriveRig rig(BasicDrive());
  const std::vector<uint8_t> before = ReadInfoBlock(rig);
  EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + 8),
            (std::vector<uint8_t>{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}));
  EXPECT_EQ(std::vector<uint8_t>(before.begin() + 12, before.begin() + 17),
            (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x02, 0x03}));
  EXPECT_EQ(before[244], 244);  // the rest a pattern: a patched byte shows
  EXPECT_EQ(ReadInfoBlock(rig, true), before);

  // A read returns 528 bytes but a write takes 512, so the last 16 are left out both here and in
  // the comparison after the write.
  std::vector<uint8_t> block(before.begin(), before.begin() + 512);
  block[244] = 0;
  block[245] = 0;
  EXPECT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01}), block).status, kStatusGood);
  const std::vector<uint8_t> after = ReadInfoBlock(rig);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 512), block);

  // The form with fields: C6 6C A at 3-6, C6 6C F at 7-10.
  block[300] = 0x33;
  EXPECT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01, 0xC6, 0x6C, 0x3D, 0x09, 0xC6, 0x6C, 0x01, 0x00}), block)
                .status,
            kStatusGood);
  // Zeros in bytes 3-6 mean that field A is absent, not that it is 0, so its receipt must be empty
  // while F is still read as 0x0200.
  EXPECT_EQ(rig.Out(Cdb({0x06, 0x06, 0x01, 0, 0, 0, 0, 0xC6, 0x6C, 0x02, 0x00}), block).status,
            kStatusGood);
  EXPECT_EQ(rig.Out(Cdb({0x06, 0x06, 0x02}), block).status, kStatusCheckCondition);
  const auto& writes = rig.drive->receipts().infoWrites;
  // Four writes were sent. The one with 02 in byte 2 was refused and left no receipt, so the
  // indexes below belong to the three accepted ones in order.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_FALSE(writes[0].a);
  EXPECT_EQ(writes[1].a, std::optional<uint16_t>(0x3D09));
  EXPECT_EQ(writes[1].f, std::optional<uint16_t>(0x0100));
  EXPECT_FALSE(writes[2].a);
  EXPECT_EQ(writes[2].f, std::optional<uint16_t>(0x0200));
  EXPECT_EQ(writes[2].block[300], 0x33);
  EXPECT_EQ(ReadInfoBlock(rig)[300], 0x33);
}

TEST(InfoBlock, DeviceObjectFormOfReadInfoReadsEveryRecord) {
  DriveConfig config = BasicDrive();
  config.info = {{20, 0xAB}};
  DriveRig rig(config);
  // With zeros in the tag bytes the command returns the drive's main record. 'RD' and 'INFO' in
  // the same place select the other two, as the reads below show.
  const Reply record = rig.In(Cdb({0x06, 0x05}), 528, VolumeId::Primary, 10);
  EXPECT_EQ(record.data[16], 3);
  EXPECT_EQ(record.data[383], 0x53);
  const Reply rd = rig.In(Cdb({0x06, 0x05, 'R', 'D'}), 528, VolumeId::Primary, 10);
  EXPECT_EQ(rd.data[0], 0xA5);
  EXPECT_EQ(ReadInfoBlock(rig, true)[20], 0xAB);
  // Neither 00 nor 80 in byte 8: not a form this controller knows.
  EXPECT_EQ(rig.In(Cdb({0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x81}), 528).result.status,
            kStatusCheckCondition);
}

// Page commands: zone in byte 4, block big-endian in 5-6, page in 7-8 in the byte order the
// mode byte 9 picks (80: big-endian, 00: little-endian).
std::vector<uint8_t> PageCdb(uint8_t op, uint8_t zone, uint16_t block, uint16_t page,
                             uint8_t mode) {
  std::vector<uint8_t> c = Cdb({0x06, op, 0, 0, zone});
  PutBe16(c, 5, block);
  // Page 0x0102 becomes 01 02 with mode 80 and 02 01 with mode 00. Block numbers do not follow the
  // mode and stay big-endian in both.
  if (mode & 0x80) PutBe16(c, 7, page);
  else PutLe16(c, 7, page);
  c[9] = mode;
  return c;
}

TEST(Flash, InfoBlockWhereTheWorldPutsItAndMarksWrittenBack) {
  DriveConfig config = BasicDrive();
  config.record = {{172, 0xF1}, {396, 0x02}};  // 256 x 4 = 1024 sectors a block
  // Block 5 of zone 0 carries the card header in its first page and the info block in its last.
  // With 1024 sectors a block that last page is 1023, the one read below.
  config.flash.infoBlocks = {5};
  config.flash.mapped = {{{1, 2046}, 0x17D3}};
  config.flash.bad = {{1, 2044}};
  DriveRig rig(config);

  const Reply header = rig.In(PageCdb(0x03, 0, 5, 0, 0x00), 528, VolumeId::Primary, 10);
  ASSERT_EQ(header.result.status, kStatusGood);
  EXPECT_EQ(std::vector<uint8_t>(header.data.begin(), header.data.begin() + 20),
            std::vector<uint8_t>(kCardHeader.begin(), kCardHeader.end()));
  EXPECT_EQ(header.data[514], 0x00);
  const Reply last = rig.In(PageCdb(0x03, 0, 5, 1023, 0x00), 528);
  EXPECT_EQ(std::vector<uint8_t>(last.data.begin(), last.data.begin() + 512),
            std::vector<uint8_t>(rig.drive->state().info.begin(),
                                 rig.drive->state().info.begin() + 512));
  // Block 4 is not named in the config, so it reads as erased flash, FF throughout, spare bytes
  // included.
  EXPECT_EQ(rig.In(PageCdb(0x03, 0, 4, 0, 0x00), 528).data, std::vector<uint8_t>(528, 0xFF));

  const Reply mapped = rig.In(PageCdb(0x03, 1, 2046, 8, 0x80), 528);
  // The 16 spare bytes follow the 512 data bytes. Bytes 514-515 hold the mapping value from the
  // config, high byte first, and byte 517 is the block status: FF for this mapped block, 00 for
  // the one the config lists as bad.
  EXPECT_EQ(Be16(mapped.data, 514), 0x17D3);
  EXPECT_EQ(mapped.data[517], 0xFF);
  EXPECT_EQ(rig.In(PageCdb(0x03, 1, 2044, 0, 0x80), 528).data[517], 0x00);

  std::vector<uint8_t> spare = mapped.data;
  // FF FF removes the mapping value and leaves the rest of the page as it was read, so the write
  // changes just these two bytes.
  spare[514] = spare[515] = 0xFF;
  EXPECT_EQ(rig.Out(PageCdb(0x02, 1, 2046, 0x0102, 0x80), spare).status, kStatusGood);
  std::vector<uint8_t> bad(528, 0);
  bad[517] = 0xF0;
  EXPECT_EQ(rig.Out(PageCdb(0x02, 1, 1968, 0, 0x80), bad).status, kStatusGood);
  // The same page read back in either byte order.
  EXPECT_EQ(rig.In(PageCdb(0x03, 1, 2046, 0x0102, 0x80), 528).data, spare);
  // The command block differs from the one above in bytes 7-9 but names the same page. A drive
  // that ignored the mode would look up page 0x0201 instead.
  EXPECT_EQ(rig.In(PageCdb(0x03, 1, 2046, 0x0102, 0x00), 528).data, spare);
  const auto& written = rig.drive->state().flash->written();
  // Two pages were written, and two are kept: pages that were merely read are built from the
  // config and do not count as written.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.at(FlashAddress{1, 1968, 0})[517], 0xF0);
  EXPECT_EQ(Be16(written.at(FlashAddress{1, 2046, 0x0102}), 514), 0xFFFF);
}

TEST(StatusPoll, FirstByteFromTheWorldAndTheWaitFormSucceeds) {
  DriveConfig config = BasicDrive();
  config.statusPoll = 0xA1;
  // The fault waits for the fourth STATUS_POLL. One plain poll and the two wait forms in the loop
  // pass first, so the next wait form fails although its bytes are valid. Adding or removing a
  // poll above it moves the fault to another check.
  config.faults = {{CommandKind::STATUS_POLL,
                    4,
                    FaultType::Status,
                    kStatusCheckCondition,
                    {kSenseNotReady, 0x04, 0x01}}};
  DriveRig rig(config);
  const Reply poll = rig.In(Cdb({0x0D, 0, 0, 0, 0x08}), 8);
  EXPECT_EQ(poll.result.status, kStatusGood);
  EXPECT_EQ(poll.data[0], 0xA1);
  for (uint8_t b4 : {uint8_t{0x00}, uint8_t{0x08}}) {
    const Reply wait = rig.In(Cdb({0x0D, 0, 0, 0, b4, 0x01}), 8, VolumeId::Primary, 10);
    EXPECT_EQ(wait.result.status, kStatusGood);
    EXPECT_EQ(wait.data[0], 0x00);
  }
  EXPECT_EQ(rig.In(Cdb({0x0D, 0, 0, 0, 0x00, 0x01}), 8).result.status, kStatusCheckCondition);
  EXPECT_EQ(rig.In(Cdb({0x0D, 0, 0, 0, 0x04}), 8).result.status, kStatusCheckCondition);
}

std::vector<uint8_t> PasswordBlock(size_t at, const std::string& password) {
  std::vector<uint8_t> b(512, 0);
  std::copy(password.begin(), password.end(), b.begin() + static_cast<long>(at));
  return b;
}

const std::vector<uint8_t> kWritePass =
    Cdb({0x0E, 0x00, 0x01, vendor::kWritePasswordGuard[0], vendor::kWritePasswordGuard[1]});

TEST(SecureArea, PasswordBlocksOpenAndCloseItOnTheLayoutEightDrive) {
  DriveConfig config = BasicDrive();
  config.layout = 8;
  config.secureCapacity = 600;
  DriveRig rig(config);
  // The two areas have separate sectors under the same numbers. Sector 1 gets 11 in the public
  // area and later 22 in the secure one, so each read below tells which area answered.
  rig.Out(Read10(1, 1, 0x2A), std::vector<uint8_t>(512, 0x11));  // public area
  EXPECT_EQ(Capacity(rig), 1000u);

  // The first password the drive receives becomes its password.
  EXPECT_EQ(rig.Out(kWritePass, PasswordBlock(16, "pw1234")).status, kStatusGood);
  EXPECT_EQ(Capacity(rig), 600u);
  EXPECT_EQ(rig.In(Read10(1, 1), 512).data[0], 0x00);
  rig.Out(Read10(1, 1, 0x2A), std::vector<uint8_t>(512, 0x22));
  // The same password at offset 0 instead of 16 closes the area, and the capacity goes from 600
  // back to 1000.
  EXPECT_EQ(rig.Out(kWritePass, PasswordBlock(0, "pw1234")).status, kStatusGood);
  EXPECT_EQ(Capacity(rig), 1000u);
  EXPECT_EQ(rig.In(Read10(1, 1), 512).data[0], 0x11);

  // A wrong password, or a block that says neither, leaves it closed.
  EXPECT_EQ(rig.Out(kWritePass, PasswordBlock(16, "nope00")).status, kStatusCheckCondition);
  EXPECT_EQ(rig.TakeSense(), kSenseAccessNotAuthorized);
  EXPECT_EQ(rig.Out(kWritePass, std::vector<uint8_t>(512, 0)).status, kStatusCheckCondition);
  EXPECT_EQ(Capacity(rig), 1000u);
  // Without the guard (the other transports' form) it is the same command.
  EXPECT_EQ(rig.Out(Cdb({0x0E, 0x00, 0x01}), PasswordBlock(16, "pw1234")).status, kStatusGood);
  EXPECT_EQ(rig.In(Read10(1, 1), 512).data[0], 0x22);  // the secure area kept its sector

  const auto& blocks = rig.drive->receipts().passwordBlocks;
  // The refused blocks count too: open, close, wrong password, empty block and the open without
  // the guard make five. Index 4 is therefore the unguarded one.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_TRUE(blocks[0].guarded);
  EXPECT_FALSE(blocks[4].guarded);
  EXPECT_EQ(std::string(blocks[0].block.begin() + 16, blocks[0].block.begin() + 22), "pw1234");
  EXPECT_EQ(std::string(blocks[1].block.begin(), blocks[1].block.begin() + 6), "pw1234");
  // AREA_SELECT 0 brings the public area back.
  EXPECT_EQ(rig.NoData(Cdb({0xFF, 0x00, 0x01, 0x00, 0x50}), Direction::Out).status, kStatusGood);
  EXPECT_EQ(Capacity(rig), 1000u);
  // The search string is the password's bytes in hex with spaces between them: p is 70, w is 77, 1
  // is 31.
  for (const std::string& line : rig.log.Lines())  // no line carries the password
    EXPECT_EQ(line.find("70 77 31 32 33 34"), std::string::npos);
}

TEST(SecureArea, OtherLayoutsKeepPasswordBlocksAndChangeNothing) {
  DriveRig rig(BasicDrive());
  EXPECT_EQ(rig.Out(kWritePass, PasswordBlock(16, "pw1234")).status, kStatusGood);
  EXPECT_EQ(rig.drive->receipts().passwordBlocks.size(), 1u);
  EXPECT_EQ(Capacity(rig), 1000u);
  // Bytes 3-4 may hold the guard or zeros. 12 34 is neither, so the command is refused even on a
  // layout where the block itself has no effect.
  EXPECT_EQ(rig.Out(Cdb({0x0E, 0x00, 0x01, 0x12, 0x34}), PasswordBlock(16, "pw1234")).status,
            kStatusCheckCondition);  // neither the guard nor zeros
}

TEST(DeviceObjectCommands, AreaTableSecureStatusSetupLoginAndAreaBlock) {
  DriveConfig config = BasicDrive();
  config.layout = 8;
  config.controller = 0x2233;
  config.secureStatus = {1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4};
  DriveRig rig(config);

  const Reply table =
      rig.In(Cdb({0xFF, 0x21, 0x00, 0x00, 0x02, 0x00, 0x00}), 512, VolumeId::Primary, 10);
  ASSERT_EQ(table.result.status, kStatusGood);
  EXPECT_EQ(table.result.transferred, 512u);
  EXPECT_EQ(table.data[0], 2);
  // Byte 0 is the count of areas in use, and eight entries of 8 bytes start at byte 2. Each begins
  // with its own index, at bytes 2, 10, 18 and on to 58, including the entries beyond the count of
  // 2.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(table.data[2 + 8 * i], i);

  std::vector<uint8_t> t(table.data.begin(), table.data.begin() + kAreaTableSize);
  t[3] = 0x44;
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0x22, 0x00}), t).status, kStatusGood);
  EXPECT_EQ(rig.In(Cdb({0xFF, 0x21, 0x00, 0x00, 0x02, 0x00, 0x00}), 512).data[3], 0x44);
  std::vector<uint8_t> misnumbered = t;
  // Byte 10 is the index of entry 1, so a 5 there breaks the numbering. The next case sets the
  // count to 9, one more than the table has entries. Neither leaves a receipt.
  misnumbered[10] = 5;
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0x22, 0x00}), misnumbered).status, kStatusCheckCondition);
  std::vector<uint8_t> tooMany = t;
  tooMany[0] = 9;
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0x22, 0x00}), tooMany).status, kStatusCheckCondition);
  EXPECT_EQ(rig.drive->receipts().areaTableWrites.size(), 1u);

  const Reply status = rig.In(Cdb({0xFF, 0xA0, 0x00, 0x00}), 16);
  EXPECT_EQ(std::vector<uint8_t>(status.data.begin() + 4, status.data.begin() + 8),
            (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));

  std::vector<uint8_t> setup(20, 0);
  // The setup block opens with the four bytes just read at offset 4 of the secure status, and the
  // PIN follows in bytes 4-7.
  std::copy_n(status.data.begin() + 4, 4, setup.begin());
  setup[4] = '9';
  setup[5] = '8';
  setup[6] = '7';
  setup[7] = '6';
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA2}), setup).status,
            kStatusGood);
  // Byte 7 has to repeat the subcommand value A2. The same block with A3 is refused, which is why
  // one setup is recorded below and not two.
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA3}), setup).status,
            kStatusCheckCondition);

  std::vector<uint8_t> wrong(16, 0), right(16, 0);
  std::copy_n("1111", 4, wrong.begin());
  std::copy_n("9876", 4, right.begin());
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0xA4, 0x00, 0x00}), wrong).status, kStatusCheckCondition);
  EXPECT_EQ(Capacity(rig), 1000u);
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0xA4, 0x00, 0x00}), right).status, kStatusGood);
  EXPECT_TRUE(rig.drive->state().secureOpen);

  std::vector<uint8_t> area(512, 0);
  // The last four of these eight characters are the PIN set above, so byte 7 of the recorded block
  // is its final '6'.
  std::copy_n("TAG19876", 8, area.begin());
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0x60, 0x00, 0x05, 0x00}), area).status, kStatusGood);

  const Receipts& got = rig.drive->receipts();
  ASSERT_EQ(got.secureSetups.size(), 1u);
  EXPECT_EQ(got.secureSetups[0].data[4], '9');
  // A login with a wrong PIN is recorded as well, with accepted false, unlike a setup or table
  // write that was refused.
  ASSERT_EQ(got.secureLogins.size(), 2u);
  EXPECT_FALSE(got.secureLogins[0].accepted);
  EXPECT_TRUE(got.secureLogins[1].accepted);
  ASSERT_EQ(got.areaBlocks.size(), 1u);
  EXPECT_EQ(got.areaBlocks[0].parameter, 5);
  EXPECT_EQ(got.areaBlocks[0].data[7], '6');
}

TEST(DeviceObjectCommands, LoginBeforeAnySetupTakesAnyPin) {
  DriveConfig config = BasicDrive();
  config.layout = 8;
  DriveRig rig(config);
  std::vector<uint8_t> pin(16, 0);
  std::copy_n("0000", 4, pin.begin());
  // No setup has been sent and the config gives no PIN, so there is nothing to compare and the
  // area opens.
  EXPECT_EQ(rig.Out(Cdb({0xFF, 0xA4, 0x00, 0x00}), pin).status, kStatusGood);
  EXPECT_TRUE(rig.drive->state().secureOpen);
}

TEST(AreaCommands, RefreshAndSelectAreRecorded) {
  DriveRig rig(BasicDrive());
  // The six bytes are passed as they are and not through Cdb, which would pad them to 12. The
  // drive checks the declared length of this command and refuses the padded form.
  EXPECT_EQ(rig.NoData({0x06, 0x30, 0, 0, 0, 0}, Direction::None).status, kStatusGood);
  EXPECT_EQ(rig.NoData(Cdb({0xFF, 0x00, 0x01, 0x01, 0x50}), Direction::Out).status, kStatusGood);
  EXPECT_EQ(rig.NoData(Cdb({0xFF, 0x00, 0x01, 0x02, 0x50}), Direction::Out).status,
            kStatusCheckCondition);
  EXPECT_EQ(rig.drive->receipts().areaRefreshes, 1u);
  // Selecting area 2 was refused just above, so the accepted 1 stands alone in the list.
  EXPECT_EQ(rig.drive->receipts().areaSelects, std::vector<uint8_t>{1});
  EXPECT_EQ(rig.In(Cdb({0x06, 0x56}), 512, VolumeId::Primary, 10).data[0], 0xEC);
}

// The program sends each of these commands in one fixed form; the drive takes no other
// byte there (and no other direction for a command without data): INVALID FIELD IN CDB,
// and the command does nothing.
TEST(FixedForms, AnyOtherValueInAFixedFieldIsRefused) {
  DriveConfig config = BasicDrive();
  // On layout 8 a password block can open the secure area. On another layout it would stay closed
  // whatever was sent, and the last check of the test would prove nothing.
  config.layout = 8;
  config.controller = 0x2233;
  DriveRig rig(config);
  auto signedPreformat = [](uint8_t type, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> c = Cdb({0x06, 0x35, type});
    std::copy(vendor::kSignature.begin(), vendor::kSignature.end(), c.begin() + 3);
    // The changes come after the signature, so a case can spoil any byte while the rest stays a
    // block the drive would take. Half a one-plane mark is C6 in byte 9 without AD in byte 10.
    for (const auto& [at, value] : set) c[at] = value;
    return c;
  };
  const uint8_t g0 = vendor::kWritePasswordGuard[0], g1 = vendor::kWritePasswordGuard[1];
  const struct {
    const char* what;
    std::vector<uint8_t> cdb;
    Direction dir;
    size_t length;
  } cases[] = {
      {"TEST UNIT READY without the out code", Cdb({0x00}), Direction::None, 0},
      {"TEST UNIT READY, byte 5", Cdb({0x00, 0, 0, 0, 0, 0x01}), Direction::Out, 0},
      {"START STOP UNIT, power condition", Cdb({0x1B, 0, 0, 0, 0x13}), Direction::None, 0},
      {"START STOP UNIT as an out-transfer", Cdb({0x1B, 0, 0, 0, 0x03}), Direction::Out, 0},
      {"PREFORMAT as an out-transfer", signedPreformat(0x07, {}), Direction::Out, 0},
      {"PREFORMAT, type 03", signedPreformat(0x03, {}), Direction::None, 0},
      {"PREFORMAT, half a one-plane mark", signedPreformat(0x07, {{9, 0xC6}}), Direction::None, 0},
      {"PREFORMAT, byte 11", signedPreformat(0x07, {{11, 0x01}}), Direction::None, 0},
      {"Write_Pass, selector 2", Cdb({0x0E, 0x00, 0x02, g0, g1}), Direction::Out, 512},
      {"AREA_REFRESH, declared length 12", Cdb({0x06, 0x30}), Direction::None, 0},
      {"AREA_REFRESH as an out-transfer", {0x06, 0x30, 0, 0, 0, 0}, Direction::Out, 0},
      {"AREA_SELECT without the out code", Cdb({0xFF, 0x00, 0x01, 0x00, 0x50}), Direction::None, 0},
      {"READ_SECURE_STATUS, selector 1", Cdb({0xFF, 0xA0, 0x00, 0x01}), Direction::In, 16},
      {"SECURE_SETUP, selector 1", Cdb({0xFF, 0xA2, 0x00, 0x01, 0, 0, 0, 0xA2}), Direction::Out,
       20},
      {"SECURE_LOGIN, selector 1", Cdb({0xFF, 0xA4, 0x00, 0x01}), Direction::Out, 16},
      {"WRITE_AREA_BLOCK, W = 6", Cdb({0xFF, 0x60, 0x00, 0x06, 0x00}), Direction::Out, 512},
      {"STATUS_POLL, parameter b", Cdb({0x0D, 0, 0, 0, 0x08, 0, 0x01}), Direction::In, 8},
      {"READ_PAGE, mode 40", Cdb({0x06, 0x03, 0, 0, 0, 0, 1, 0, 0, 0x40}), Direction::In, 528},
      {"WRITE_INFO, tag without a value", Cdb({0x06, 0x06, 0x01, 0xC6, 0x6C}), Direction::Out, 512},
      {"MODE_SWITCH without the in code", Cdb({0x06, 0x1D, 0, 0, 0x41, 0x57}), Direction::None, 0},
      {"READ_AREA_TABLE, 256 bytes", Cdb({0xFF, 0x21, 0, 0, 0x01}), Direction::In, 512},
      {"READ_FLASH_ID, byte 2", Cdb({0x06, 0x56, 0x01}), Direction::In, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(c.length, 0);
    // With this byte the block asks to open the secure area, which the drive would accept as its
    // first password. An empty block would be refused for its content, and the selector case would
    // pass for the wrong reason.
    if (c.dir == Direction::Out && c.length == 512) data[16] = 'p';  // a password block
    // Calls Execute directly because each case sets its own direction and length. The sense is
    // then read from the result itself, with no REQUEST SENSE in between.
    const ScsiResult r = rig.drive->Execute(VolumeId::Primary, {c.cdb, c.dir, data, 10});
    EXPECT_EQ(r.status, kStatusCheckCondition);
    EXPECT_EQ(r.transferred, 0u);
    EXPECT_EQ(r.sense, kSenseInvalidField);
  }
  // A status shows that the drive refused, but not that it did nothing. Empty receipts and
  // unchanged state after the whole list show that no case had an effect before its refusal.
  const Receipts& got = rig.drive->receipts();
  EXPECT_TRUE(got.preformats.empty());
  EXPECT_TRUE(got.passwordBlocks.empty());
  EXPECT_EQ(got.areaRefreshes, 0u);
  EXPECT_TRUE(got.areaSelects.empty());
  EXPECT_TRUE(got.secureSetups.empty());
  EXPECT_TRUE(got.secureLogins.empty());
  EXPECT_TRUE(got.areaBlocks.empty());
  EXPECT_TRUE(got.infoWrites.empty());
  EXPECT_TRUE(rig.drive->startStops().empty());
  EXPECT_FALSE(rig.drive->modeSwitched());
  EXPECT_FALSE(rig.drive->state().secureOpen);
}

}  // namespace
}  // namespace llf::emu
