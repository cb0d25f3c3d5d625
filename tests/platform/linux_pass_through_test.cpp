// Our pass-through request blocks turned into SG_IO requests, with the ioctl replaced by a
// fake disk that records what it was handed and answers like the kernel.
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "platform/linux/errno_codes.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/sg_command.h"
#include "platform/linux/sg_pass_through.h"
#include "platform/pass_through_block.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

constexpr uint32_t kBuffered = sys::kIoctlScsiPassThrough;
constexpr uint32_t kDirect = sys::kIoctlScsiPassThroughDirect;

// What SG_IO was asked for, copied out at the time of the call.
struct SeenRequest {
  int interfaceId = 0;
  int direction = 0;
  unsigned length = 0;
  void* data = nullptr;
  std::vector<uint8_t> cdb;
  unsigned timeout = 0;
  unsigned char* sense = nullptr;
  unsigned senseMax = 0;
  std::vector<uint8_t> dataOut;  // bytes the disk received
};

struct FakeDisk {
  int calls = 0;
  unsigned long request = 0;
  SeenRequest seen;
  // The answer.
  int failErrno = 0;
  uint8_t status = 0;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> reply;
  int resid = 0;
  uint16_t host = 0;
  uint16_t driver = 0;

  IoctlCall Call() {
    return [this](int, unsigned long req, void* arg) {
      ++calls;
      request = req;
      if (failErrno != 0) {
        errno = failErrno;
        return -1;
      }
      auto* io = static_cast<sg_io_hdr_t*>(arg);
      seen.interfaceId = io->interface_id;
      seen.direction = io->dxfer_direction;
      seen.length = io->dxfer_len;
      seen.data = io->dxferp;
      seen.cdb.assign(io->cmdp, io->cmdp + io->cmd_len);
      seen.timeout = io->timeout;
      seen.sense = io->sbp;
      seen.senseMax = io->mx_sb_len;
      auto* bytes = static_cast<uint8_t*>(io->dxferp);
      if (io->dxfer_direction == SG_DXFER_TO_DEV) seen.dataOut.assign(bytes, bytes + io->dxfer_len);
      if (io->dxfer_direction == SG_DXFER_FROM_DEV) {
        std::copy_n(reply.begin(), std::min<size_t>(reply.size(), io->dxfer_len), bytes);
      }
      const size_t senseBytes = std::min<size_t>(sense.size(), io->mx_sb_len);
      std::copy_n(sense.begin(), senseBytes, io->sbp);
      io->sb_len_wr = static_cast<unsigned char>(senseBytes);
      io->status = status;
      io->host_status = host;
      io->driver_status = driver;
      io->resid = resid;
      return 0;
    };
  }
};

// A block filled the way the pass-through back end fills it.
std::vector<uint8_t> MakeBlock(size_t size, uint8_t dataIn, uint32_t length,
                               uint32_t timeoutSeconds = 2) {
  std::vector<uint8_t> block(size, 0);
  PutLe16(block, ptb::kLength, 44);
  block[ptb::kTargetId] = 1;
  block[ptb::kCdbLength] = 12;
  block[ptb::kSenseInfoLength] = 24;
  block[ptb::kDataIn] = dataIn;
  PutLe32(block, ptb::kDataTransferLength, length);
  PutLe32(block, ptb::kTimeOutValue, timeoutSeconds);
  PutLe32(block, ptb::kDataBuffer, size > ptb::kDirectBlockSize ? 80 : ptb::kDirectBufferTag);
  PutLe32(block, ptb::kSenseInfoOffset, 48);
  const uint8_t cdb[12] = {0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xEE};
  std::memcpy(block.data() + ptb::kCdb, cdb, sizeof cdb);
  block[ptb::kCdb + 12] = 0x77;  // beyond the declared length: never sent
  return block;
}

struct TranslationCase {
  const char* name;
  uint32_t code;
  uint8_t dataIn;
  uint32_t length;
  uint32_t inLength;
  uint32_t outLength;
  int direction;
  enum { InBlock, InDirect, Nowhere } where;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

class LinuxTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(LinuxTranslation, BlockBecomesSgIoRequest) {
  const TranslationCase& c = GetParam();
  std::vector<uint8_t> block = MakeBlock(c.code == kBuffered ? ptb::kBufferedBlockSize : 80,
                                         c.dataIn, c.length, 10);
  std::vector<uint8_t> direct(c.code == kDirect ? c.length : 0, 0x5A);
  if (c.code == kBuffered && c.dataIn == ptb::kDataOut) {
    std::fill_n(block.begin() + 80, c.length, uint8_t{0xA5});
  }
  FakeDisk disk;
  disk.reply.assign(c.length, 0x3C);

  const PassThroughOutcome out =
      SendPassThrough(7, c.code, block, c.inLength, c.outLength, direct, disk.Call());

  ASSERT_TRUE(out.result.ok) << out.result.error;
  ASSERT_EQ(disk.calls, 1);
  EXPECT_EQ(disk.request, static_cast<unsigned long>(SG_IO));
  EXPECT_EQ(disk.seen.interfaceId, 'S');
  EXPECT_EQ(disk.seen.direction, c.direction);
  EXPECT_EQ(disk.seen.cdb, std::vector<uint8_t>(block.begin() + 28, block.begin() + 40));
  EXPECT_EQ(disk.seen.timeout, 10000u);
  EXPECT_EQ(disk.seen.senseMax, 24u);
  switch (c.where) {
    case TranslationCase::InBlock:
      EXPECT_EQ(disk.seen.data, block.data() + 80);
      EXPECT_EQ(disk.seen.length, c.length);
      break;
    case TranslationCase::InDirect:
      EXPECT_EQ(disk.seen.data, direct.data());
      EXPECT_EQ(disk.seen.length, c.length);
      break;
    case TranslationCase::Nowhere:
      EXPECT_EQ(disk.seen.length, 0u);
      break;
  }
  // The data really moved in the asked direction.
  if (c.direction == SG_DXFER_FROM_DEV) {
    const uint8_t* data = c.where == TranslationCase::InBlock ? block.data() + 80 : direct.data();
    EXPECT_EQ(std::vector<uint8_t>(data, data + c.length), disk.reply);
  }
  if (c.direction == SG_DXFER_TO_DEV) {
    EXPECT_EQ(disk.seen.dataOut,
              std::vector<uint8_t>(c.length, c.where == TranslationCase::InBlock ? 0xA5 : 0x5A));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sg, LinuxTranslation,
    ::testing::Values(
        // READ_INFO: buffered, 528 in, lengths 44 / 528 + 80.
        TranslationCase{"BufferedIn", kBuffered, 1, 528, 44, 608, SG_DXFER_FROM_DEV,
                        TranslationCase::InBlock},
        TranslationCase{"BufferedOut", kBuffered, 0, 512, 592, 80, SG_DXFER_TO_DEV,
                        TranslationCase::InBlock},
        // PREFORMAT, TEST UNIT READY: no data, 80 / 80.
        TranslationCase{"BufferedNone", kBuffered, 2, 0, 80, 80, SG_DXFER_NONE,
                        TranslationCase::Nowhere},
        // MODE_SWITCH: data-in with nothing to move.
        TranslationCase{"BufferedInOfZeroBytes", kBuffered, 1, 0, 80, 80, SG_DXFER_NONE,
                        TranslationCase::Nowhere},
        TranslationCase{"DirectIn", kDirect, 1, 528, 44, 80, SG_DXFER_FROM_DEV,
                        TranslationCase::InDirect},
        // WRITE_SECTORS of 64 sectors: 80 / 80.
        TranslationCase{"DirectOut", kDirect, 0, 32768, 80, 80, SG_DXFER_TO_DEV,
                        TranslationCase::InDirect},
        TranslationCase{"DirectNone", kDirect, 2, 0, 44, 80, SG_DXFER_NONE,
                        TranslationCase::Nowhere}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LinuxPassThrough, WritesStatusSenseAndShortTransferBack) {
  std::vector<uint8_t> block = MakeBlock(ptb::kBufferedBlockSize, 1, 528);
  FakeDisk disk;
  disk.status = 2;
  disk.driver = 0x08;  // sense data came with it: not a path failure
  disk.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
  disk.resid = 16;

  const PassThroughOutcome out = SendPassThrough(3, kBuffered, block, 44, 608, {}, disk.Call());

  ASSERT_TRUE(out.result.ok);
  EXPECT_EQ(block[ptb::kScsiStatus], 2);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 48, block.begin() + 48 + 14), disk.sense);
  EXPECT_EQ(block[48 + 14], 0) << "nothing past the sense the disk gave";
  EXPECT_EQ(Le32(block, ptb::kDataTransferLength), 512u);
  EXPECT_EQ(out.result.bytesReturned, 80u + 512u);
}

TEST(LinuxPassThrough, TimeLimitInMillisecondsSaturates) {
  for (const auto& [seconds, ms] : {std::pair<uint32_t, unsigned>{60000, 60000000u},
                                    {0, 0u},
                                    {0xFFFFFFFFu, UINT_MAX}}) {
    std::vector<uint8_t> block = MakeBlock(80, 2, 0, seconds);
    FakeDisk disk;
    ASSERT_TRUE(SendPassThrough(3, kDirect, block, 80, 80, {}, disk.Call()).result.ok);
    EXPECT_EQ(disk.seen.timeout, ms) << seconds;
  }
}

struct MalformedCase {
  const char* name;
  uint32_t code;
  uint8_t dataIn;
  uint32_t length;
  uint32_t inLength;
  uint32_t outLength;
  size_t directSize;
  void (*spoil)(std::vector<uint8_t>&);
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class LinuxMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(LinuxMalformed, RefusedBeforeReachingTheDisk) {
  const MalformedCase& c = GetParam();
  std::vector<uint8_t> block =
      MakeBlock(c.code == kDirect ? 80 : ptb::kBufferedBlockSize, c.dataIn, c.length);
  if (c.spoil != nullptr) c.spoil(block);
  std::vector<uint8_t> direct(c.directSize);
  FakeDisk disk;
  const PassThroughOutcome out =
      SendPassThrough(3, c.code, block, c.inLength, c.outLength, direct, disk.Call());
  EXPECT_FALSE(out.result.ok);
  EXPECT_EQ(out.result.error, sys::kErrorInvalidParameter);
  EXPECT_EQ(disk.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sg, LinuxMalformed,
    ::testing::Values(
        MalformedCase{"WrongHeaderLength", kBuffered, 1, 512, 44, 592, 0,
                      [](std::vector<uint8_t>& b) { PutLe16(b, ptb::kLength, 40); }},
        MalformedCase{"NoCdb", kBuffered, 1, 512, 44, 592, 0,
                      [](std::vector<uint8_t>& b) { b[ptb::kCdbLength] = 0; }},
        MalformedCase{"CdbOver16", kBuffered, 1, 512, 44, 592, 0,
                      [](std::vector<uint8_t>& b) { b[ptb::kCdbLength] = 17; }},
        MalformedCase{"UnknownDirection", kBuffered, 3, 512, 44, 592, 0, nullptr},
        MalformedCase{"ReplyLongerThanOutput", kBuffered, 1, 512, 44, 591, 0, nullptr},
        MalformedCase{"DataLongerThanInput", kBuffered, 0, 512, 591, 80, 0, nullptr},
        MalformedCase{"DataOffsetInHeader", kBuffered, 1, 512, 44, 592, 0,
                      [](std::vector<uint8_t>& b) { PutLe32(b, ptb::kDataBuffer, 20); }},
        MalformedCase{"DataOverSense", kBuffered, 1, 512, 44, 592, 0,
                      [](std::vector<uint8_t>& b) { PutLe32(b, ptb::kDataBuffer, 60); }},
        MalformedCase{"SenseOutsideOutput", kDirect, 1, 16, 44, 80, 16,
                      [](std::vector<uint8_t>& b) { PutLe32(b, ptb::kSenseInfoOffset, 60); }},
        MalformedCase{"SenseInHeader", kDirect, 1, 16, 44, 80, 16,
                      [](std::vector<uint8_t>& b) { PutLe32(b, ptb::kSenseInfoOffset, 8); }},
        MalformedCase{"OutputPastBlock", kDirect, 1, 16, 44, 81, 16, nullptr},
        MalformedCase{"InputShorterThanHeader", kDirect, 1, 16, 43, 80, 16, nullptr},
        MalformedCase{"DirectBufferTooSmall", kDirect, 0, 512, 80, 80, 511, nullptr},
        MalformedCase{"NotAPassThroughCode", sys::kFsctlLockVolume, 2, 0, 80, 80, 0, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LinuxPassThrough, FailedCallsCarryMappedErrors) {
  struct Case {
    int failErrno;
    uint16_t host;
    uint16_t driver;
    uint32_t error;
  };
  for (const Case& c : {Case{EACCES, 0, 0, sys::kErrorAccessDenied},
                        Case{EPERM, 0, 0, sys::kErrorAccessDenied},
                        Case{ENODEV, 0, 0, sys::kErrorDeviceNotConnected},
                        Case{ENXIO, 0, 0, sys::kErrorDeviceNotConnected},
                        Case{ETIMEDOUT, 0, 0, sys::kErrorSemTimeout},
                        Case{EIO, 0, 0, sys::kErrorIoDevice},
                        Case{EINVAL, 0, 0, sys::kErrorGenFailure},
                        Case{ENOMEM, 0, 0, sys::kErrorGenFailure},
                        // The request went out but the path to the disk failed.
                        Case{0, 0x01, 0, sys::kErrorDeviceNotConnected},
                        Case{0, 0x03, 0, sys::kErrorSemTimeout},
                        Case{0, 0x07, 0, sys::kErrorIoDevice},
                        Case{0, 0, 0x06, sys::kErrorSemTimeout},
                        Case{0, 0, 0x04, sys::kErrorIoDevice}}) {
    std::vector<uint8_t> block = MakeBlock(80, 2, 0);
    FakeDisk disk;
    disk.failErrno = c.failErrno;
    disk.host = c.host;
    disk.driver = c.driver;
    const PassThroughOutcome out = SendPassThrough(3, kDirect, block, 80, 80, {}, disk.Call());
    EXPECT_FALSE(out.result.ok) << c.failErrno << "/" << c.host << "/" << c.driver;
    EXPECT_EQ(out.result.error, c.error) << c.failErrno << "/" << c.host << "/" << c.driver;
    EXPECT_EQ(out.ioctlErrno, c.failErrno);
  }
}

// A command as the pass-through back end makes it: a 12-byte vendor CDB, whose 13th byte
// (set, but beyond the length) must never be sent.
ScsiCommand MakeCommand(Direction direction, uint32_t length, uint32_t timeoutSeconds = 10) {
  ScsiCommand command;
  command.cdb = {0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xEE, 0x77};
  command.cdbLength = 12;
  command.direction = direction;
  command.dataLength = length;
  command.timeoutSeconds = timeoutSeconds;
  return command;
}

struct CommandCase {
  const char* name;
  Direction direction;
  uint32_t length;
  DataPath path;
  int sgDirection;
  enum { Staged, InCallersBuffer, Nowhere } where;
};

// Failures and test listings name the case, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class LinuxCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LinuxCommand, BecomesOneSgIoRequest) {
  const CommandCase& c = GetParam();
  std::vector<uint8_t> data(c.length, 0x5A);
  FakeDisk disk;
  disk.reply.assign(c.length, 0x3C);

  const SgOutcome out = SendSgCommand(7, MakeCommand(c.direction, c.length), data, c.path,
                                      disk.Call());

  ASSERT_TRUE(out.outcome.carried) << out.outcome.error.code;
  ASSERT_EQ(disk.calls, 1);
  EXPECT_EQ(disk.request, static_cast<unsigned long>(SG_IO));
  EXPECT_EQ(disk.seen.interfaceId, 'S');
  EXPECT_EQ(disk.seen.direction, c.sgDirection);
  EXPECT_EQ(disk.seen.cdb,
            std::vector<uint8_t>({0x06, 0x05, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0xEE}));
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
      EXPECT_EQ(disk.seen.length, 0u);
      break;
  }
  // The data really moved in the asked direction.
  if (c.sgDirection == SG_DXFER_FROM_DEV) {
    EXPECT_EQ(data, disk.reply);
  }
  if (c.sgDirection == SG_DXFER_TO_DEV) {
    EXPECT_EQ(disk.seen.dataOut, std::vector<uint8_t>(c.length, 0x5A));
  }
  EXPECT_EQ(out.moved, c.where == CommandCase::Nowhere ? 0u : c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Sg, LinuxCommand,
    ::testing::Values(
        // READ_INFO: 528 bytes in, staged.
        CommandCase{"StagedIn", Direction::In, 528, DataPath::kStaged, SG_DXFER_FROM_DEV,
                    CommandCase::Staged},
        CommandCase{"StagedOut", Direction::Out, 512, DataPath::kStaged, SG_DXFER_TO_DEV,
                    CommandCase::Staged},
        // PREFORMAT, TEST UNIT READY: no data.
        CommandCase{"StagedNone", Direction::None, 0, DataPath::kStaged, SG_DXFER_NONE,
                    CommandCase::Nowhere},
        // MODE_SWITCH: data-in with nothing to move.
        CommandCase{"StagedInOfZeroBytes", Direction::In, 0, DataPath::kStaged, SG_DXFER_NONE,
                    CommandCase::Nowhere},
        // A length without a direction moves nothing, and needs no buffer.
        CommandCase{"NoneWithALength", Direction::None, 512, DataPath::kInPlace, SG_DXFER_NONE,
                    CommandCase::Nowhere},
        CommandCase{"InPlaceIn", Direction::In, 528, DataPath::kInPlace, SG_DXFER_FROM_DEV,
                    CommandCase::InCallersBuffer},
        // WRITE_SECTORS of 64 sectors.
        CommandCase{"InPlaceOut", Direction::Out, 32768, DataPath::kInPlace, SG_DXFER_TO_DEV,
                    CommandCase::InCallersBuffer},
        CommandCase{"InPlaceWholeRequestOut", Direction::Out, 32768,
                    DataPath::kInPlaceWholeRequest, SG_DXFER_TO_DEV,
                    CommandCase::InCallersBuffer},
        CommandCase{"InPlaceNone", Direction::None, 0, DataPath::kInPlace, SG_DXFER_NONE,
                    CommandCase::Nowhere}),
    [](const auto& param) { return std::string(param.param.name); });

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
  EXPECT_EQ(out.moved, 512u);
}

// A staged command moves only the caller's own bytes: a shorter buffer sends zeros after
// them and takes back no more than it holds; a read that was not carried leaves it alone.
TEST(LinuxCommand, StagedDataStaysInsideTheCallersBuffer) {
  std::vector<uint8_t> memory(32, 0xEE);
  const std::span<uint8_t> caller = std::span<uint8_t>(memory).first(16);
  std::fill(caller.begin(), caller.end(), uint8_t{0xA5});
  FakeDisk disk;
  ASSERT_TRUE(
      SendSgCommand(3, MakeCommand(Direction::Out, 24), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  std::vector<uint8_t> sent(24, 0);
  std::fill_n(sent.begin(), 16, uint8_t{0xA5});
  EXPECT_EQ(disk.seen.dataOut, sent);

  disk.reply.assign(24, 0x3C);
  ASSERT_TRUE(
      SendSgCommand(3, MakeCommand(Direction::In, 24), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 16),
            std::vector<uint8_t>(16, 0x3C));
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 16, memory.end()),
            std::vector<uint8_t>(16, 0xEE));

  std::fill(caller.begin(), caller.end(), uint8_t{0xA5});
  disk.host = 0x07;
  EXPECT_FALSE(
      SendSgCommand(3, MakeCommand(Direction::In, 16), caller, DataPath::kStaged, disk.Call())
          .outcome.carried);
  EXPECT_EQ(std::vector<uint8_t>(caller.begin(), caller.end()), std::vector<uint8_t>(16, 0xA5));
}

TEST(LinuxCommand, TimeLimitInMillisecondsSaturates) {
  for (const auto& [seconds, ms] : {std::pair<uint32_t, unsigned>{60000, 60000000u},
                                    {0, 0u},
                                    {0xFFFFFFFFu, UINT_MAX}}) {
    FakeDisk disk;
    ASSERT_TRUE(SendSgCommand(3, MakeCommand(Direction::None, 0, seconds), {},
                              DataPath::kInPlace, disk.Call())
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
  for (const Case& c : {
           Case{"NoCdb", 0, Direction::None, 0, DataPath::kStaged, 0},
           Case{"CdbOver16", 17, Direction::None, 0, DataPath::kStaged, 0},
           Case{"StagedOver64KiB", 12, Direction::In, 65537, DataPath::kStaged, 65537},
           Case{"InPlaceBufferTooSmall", 12, Direction::Out, 512, DataPath::kInPlace, 511},
           Case{"WholeRequestBufferTooSmall", 12, Direction::In, 512,
                DataPath::kInPlaceWholeRequest, 0},
       }) {
    ScsiCommand command = MakeCommand(c.direction, c.length);
    command.cdbLength = c.cdbLength;
    std::vector<uint8_t> data(c.dataSize);
    FakeDisk disk;
    const SgOutcome out = SendSgCommand(3, command, data, c.path, disk.Call());
    EXPECT_FALSE(out.outcome.carried) << c.name;
    EXPECT_EQ(out.outcome.error.kind, OsErrorKind::kInvalidRequest) << c.name;
    EXPECT_EQ(out.outcome.error.code, static_cast<uint32_t>(EINVAL)) << c.name;
    EXPECT_EQ(disk.calls, 0) << c.name;
  }
  // The largest staged command is sent.
  std::vector<uint8_t> data(kStagedDataMax);
  FakeDisk disk;
  EXPECT_TRUE(SendSgCommand(3, MakeCommand(Direction::In, kStagedDataMax), data,
                            DataPath::kStaged, disk.Call())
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
  for (const Case& c : {Case{EACCES, 0, 0, OsErrorKind::kAccessDenied, EACCES},
                        Case{EPERM, 0, 0, OsErrorKind::kAccessDenied, EPERM},
                        Case{ENODEV, 0, 0, OsErrorKind::kGone, ENODEV},
                        Case{ENXIO, 0, 0, OsErrorKind::kGone, ENXIO},
                        Case{ETIMEDOUT, 0, 0, OsErrorKind::kTimedOut, ETIMEDOUT},
                        Case{EIO, 0, 0, OsErrorKind::kIo, EIO},
                        // Busy is not a refused change: only the hold refuses one.
                        Case{EBUSY, 0, 0, OsErrorKind::kOther, EBUSY},
                        Case{EINVAL, 0, 0, OsErrorKind::kOther, EINVAL},
                        Case{ENOMEM, 0, 0, OsErrorKind::kOther, ENOMEM},
                        Case{0, 0x01, 0, OsErrorKind::kGone, ENODEV},
                        Case{0, 0x04, 0, OsErrorKind::kGone, ENODEV},
                        Case{0, 0x03, 0, OsErrorKind::kTimedOut, ETIMEDOUT},
                        Case{0, 0x07, 0, OsErrorKind::kIo, EIO},
                        Case{0, 0, 0x06, OsErrorKind::kTimedOut, ETIMEDOUT},
                        Case{0, 0, 0x04, OsErrorKind::kIo, EIO}}) {
    FakeDisk disk;
    disk.failErrno = c.failErrno;
    disk.host = c.host;
    disk.driver = c.driver;
    const SgOutcome out = SendSgCommand(3, MakeCommand(Direction::None, 0), {},
                                        DataPath::kInPlace, disk.Call());
    const std::string what = std::to_string(c.failErrno) + "/" + std::to_string(c.host) + "/" +
                             std::to_string(c.driver);
    EXPECT_FALSE(out.outcome.carried) << what;
    EXPECT_EQ(out.outcome.error.kind, c.kind) << what;
    EXPECT_EQ(out.outcome.error.code, static_cast<uint32_t>(c.code)) << what;
    EXPECT_EQ(out.ioctlErrno, c.failErrno) << what;
  }
}

TEST(LinuxPlatform, RandomFollowsTheCRunTimeSequence) {
  test::FakeUi ui;
  auto platform = MakeLinuxPlatform(ui, LinuxOptions{});
  platform->SeedRandom(1);
  EXPECT_EQ(platform->Random(), 41);
  EXPECT_EQ(platform->Random(), 18467);
  EXPECT_EQ(platform->Random(), 6334);
  platform->SeedRandom(1);
  EXPECT_EQ(platform->Random(), 41);
  EXPECT_EQ(platform->Family(), SystemFamily::Linux);
  EXPECT_EQ(&platform->ui(), &ui);
}

}  // namespace
}  // namespace llf
