#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "recording_platform.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

using test::ControlCall;
using test::DriveReply;
using test::Hex;

// A request with the fields the pass-through back end takes from its caller.
PreformatRequest Request(uint8_t type, bool signature, int timeLimitSeconds, uint16_t blocks,
                         uint16_t spare2, bool onePlane) {
  PreformatRequest request;
  request.formatType = type;
  request.signatureFlag = signature;
  request.timeLimit = std::chrono::seconds{timeLimitSeconds};
  request.blockCount = blocks;
  request.spare2 = spare2;
  request.onePlane = onePlane;
  return request;
}

// A drive whose "RD" record carries a first spare count and whose controller information
// record carries the signature choice byte; PREFORMAT answers with preformatStatus.
class Preformat : public ::testing::Test {
 protected:
  Preformat() {
    ctx.discovery.currentLetter = 'E';
    ctx.discovery.readerDialect = 0;
    platform.drive = [this](const ControlCall& call) {
      DriveReply reply;
      if (call.Op() == 0x06 && call.block[ptb::kCdb + 1] == 0x05) {
        reply.data.assign(528, 0);
        if (call.block[ptb::kCdb + 2] == 'R') {
          reply.data[31] = rd31;
          reply.data[32] = rd32;
        } else {
          reply.data[398] = signatureByte;
        }
      } else if (call.Op() == 0x06 && call.block[ptb::kCdb + 1] == 0x35) {
        return preformatReply;
      }
      return reply;
    };
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const ControlCall& c : platform.calls) codes.push_back(c.code);
    return codes;
  }
  const ControlCall* PreformatCall() const {
    for (const ControlCall& c : platform.calls) {
      if (c.IsPassThrough() && c.block[ptb::kCdb + 1] == 0x35) return &c;
    }
    return nullptr;
  }

  test::RecordingPlatform platform;
  Context ctx{platform};
  uint8_t rd31 = 0, rd32 = 0, signatureByte = 0;
  DriveReply preformatReply;
};

constexpr uint32_t kPt = sys::kIoctlScsiPassThrough;

TEST_F(Preformat, ReadsRecordsThenTakesTheVolumeAwayAroundTheCommand) {
  rd31 = 0x10;
  signatureByte = 'T';
  EXPECT_EQ(PtPreformat(ctx, Request(7, true, 60000, 984, 0, false), {}), 0);

  // Locked first: the records are read on the locked handle.
  EXPECT_EQ(Codes(),
            (std::vector<uint32_t>{sys::kFsctlLockVolume, kPt, kPt, sys::kFsctlDismountVolume,
                                   sys::kIoctlStorageMediaRemoval, sys::kIoctlStorageEjectMedia,
                                   kPt, sys::kFsctlUnlockVolume}));
  EXPECT_EQ(Hex(platform.calls[1].Cdb()).substr(0, 26), "06 05 52 44 00 00 00 00 80");
  EXPECT_EQ(Hex(platform.calls[2].Cdb()).substr(0, 26), "06 05 00 00 00 00 00 00 80");
  for (const ControlCall& c : platform.calls) EXPECT_EQ(c.handle, platform.calls[0].handle);

  const ControlCall* call = PreformatCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->block.size(), ptb::kBufferedBlockSize);
  EXPECT_EQ(call->inLength, 80u);
  EXPECT_EQ(call->outLength, 80u);
  EXPECT_EQ(call->block[ptb::kDataIn], ptb::kDataNone);
  EXPECT_EQ(call->DataLength(), 0u);
  EXPECT_EQ(Le32(call->block, ptb::kTimeOutValue), 60000u);
  // Short signature (byte 398 'T'), the spare count from "RD" in place of the block count.
  EXPECT_EQ(Hex(call->Cdb()), "06 35 07 4b 44 54 c6 00 10 00 00 00 00 00 00 00");

  // Its own handle, the only one: write-through, no drive-type test, closed at the end.
  ASSERT_EQ(platform.opens.size(), 1u);
  EXPECT_EQ(platform.opens[0].name, "\\\\.\\E:");
  EXPECT_EQ(platform.opens[0].flags, sys::kFlagWriteThrough | sys::kFlagNoBuffering);
  EXPECT_TRUE(platform.driveTypeQueries.empty());
  EXPECT_EQ(platform.closes.size(), 1u);
  EXPECT_EQ(platform.closes.back(), call->handle);

  EXPECT_EQ(platform.stderrLines, std::vector<std::string>{"SCSI status: 0"});
  EXPECT_NE(std::find(platform.traceLines.begin(), platform.traceLines.end(),
                      "984 blocks, spare 0: 16, spare 1: 0, one plane? false\n"),
            platform.traceLines.end());
}

TEST_F(Preformat, CommandBytesFollowTheRecords) {
  struct Row {
    uint8_t rd31, rd32, signatureByte;
    PreformatRequest request;
    std::string cdb;
  };
  const std::vector<Row> rows = {
      {0, 0, 'X', Request(7, true, 6000, 984, 0, false), "06 35 07 4b 44 52 c6 03 d8 00 00 00"},
      {0x10, 0, 'X', Request(7, false, 6000, 984, 0, false), "06 35 07 00 00 00 c6 00 10 00 00 00"},
      {0x34, 0x12, 'T', Request(2, true, 6000, 0, 0, false), "06 35 02 4b 44 54 c6 12 34 00 00 00"},
      // The second spare count lies beyond the declared length: only its tag is sent.
      {0, 0, 'T', Request(0x12, false, 12000, 0, 5, true), "06 35 12 00 00 00 00 00 00 c6 ad c6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cdb);
    rd31 = row.rd31;
    rd32 = row.rd32;
    signatureByte = row.signatureByte;
    platform.calls.clear();
    EXPECT_EQ(PtPreformat(ctx, row.request, {}), 0);
    const ControlCall* call = PreformatCall();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->CdbLength(), 12);
    EXPECT_EQ(Hex(call->Cdb()).substr(0, 35), row.cdb);
  }
}

// A volume that cannot be locked is in use: nothing goes out, not even the patched info block,
// the volume is neither dismounted nor ejected, and the refusal is noted for the engine to
// end the format.
TEST_F(Preformat, NeverGoesOutWhenTheVolumeCannotBeLocked) {
  platform.failingControls = {sys::kFsctlLockVolume};
  std::array<uint8_t, 512> info{};
  const PreformatRequest request = Request(7, false, 6000, 0, 0, false);
  EXPECT_EQ(PtPreformat(ctx, request, info), 1);
  EXPECT_EQ(Codes(), std::vector<uint32_t>(20, sys::kFsctlLockVolume));
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(20, 500));  // about 10 s of attempts
  EXPECT_TRUE(ctx.passThrough.changeRefused);
  EXPECT_TRUE(platform.stderrLines.empty());
}

// A dismount that fails does not stop it once the volume is locked.
TEST_F(Preformat, GoesOutOnALockedVolumeThatDoesNotDismount) {
  platform.failingControls = {sys::kFsctlDismountVolume};
  preformatReply = {true, 0, 2, 3, {}};
  EXPECT_EQ(PtPreformat(ctx, Request(7, false, 6000, 0, 0, false), {}), 2);
  EXPECT_EQ(Codes(),
            (std::vector<uint32_t>{sys::kFsctlLockVolume, kPt, kPt, sys::kFsctlDismountVolume, kPt,
                                   sys::kFsctlUnlockVolume}));
  EXPECT_FALSE(ctx.passThrough.changeRefused);
  EXPECT_EQ(platform.stderrLines, std::vector<std::string>{"SCSI status: 2"});
}

// The system refuses the info block's write because it keeps the drive: PREFORMAT would be
// refused the same way, so it is not sent; the result is the refusal's own code.
TEST_F(Preformat, ARefusedInfoBlockEndsItWithTheRefusalsCode) {
  platform.drive = [](const ControlCall& c) {
    return c.block[ptb::kCdb + 1] == 0x06 ? DriveReply{false, sys::kErrorDriveLocked, 0, 0, {}}
                                          : DriveReply{};
  };
  std::array<uint8_t, 512> info{};
  const PreformatRequest request = Request(7, false, 6000, 0, 0, false);
  EXPECT_EQ(PtPreformat(ctx, request, info), static_cast<int>(sys::kErrorDriveLocked));
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{sys::kFsctlLockVolume, sys::kIoctlScsiPassThroughDirect,
                                            sys::kFsctlUnlockVolume}));
  EXPECT_TRUE(ctx.passThrough.changeRefused);
  EXPECT_EQ(ctx.passThrough.refusal.kind, OsErrorKind::kInUse);
  EXPECT_EQ(PreformatCall(), nullptr);
}

TEST_F(Preformat, NotCarriedGivesTheErrorCode) {
  preformatReply = {false, 1167, 0, 0, {}};
  EXPECT_EQ(PtPreformat(ctx, Request(7, false, 6000, 0, 0, false), {}), 1167);
  EXPECT_EQ(platform.stderrLines, std::vector<std::string>{"Error code: 1167"});
  EXPECT_EQ(Codes().back(), sys::kFsctlUnlockVolume);
  // A failure the system gave no number for still fails.
  platform.stderrLines.clear();
  preformatReply = {false, 0, 0, 0, {}};
  EXPECT_EQ(PtPreformat(ctx, Request(7, false, 6000, 0, 0, false), {}), 1);
  EXPECT_EQ(platform.stderrLines, std::vector<std::string>{"Error code: 0"});
}

TEST_F(Preformat, AVolumeThatCannotBeOpenedGetsNoCommand) {
  platform.openFails = [](const test::OpenCall& open) {
    return (open.flags & sys::kFlagWriteThrough) != 0;
  };
  EXPECT_EQ(PtPreformat(ctx, Request(7, false, 6000, 0, 0, false), {}), 1);
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(platform.stderrLines.empty());
}

// The patched info block is the first change: it goes out on the locked handle, before the
// records are read and the volume is taken away.
TEST_F(Preformat, WritesThePatchedInfoBlockOnTheLockedHandle) {
  std::array<uint8_t, 512> info{};
  info[244] = 0x5A;
  const PreformatRequest request = Request(7, false, 6000, 0, 0, false);
  EXPECT_EQ(PtPreformat(ctx, request, info), 0);
  ASSERT_GE(platform.calls.size(), 3u);
  EXPECT_EQ(platform.calls[0].code, sys::kFsctlLockVolume);
  EXPECT_EQ(Hex(platform.calls[1].Cdb()).substr(0, 8), "06 06 01");
  EXPECT_EQ(platform.calls[1].handle, platform.calls[0].handle);
  EXPECT_EQ(platform.calls[1].DataLength(), 512u);
  EXPECT_EQ(platform.opens.size(), 1u);
}

TEST_F(Preformat, OpensItsOwnHandleBesideAKeptOne) {
  const Handle kept = OpenKept(ctx, 'E');
  EXPECT_EQ(PtPreformat(ctx, Request(7, false, 6000, 0, 0, false), {}), 0);
  const ControlCall* call = PreformatCall();
  ASSERT_NE(call, nullptr);
  EXPECT_NE(call->handle, kept);
  EXPECT_EQ(platform.closes, std::vector<Handle>{call->handle});
  EXPECT_EQ(ctx.passThrough.keptHandle, kept);
}

// A record read that fails gives no spare count and no signature choice.
TEST_F(Preformat, RecordsThatCannotBeReadGiveNoFields) {
  ctx.discovery.readerDialect = 1;  // the card reader refuses selectors without sending
  rd31 = 0x66;
  EXPECT_EQ(PtPreformat(ctx, Request(7, true, 6000, 984, 0, false), {}), 0);
  const ControlCall* call = PreformatCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Hex(call->Cdb()).substr(0, 26), "06 35 07 4b 44 52 c6 03 d8");

  ctx.discovery.readerDialect = 0;
  platform.calls.clear();
  platform.drive = [](const ControlCall& c) {
    return c.block[ptb::kCdb + 1] == 0x05 ? DriveReply{false, 31, 0, 0, {}} : DriveReply{};
  };
  EXPECT_EQ(PtPreformat(ctx, Request(7, true, 6000, 0, 0, false), {}), 0);
  call = PreformatCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Hex(call->Cdb()).substr(0, 26), "06 35 07 4b 44 52 58 50 46");
}

}  // namespace
}  // namespace llf
