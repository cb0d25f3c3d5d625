// SCSI commands turned into SG_IO requests, with the ioctl replaced by a fake disk that
// records what it was handed and answers like the kernel.
#include <scsi/sg.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_platform.h"
#include "platform/linux/sg_command.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

// What SG_IO was asked for, copied out at the time of the call.
struct SeenRequest {
  int interfaceId = 0;
  int direction = 0;
  unsigned length = 0;
  // An address to compare, not to read through: staged data passes through a buffer that need not
  // outlive the call. The bytes themselves are copied into dataOut.
  void* data = nullptr;
  std::vector<uint8_t> cdb;
  unsigned timeout = 0;
  unsigned char* sense = nullptr;
  unsigned senseMax = 0;
  std::vector<uint8_t> dataOut;  // bytes the disk received
};

// Takes the place of the kernel: a test sets the answer fields, hands Call() to SendSgCommand,
// then reads calls, request and seen. The answer stays as set from one call to the next, so one
// disk can serve several commands in a row.
struct FakeDisk {
  int calls = 0;
  unsigned long request = 0;
  SeenRequest seen;
  // The answer.
  int failErrno = 0;
  uint8_t status = 0;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> reply;
  // Bytes of the request that were not moved, as SG_IO counts them, so it is taken off the length
  // and not added to it.
  int resid = 0;
  uint16_t host = 0;
  uint16_t driver = 0;

  // The returned function keeps a pointer to this disk, so the disk must stay where it is for as
  // long as the function may be called. It ignores the descriptor, which is why the tests can pass
  // 3 or 7 without opening anything.
  IoctlCall Call() {
    return [this](int, unsigned long req, void* arg) {
      ++calls;
      request = req;
      // A refused call leaves before the header is read: only calls and request change, and seen
      // keeps what it held before.
      if (failErrno != 0) {
        errno = failErrno;
        return -1;
      }
      auto* io = static_cast<sg_io_hdr_t*>(arg);
      seen.interfaceId = io->interface_id;
      seen.direction = io->dxfer_direction;
      seen.length = io->dxfer_len;
      seen.data = io->dxferp;
      // cmd_len bounds the copy, so seen.cdb holds just the bytes that would go to the disk. A
      // wrong length shows up as a 13th byte, 0x77, in the comparison.
      seen.cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
      seen.timeout = io->timeout;
      seen.sense = io->sbp;
      seen.senseMax = io->mx_sb_len;
      auto* bytes = static_cast<uint8_t*>(io->dxferp);
      // Only an outgoing transfer replaces dataOut; after a later read it still holds the bytes of
      // the last write.
      if (io->dxfer_direction == SG_DXFER_TO_DEV) seen.dataOut.assign(bytes, bytes + io->dxfer_len);
      if (io->dxfer_direction == SG_DXFER_FROM_DEV) {
        // The shorter of the two lengths, so that a long reply cannot run past the buffer: a reply
        // of 24 bytes to a request for 16 copies 16.
        std::copy_n(reply.begin(), std::min<size_t>(reply.size(), io->dxfer_len), bytes);
      }
      // mx_sb_len is the room the sender offers and sb_len_wr the part that was filled: 14 bytes
      // of sense in a room of 24 report 14.
      const size_t senseBytes = std::min<size_t>(sense.size(), io->mx_sb_len);
      std::copy_n(sense.begin(), senseBytes, io->sbp);
      io->sb_len_wr = static_cast<unsigned char>(senseBytes);
      // The call returns 0 whatever these fields hold. A bad status or a failed path is told in
      // the header alone, so the sender has to look there even after a successful ioctl.
      io->status = status;
      io->host_status = host;
      io->driver_status = driver;
      io->resid = resid;
      return 0;
    };
  }
};

// A command as the pass-through back end makes it: a 12-byte vendor CDB, whose 13th byte
// (set, but beyond the length) must never be sent.
ScsiCommand MakeCommand(Direction direction, uint32_t length, uint32_t timeoutSeconds = 10) {
  ScsiCommand command;
  command.cdb = {0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xEE, 0x77};
  command.cdbLength = 12;
  command.direction = direction;
  command.dataLength = length;
  // SG_IO counts in milliseconds, so the default of 10 seconds must reach the disk as 10000.
  command.timeLimit = std::chrono::seconds{timeoutSeconds};
  return command;
}

// One row of the table: direction, length and path are what the caller asks for, sgDirection and
// where are what the ioctl must then see. The two sides differ when nothing is to move: data-in of
// 0 bytes has to become SG_DXFER_NONE.
struct CommandCase {
  const char* name;
  Direction direction;
  uint32_t length;
  DataPath path;
  int sgDirection;
  // Whose memory the ioctl must be given: a separate buffer, the caller's own, or none because the
  // length is 0.
  enum { Staged, InCallersBuffer, Nowhere } where;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class LinuxCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LinuxCommand, BecomesOneSgIoRequest) {
  const CommandCase& c = GetParam();
  // The caller's fill and the disk's reply differ, so a read whose data never came back is seen as
  // 0x5A where 0x3C should be.
  std::vector<uint8_t> data(c.length, 0x5A);
  FakeDisk disk;
  disk.reply.assign(c.length, 0x3C);

  const SgOutcome out =
      SendSgCommand(7, MakeCommand(c.direction, c.length), data, c.path, disk.Call());

  // Fatal, like the count below it, because seen means nothing unless one request reached the
  // disk.
  ASSERT_TRUE(out.outcome.carried) << out.outcome.error.code;
  ASSERT_EQ(disk.calls, 1);
  EXPECT_EQ(disk.request, static_cast<unsigned long>(SG_IO));
  EXPECT_EQ(disk.seen.interfaceId, 'S');
  EXPECT_EQ(disk.seen.direction, c.sgDirection);
  EXPECT_EQ(disk.seen.cdb, std::vector<uint8_t>({0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xEE}));
  EXPECT_EQ(disk.seen.timeout, 10000u);
  EXPECT_NE(disk.seen.sense, nullptr);
  EXPECT_EQ(disk.seen.senseMax, 24u);
  switch (c.where) {
    case CommandCase::Staged:
      EXPECT_NE(disk.seen.data, data.data()) << "staged data moves through a buffer of its own";
      EXPECT_EQ(disk.seen.length, c.length);
      break;
    case CommandCase::InCallersBuffer:
      EXPECT_EQ(disk.seen.data, data.data());
      EXPECT_EQ(disk.seen.length, c.length);
      break;
    case CommandCase::Nowhere:
      // The length alone decides here; the data pointer is left unchecked because no byte moves
      // through it.
      EXPECT_EQ(disk.seen.length, 0u);
      break;
  }
  // The data really moved in the asked direction.
  if (c.sgDirection == SG_DXFER_FROM_DEV) {
    // For a staged read this proves the copy back to the caller as well, since the disk wrote into
    // another buffer.
    EXPECT_EQ(data, disk.reply);
  }
  if (c.sgDirection == SG_DXFER_TO_DEV) {
    EXPECT_EQ(disk.seen.dataOut, std::vector<uint8_t>(c.length, 0x5A));
  }
  // Counts bytes moved, not bytes asked for: the row with a length of 512 and no direction must
  // report 0.
  EXPECT_EQ(out.moved, c.where == CommandCase::Nowhere ? 0u : c.length);
}

INSTANTIATE_TEST_SUITE_P(Sg, LinuxCommand,
                         ::testing::Values(
                             // READ_INFO: 528 bytes in, staged.
                             CommandCase{"StagedIn", Direction::In, 528, DataPath::kStaged,
                                         SG_DXFER_FROM_DEV, CommandCase::Staged},
                             CommandCase{"StagedOut", Direction::Out, 512, DataPath::kStaged,
                                         SG_DXFER_TO_DEV, CommandCase::Staged},
                             // PREFORMAT, TEST UNIT READY: no data.
                             CommandCase{"StagedNone", Direction::None, 0, DataPath::kStaged,
                                         SG_DXFER_NONE, CommandCase::Nowhere},
                             // MODE_SWITCH: data-in with nothing to move.
                             CommandCase{"StagedInOfZeroBytes", Direction::In, 0, DataPath::kStaged,
                                         SG_DXFER_NONE, CommandCase::Nowhere},
                             // A length without a direction moves nothing, and needs no buffer.
                             CommandCase{"NoneWithALength", Direction::None, 512,
                                         DataPath::kInPlace, SG_DXFER_NONE, CommandCase::Nowhere},
                             CommandCase{"InPlaceIn", Direction::In, 528, DataPath::kInPlace,
                                         SG_DXFER_FROM_DEV, CommandCase::InCallersBuffer},
                             // WRITE_SECTORS of 64 sectors.
                             CommandCase{"InPlaceOut", Direction::Out, 32768, DataPath::kInPlace,
                                         SG_DXFER_TO_DEV, CommandCase::InCallersBuffer},
                             CommandCase{"InPlaceWholeRequestOut", Direction::Out, 32768,
                                         DataPath::kInPlaceWholeRequest, SG_DXFER_TO_DEV,
                                         CommandCase::InCallersBuffer},
                             CommandCase{"InPlaceNone", Direction::None, 0, DataPath::kInPlace,
                                         SG_DXFER_NONE, CommandCase::Nowhere}),
                         [](const auto& param) { return std::string(param.param.name); });

// A command the disk answered with an error status still counts as carried: the path worked, and
// only Good() turns false. The caller needs this difference to read the sense data instead of an
// OS error.
TEST(LinuxCommand, StatusSenseAndShortTransferComeBack) {
  std::vector<uint8_t> data(528);
  FakeDisk disk;
  disk.status = 2;
  disk.driver = 0x08;  // sense data came with it: not a path failure
  disk.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
  disk.resid = 16;

  const SgOutcome out =
      SendSgCommand(3, MakeCommand(Direction::In, 528), data, DataPath::kStaged, disk.Call());

  ASSERT_TRUE(out.outcome.carried);
  EXPECT_FALSE(out.outcome.Good());
  EXPECT_EQ(out.outcome.status, 2);
  EXPECT_EQ(std::vector<uint8_t>(out.outcome.sense.begin(), out.outcome.sense.begin() + 14),
            disk.sense);
  EXPECT_EQ(out.outcome.sense[14], 0) << "nothing past the sense the disk gave";
  EXPECT_EQ(out.senseBytes, 14);
  // 528 bytes asked for, less the 16 left over.
  EXPECT_EQ(out.moved, 512u);
}

// A staged command moves only the caller's own bytes: a shorter buffer sends zeros after
// them and takes back no more than it holds; a read that was not carried leaves it alone.
TEST(LinuxCommand, StagedDataStaysInsideTheCallersBuffer) {
  // Twice the size of the caller's span: the upper 16 bytes are a guard, and a write past the span
  // would change their 0xEE.
  std::vector<uint8_t> memory(32, 0xEE);
  const std::span<uint8_t> caller = std::span<uint8_t>(memory).first(16);
  std::fill(caller.begin(), caller.end(), uint8_t{0xA5});
  FakeDisk disk;
  ASSERT_TRUE(
      SendSgCommand(3, MakeCommand(Direction::Out, 24), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  // The command asks for 24 bytes but the caller has 16: 16 times 0xA5 must go out, then 8 zeros,
  // and none of the guard's 0xEE.
  std::vector<uint8_t> sent(24, 0);
  std::fill_n(sent.begin(), 16, uint8_t{0xA5});
  EXPECT_EQ(disk.seen.dataOut, sent);

  // The disk now gives 24 bytes: the first 16 fill the caller's span and the other 8 must be
  // dropped, not spill into the guard.
  disk.reply.assign(24, 0x3C);
  ASSERT_TRUE(
      SendSgCommand(3, MakeCommand(Direction::In, 24), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 16),
            std::vector<uint8_t>(16, 0x3C));
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 16, memory.end()),
            std::vector<uint8_t>(16, 0xEE));

  // Filled again because the read before left 0x3C, the same byte the next reply brings; without
  // this a wrong copy back would go unnoticed.
  std::fill(caller.begin(), caller.end(), uint8_t{0xA5});
  // The ioctl itself succeeds and the fake disk does deliver its reply, but the host status marks
  // the path as failed, so the delivered bytes must not reach the caller.
  disk.host = 0x07;
  EXPECT_FALSE(
      SendSgCommand(3, MakeCommand(Direction::In, 16), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  EXPECT_EQ(std::vector<uint8_t>(caller.begin(), caller.end()), std::vector<uint8_t>(16, 0xA5));
}

TEST(LinuxCommand, TimeLimitInMillisecondsSaturates) {
  // 60000 seconds times 1000 still fits in 32 bits. 0xFFFFFFFF seconds does not: a wrapped product
  // would be 4294966296, so the result must stop at UINT_MAX. A limit of 0 goes through as 0.
  for (const auto& [seconds, ms] :
       {std::pair<uint32_t, unsigned>{60000, 60000000u}, {0, 0u}, {0xFFFFFFFFu, UINT_MAX}}) {
    FakeDisk disk;
    ASSERT_TRUE(SendSgCommand(3, MakeCommand(Direction::None, 0, seconds), {}, DataPath::kInPlace,
                              disk.Call())
                    .outcome.carried);
    EXPECT_EQ(disk.seen.timeout, ms) << seconds;
  }
}

TEST(LinuxCommand, MalformedCommandsAreRefusedBeforeReachingTheDisk) {
  struct Case {
    const char* name;
    uint8_t cdbLength;
    Direction direction;
    uint32_t length;
    DataPath path;
    size_t dataSize;
  };
  // Each row breaks one rule: a CDB of 0 or 17 bytes, staged data one byte over 64 KiB, or an
  // in-place buffer shorter than the data length. A short buffer is an error only in place, where
  // the disk would work directly on the caller's memory.
  for (const Case& c : {
           Case{"NoCdb", 0, Direction::None, 0, DataPath::kStaged, 0},
           Case{"CdbOver16", 17, Direction::None, 0, DataPath::kStaged, 0},
           Case{"StagedOver64KiB", 12, Direction::In, 65537, DataPath::kStaged, 65537},
           Case{"InPlaceBufferTooSmall", 12, Direction::Out, 512, DataPath::kInPlace, 511},
           Case{"WholeRequestBufferTooSmall", 12, Direction::In, 512,
                DataPath::kInPlaceWholeRequest, 0},
       }) {
    ScsiCommand command = MakeCommand(c.direction, c.length);
    // Set after MakeCommand, which gives every command a length of 12.
    command.cdbLength = c.cdbLength;
    std::vector<uint8_t> data(c.dataSize);
    FakeDisk disk;
    const SgOutcome out = SendSgCommand(3, command, data, c.path, disk.Call());
    EXPECT_FALSE(out.outcome.carried) << c.name;
    // The kind tells this refusal from one by the kernel: an EINVAL that comes from the ioctl is
    // reported as kOther.
    EXPECT_EQ(out.outcome.error.kind, OsErrorKind::kInvalidRequest) << c.name;
    EXPECT_EQ(out.outcome.error.code, static_cast<uint32_t>(EINVAL)) << c.name;
    EXPECT_EQ(disk.calls, 0) << c.name;
  }
  // The largest staged command is sent.
  std::vector<uint8_t> data(kStagedDataMax);
  FakeDisk disk;
  EXPECT_TRUE(SendSgCommand(3, MakeCommand(Direction::In, kStagedDataMax), data, DataPath::kStaged,
                            disk.Call())
                  .outcome.carried);
}

// A refused ioctl carries its errno; a path that failed after the request went out carries
// the nearest errno to the kernel's verdict.
TEST(LinuxCommand, FailedCallsCarryTheirErrno) {
  struct Case {
    int failErrno;
    uint16_t host;
    uint16_t driver;
    OsErrorKind kind;
    int code;
  };
  // A row with an errno fails in the ioctl itself; a row with 0 there returns normally and is
  // judged by its host or driver value. The two are separate number spaces: 0x04 means kGone as a
  // host value but kIo as a driver value.
  for (const Case& c :
       {Case{EACCES, 0, 0, OsErrorKind::kAccessDenied, EACCES},
        Case{EPERM, 0, 0, OsErrorKind::kAccessDenied, EPERM},
        Case{ENODEV, 0, 0, OsErrorKind::kGone, ENODEV},
        Case{ENXIO, 0, 0, OsErrorKind::kGone, ENXIO},
        Case{ETIMEDOUT, 0, 0, OsErrorKind::kTimedOut, ETIMEDOUT},
        Case{EIO, 0, 0, OsErrorKind::kIo, EIO},
        // Busy is not a refused change: only the hold refuses one.
        Case{EBUSY, 0, 0, OsErrorKind::kOther, EBUSY},
        Case{EINVAL, 0, 0, OsErrorKind::kOther, EINVAL},
        Case{ENOMEM, 0, 0, OsErrorKind::kOther, ENOMEM},
        Case{0, 0x01, 0, OsErrorKind::kGone, ENODEV}, Case{0, 0x04, 0, OsErrorKind::kGone, ENODEV},
        Case{0, 0x03, 0, OsErrorKind::kTimedOut, ETIMEDOUT},
        Case{0, 0x07, 0, OsErrorKind::kIo, EIO},
        Case{0, 0, 0x06, OsErrorKind::kTimedOut, ETIMEDOUT},
        Case{0, 0, 0x04, OsErrorKind::kIo, EIO}}) {
    FakeDisk disk;
    disk.failErrno = c.failErrno;
    disk.host = c.host;
    disk.driver = c.driver;
    const SgOutcome out =
        SendSgCommand(3, MakeCommand(Direction::None, 0), {}, DataPath::kInPlace, disk.Call());
    const std::string what =
        std::to_string(c.failErrno) + "/" + std::to_string(c.host) + "/" + std::to_string(c.driver);
    EXPECT_FALSE(out.outcome.carried) << what;
    EXPECT_EQ(out.outcome.error.kind, c.kind) << what;
    EXPECT_EQ(out.outcome.error.code, static_cast<uint32_t>(c.code)) << what;
    // The raw errno of the ioctl, which stays 0 when only the path failed, even though error.code
    // then holds a mapped value such as ENODEV.
    EXPECT_EQ(out.ioctlErrno, c.failErrno) << what;
  }
}

// The expected numbers come from x = x * 214013 + 2531011, taking bits 16 to 30 of x: seed 1 gives
// 2745024, and that divided by 65536 is 41. The rand() of glibc gives other numbers for the same
// seed, so it cannot stand in for this generator.
TEST(LinuxPlatform, RandomFollowsTheCRunTimeSequence) {
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, LinuxOptions{});
  platform->SeedRandom(1);
  EXPECT_EQ(platform->Random(), 41);
  EXPECT_EQ(platform->Random(), 18467);
  EXPECT_EQ(platform->Random(), 6334);
  // Seeding again must restart the sequence, giving 41 once more and not the fourth number.
  platform->SeedRandom(1);
  EXPECT_EQ(platform->Random(), 41);
  EXPECT_EQ(platform->OfferedTransport(ProbeForm::Startup), TransportOffer::kPassThrough);
  EXPECT_EQ(platform->SystemDescription(), "Linux");
  // Compares addresses: the platform must hand back the caller's own object, not a copy. The
  // object is declared before the platform here and so outlives it.
  EXPECT_EQ(&platform->ui(), &ui);
}

}  // namespace
}  // namespace llf
