/*
 * Checks the pass-through back end command by command: the request block that goes out, the value
 * each command returns for a drive status or a failed call, and how volumes are opened, kept,
 * locked and closed. Tests script the drive's reply on the recording platform, call the back end
 * through one context, then read back the recorded calls, opens, sleeps and trace lines. The
 * request table compares each block with the ScsiCommand its builder returns, so it tests how a
 * command is carried, not whether the builder's bytes are right. Scripts and records last until
 * replaced or cleared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording_platform.h"
#include "transport/command_set.h"
#include "transport/pass_through/pass_through.h"
#include "transport/pass_through/pass_through_transport.h"

namespace llf {
namespace {

using test::ControlCall;
using test::DriveReply;
using test::Hex;

// The block's direction byte: 0 out, 1 in, 2 none.
uint8_t DataInCode(Direction direction) {
  // There is no default label: None leaves the switch for the final return, so every path yields a
  // code.
  switch (direction) {
    case Direction::Out:
      return 0;
    case Direction::In:
      return 1;
    case Direction::None:
      break;
  }
  return 2;
}

class PassThrough : public ::testing::Test {
 protected:
  PassThrough() {
    ctx.discovery.currentLetter = 'E';
    ctx.discovery.readerDialect = 0;
  }
  // Answers every request with the given reply.
  void Answer(DriveReply reply) {
    // The reply is captured by copy, so a temporary may be passed in. It stays in force until the
    // next Answer, but is lost when a test assigns a new platform.
    platform.drive = [reply](const ControlCall&) { return reply; };
  }
  test::RecordingPlatform platform;
  Context ctx{platform};
  // The 0xAB fill marks bytes no command has written, which lets a failed read be told from one
  // that delivered data.
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t{64} * 512, 0xAB);
};

// The request block each command is carried in: form, lengths, header fields.
TEST_F(PassThrough, EachCommandUsesItsFormAndLengths) {
  struct Row {
    const char* name;
    std::function<void(Context&, std::vector<uint8_t>&)> send;
    bool direct;
    // Expected byte counts given to the control call. The direct form returns the 80-byte block
    // only, while a staged read returns 80 plus its data: READ CAPACITY gives 80 + 8 = 88, and 64
    // sectors give 80 + 32768 = 32848. For input, most rows pass just the 44-byte header, but
    // sector writes, TEST UNIT READY and MODE_SWITCH pass 80.
    uint32_t in, out;
    ScsiCommand cmd;
  };
  // Only the requests are looked at here, not what the commands return.
  const std::vector<Row> rows = {
      {"WRITE_SECTORS 64", [](Context& c, auto& b) { (void)PtWriteSectors(c, 'E', 9, 64, b); },
       true, 80, 80, WriteSectors(9, 64, false)},
      {"READ_SECTORS 64", [](Context& c, auto& b) { (void)PtReadSectors(c, 'E', 9, 64, b); }, false,
       44, 32848, ReadSectors(9, 64, false)},
      {"REQUEST SENSE",
       [](Context& c, auto& b) { (void)PtRequestSense(c, 'E', std::span(b).first(18)); }, true, 44,
       80, RequestSense()},
      {"READ CAPACITY",
       [](Context& c, auto& b) { (void)PtReadCapacity(c, 'E', std::span(b).first(8)); }, false, 44,
       88, ReadCapacity10()},
      {"READ_INFO", [](Context& c, auto&) { (void)ReadInfoBlock(c, "INFO"); }, false, 44, 608,
       ReadInfo("INFO")},
      {"READ_PAGE",
       [](Context& c, auto& b) {
         (void)PtReadPage(c, 'E', 1, 2, 3, 0x80, true, std::span(b).first(528));
       },
       true, 44, 80, ReadPage(1, 2, 3, 0x80, true)},
      {"WRITE_PAGE",
       [](Context& c, auto& b) {
         (void)PtWritePage(c, 'E', 1, 2, 3, 0, false, std::span(b).first(528));
       },
       true, 44, 80, WritePage(1, 2, 3, 0, false)},
      {"WRITE_INFO",
       [](Context& c, auto& b) { (void)PtWriteInfo(c, 'E', std::span(b).first(512)); }, true, 44,
       80, WriteInfo()},
      {"WRITE_INFO fields",
       [](Context& c, auto& b) { (void)PtWriteInfoFields(c, 'E', 5, 6, std::span(b).first(512)); },
       true, 44, 80, WriteInfoFields(5, 6)},
      {"READ_FLASH_ID",
       [](Context& c, auto& b) { (void)PtReadFlashId(c, 'E', std::span(b).first(512)); }, true, 44,
       80, ReadFlashId()},
      {"START STOP UNIT", [](Context& c, auto&) { (void)PtStartStopUnit(c, 'E', true, true); },
       true, 44, 80, StartStopUnit(true, true)},
      {"TEST UNIT READY",
       [](Context& c, auto&) { (void)PtTestUnitReady(c, std::chrono::seconds{100}); }, false, 80,
       80, TestUnitReady(std::chrono::seconds{100})},
      {"AREA_REFRESH", [](Context& c, auto&) { (void)PtRefreshArea(c, 'E'); }, true, 44, 80,
       AreaRefresh()},
      {"AREA_SELECT", [](Context& c, auto&) { (void)PtSelectArea(c, 'E', 1); }, true, 44, 80,
       AreaSelect(1)},
      {"STATUS_POLL", [](Context& c, auto&) { (void)PollStatus(c); }, false, 44, 88,
       StatusPoll(0, 0, 0, 0, 0)},
      {"STATUS_POLL wait", [](Context& c, auto&) { (void)PollWait(c); }, false, 44, 88,
       StatusPollWait(false)},
      {"Write_Pass",
       [](Context& c, auto& b) {
         (void)WritePassword(c, false, std::span(b).template first<512>());
       },
       true, 44, 80, WritePass(1, false)},
      {"MODE_SWITCH", [](Context& c, auto&) { (void)PtSwitchMode(c, 'E'); }, false, 80, 80,
       ModeSwitch()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing per row makes calls[0] belong to this row. The ASSERT on the count then guards that
    // index, and also proves that one command makes exactly one request.
    platform.calls.clear();
    row.send(ctx, buf);
    ASSERT_EQ(platform.calls.size(), 1u);
    const ControlCall& call = platform.calls[0];
    EXPECT_EQ(call.code,
              row.direct ? sys::kIoctlScsiPassThroughDirect : sys::kIoctlScsiPassThrough);
    // The staged block has a fixed size whatever the command moves: 80 bytes ahead of the data
    // plus 65536 bytes of data area, or 65616. That area is what limits a staged read to 128
    // sectors.
    EXPECT_EQ(call.block.size(), row.direct ? 80u : 65616u);
    EXPECT_EQ(call.inLength, row.in);
    EXPECT_EQ(call.outLength, row.out);
    // The length field describes the 44-byte header alone and stays 44 even where 80 bytes are
    // passed in.
    EXPECT_EQ(Le16(call.block, ptb::kLength), 44);
    EXPECT_EQ(call.block[ptb::kPathId], 0);
    EXPECT_EQ(call.block[ptb::kTargetId], 1);
    EXPECT_EQ(call.block[ptb::kLun], 0);
    EXPECT_EQ(call.block[ptb::kCdbLength], row.cmd.cdbLength);
    EXPECT_EQ(call.block[ptb::kSenseInfoLength], 24);
    EXPECT_EQ(call.block[ptb::kDataIn], DataInCode(row.cmd.direction));
    EXPECT_EQ(call.DataLength(), row.cmd.dataLength);
    EXPECT_EQ(Le32(call.block, ptb::kTimeOutValue), row.cmd.timeLimit.count());
    // In a staged block this field is the offset of the data area, 80. A direct block carries a
    // tag there instead, as its data lies in the caller's buffer.
    EXPECT_EQ(Le32(call.block, ptb::kDataBuffer), row.direct ? ptb::kDirectBufferTag : 80u);
    // The 24 sense bytes take offsets 48 to 71, after the 44-byte header and clear of the data
    // area at 80.
    EXPECT_EQ(Le32(call.block, ptb::kSenseInfoOffset), 48u);
    EXPECT_EQ(Hex(call.Cdb()), Hex({row.cmd.cdb.begin(), row.cmd.cdb.end()}));
    if (row.direct) {
      EXPECT_EQ(call.direct.size(), row.cmd.dataLength);
    }
  }
}

TEST_F(PassThrough, OutDataTravelsInTheCallersBufferOrTheDataArea) {
  for (size_t i = 0; i < 1024; ++i) buf[i] = static_cast<uint8_t>(i * 7);
  // What travels is looked at, not the results.
  (void)PtWriteSectors(ctx, 'E', 0, 2, buf);
  std::array<uint8_t, 512> password;
  password.fill(0x5A);
  (void)WritePassword(ctx, false, password);
  ASSERT_EQ(platform.calls.size(), 2u);
  // buf holds 64 sectors, but only the two asked for may travel, which is 1024 bytes.
  EXPECT_EQ(platform.calls[0].direct, std::vector<uint8_t>(buf.begin(), buf.begin() + 1024));
  EXPECT_EQ(platform.calls[1].direct, std::vector<uint8_t>(512, 0x5A));

  std::array<uint8_t, 4> table = {1, 2, 3, 4};
  ScsiCommand cmd = WriteAreaTable();
  // The length is cut down to match the four-byte table. Staged output data is counted as input to
  // the call, so the input length becomes 80 + 4 = 84 and the table lands at offsets 80 to 83.
  cmd.dataLength = 4;
  SendCommand(ctx, 7, cmd, table, DataPath::kStaged);
  const ControlCall& call = platform.calls.back();
  EXPECT_EQ(call.inLength, 84u);
  EXPECT_EQ(Hex({call.block.begin() + 80, call.block.begin() + 84}), "01 02 03 04");
}

// The commands do not share one scale for their results, and callers depend on the differences, so
// each is fixed here by example. The lambdas bring every command to one signature returning int,
// so a single table can hold them all.
TEST_F(PassThrough, ResultScales) {
  struct Row {
    const char* name;
    std::function<int(Context&, std::vector<uint8_t>&)> send;
    DriveReply reply;
    int expected;
  };
  auto writeInfo = [](Context& c, auto& b) { return PtWriteInfo(c, 'E', std::span(b).first(512)); };
  auto readPage = [](Context& c, auto& b) {
    return PtReadPage(c, 'E', 0, 0, 0, 0, true, std::span(b).first(528));
  };
  auto writeSectors = [](Context& c, auto& b) { return PtWriteSectors(c, 'E', 0, 1, b); };
  auto flashId = [](Context& c, auto& b) { return PtReadFlashId(c, 'E', std::span(b).first(512)); };
  auto sense = [](Context& c, auto& b) { return PtRequestSense(c, 'E', std::span(b).first(18)); };
  auto startStop = [](Context& c, auto&) { return PtStartStopUnit(c, 'E', true, true); };
  auto unitReady = [](Context& c, auto&) { return PtTestUnitReady(c, std::chrono::seconds{5}); };
  auto refresh = [](Context& c, auto&) { return PtRefreshArea(c, 'E'); };
  auto fields = [](Context& c, auto& b) {
    return PtWriteInfoFields(c, 'E', 1, 1, std::span(b).first(512));
  };
  // The polls return a structure, so its good flag is turned into 0 or 1 to fit the table.
  auto poll = [](Context& c, auto&) { return PollStatus(c).good ? 0 : 1; };
  auto wait = [](Context& c, auto&) { return PollWait(c).good ? 0 : 1; };
  auto password = [](Context& c, auto& b) {
    // Since the type of b is deduced, the template keyword is needed for first<512> to be parsed
    // as a member template. The result is a span whose length is part of its type.
    return WritePassword(c, false, std::span(b).template first<512>());
  };
  auto modeSwitch = [](Context& c, auto&) { return PtSwitchMode(c, 'E'); };
  const DriveReply check5{true, 0, 2, 5, {}};
  // Status 8 comes with no sense key, so WRITE_INFO falls back to the negated status, -8, where a
  // check condition with key 5 gives -5.
  const DriveReply busy{true, 0, 8, 0, {}};
  // A request the system did not carry, with error number 1167. Some commands hand that number to
  // the caller, while others, such as the sector transfers, reduce it to 1.
  const DriveReply lost{false, 1167, 0, 0, {}};
  const DriveReply silent{false, 0, 0, 0, {}};  // failed, and the system gave no number
  // For the same check condition, WRITE_INFO gives the negated sense key (-5), READ_PAGE the
  // negated status (-2) and WRITE_SECTORS the plain status (2). The two polls differ too: PollWait
  // accepts a check condition as good, PollStatus does not.
  const std::vector<Row> rows = {
      {"WRITE_INFO check condition", writeInfo, check5, -5},
      {"WRITE_INFO busy", writeInfo, busy, -8},
      {"WRITE_INFO not carried", writeInfo, lost, 1167},
      {"READ_PAGE check condition", readPage, check5, -2},
      {"READ_PAGE not carried", readPage, lost, 1167},
      {"WRITE_INFO fields check condition", fields, check5, -2},
      {"WRITE_SECTORS check condition", writeSectors, check5, 2},
      {"WRITE_SECTORS not carried", writeSectors, lost, 1},
      {"READ_FLASH_ID check condition", flashId, check5, 2},
      {"READ_FLASH_ID not carried", flashId, lost, 1},
      {"REQUEST SENSE busy", sense, busy, 1},
      {"START STOP UNIT check condition", startStop, check5, -2},
      {"START STOP UNIT not carried", startStop, lost, 1167},
      {"TEST UNIT READY check condition", unitReady, check5, 2},
      {"TEST UNIT READY not carried", unitReady, lost, 1},
      {"AREA_REFRESH check condition", refresh, check5, 2},
      {"AREA_REFRESH not carried", refresh, lost, 1167},
      {"STATUS_POLL check condition", poll, check5, 1},
      {"STATUS_POLL wait check condition", wait, check5, 0},
      {"STATUS_POLL wait not carried", wait, lost, 1},
      {"Write_Pass check condition", password, check5, 1},
      {"MODE_SWITCH busy", modeSwitch, busy, 8},
      {"MODE_SWITCH not carried", modeSwitch, lost, 1167},
      // A failure without a number never reads as success.
      {"WRITE_INFO not carried, no code", writeInfo, silent, 1},
      {"AREA_REFRESH not carried, no code", refresh, silent, 1},
      {"MODE_SWITCH not carried, no code", modeSwitch, silent, 1},
      {"WRITE_INFO good", writeInfo, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer(row.reply);
    EXPECT_EQ(row.send(ctx, buf), row.expected);
  }

  // A volume that cannot be opened: each command's own value, nothing sent.
  platform.driveTypes['E'] = sys::kDriveFixed;
  platform.calls.clear();
  // WRITE_INFO and AREA_REFRESH report an unopened volume as -1, the others here as 1.
  EXPECT_EQ(writeInfo(ctx, buf), -1);
  EXPECT_EQ(refresh(ctx, buf), -1);
  EXPECT_EQ(readPage(ctx, buf), 1);
  EXPECT_EQ(fields(ctx, buf), 1);
  EXPECT_EQ(startStop(ctx, buf), 1);
  EXPECT_EQ(writeSectors(ctx, buf), 1);
  EXPECT_EQ(poll(ctx, buf), 1);
  EXPECT_TRUE(platform.calls.empty());
}

TEST_F(PassThrough, FailedReadsLeaveTheCallersBufferAlone) {
  // The reply pairs status 2 with a full 32768 bytes of data, so copying to the caller without
  // looking at the status would overwrite the 0xAB fill and show up below.
  Answer({true, 0, 2, 3, std::vector<uint8_t>(32768, 0x11)});
  EXPECT_EQ(PtReadSectors(ctx, 'E', 0, 64, buf), 1);
  std::array<uint8_t, 8> capacity{9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(PtReadCapacity(ctx, 'E', capacity), 1);
  EXPECT_EQ(buf, std::vector<uint8_t>(size_t{64} * 512, 0xAB));
  EXPECT_EQ(capacity, (std::array<uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9}));
  // In the trace, status tells whether the call itself was carried and ScsiStatus is the drive's
  // answer. A check condition therefore reads 1 and 2, and a call that was not carried reads 0 and
  // 0.
  EXPECT_EQ(ctx.TraceText(), "NT_read_capacity : status=1 ScsiStatus=2");

  Answer({false, 31, 0, 0, {}});
  EXPECT_EQ(PtReadCapacity(ctx, 'E', capacity), 1);
  EXPECT_EQ(ctx.TraceText(), "NT_read_capacity : status=0 ScsiStatus=0");

  // A READ CAPACITY reply is two numbers, high byte first: the last address 0x000F423F (999999)
  // and the block length 0x200 (512).
  Answer({true, 0, 0, 0, {0x00, 0x0F, 0x42, 0x3F, 0, 0, 2, 0}});
  EXPECT_EQ(PtReadCapacity(ctx, 'E', capacity), 0);
  EXPECT_EQ(capacity, (std::array<uint8_t, 8>{0x00, 0x0F, 0x42, 0x3F, 0, 0, 2, 0}));
  Answer({true, 0, 0, 0, std::vector<uint8_t>(32768, 0x11)});
  EXPECT_EQ(PtReadSectors(ctx, 'E', 0, 64, buf), 0);
  EXPECT_EQ(buf, std::vector<uint8_t>(size_t{64} * 512, 0x11));
}

TEST_F(PassThrough, TransfersBeyondWhatTheCommandCanCarryAreRefused) {
  // With 256 sectors of room the buffer is never too small for the counts tried on all of it, so
  // those refusals come from the sector count.
  std::vector<uint8_t> big(size_t{256} * 512);
  // 129 sectors are 66048 bytes, just over the 65536-byte staged data area.
  EXPECT_EQ(PtReadSectors(ctx, 'E', 0, 129, big), 1);
  EXPECT_EQ(PtWriteSectors(ctx, 'E', 0, 256, big), 1);
  // Here the count is fine but the buffer is not: two sectors need 1024 bytes and the span has
  // 1000. Each refusal comes before the volume is opened.
  EXPECT_EQ(PtWriteSectors(ctx, 'E', 0, 2, std::span(big).first(1000)), 1);
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_TRUE(platform.opens.empty());
  // The largest that fits still goes out.
  EXPECT_EQ(PtReadSectors(ctx, 'E', 0, 128, big), 0);
  EXPECT_EQ(platform.calls.back().outLength, 80u + 65536u);
}

// Keeps the format log's lines.
class Notes : public RunObserver {
 public:
  // Only OnCommand records anything, so phases, traces and messages cannot disturb the line count
  // the test checks.
  void OnPhase(FormatPhase, std::optional<std::chrono::milliseconds>) override {}
  void OnCommand(const CommandNote& note) override {
    lines.push_back(note.name + " " + note.address + ": " + note.outcome);
  }
  void OnTrace(const std::string&) override {}
  void OnMessage(int, const std::string&, const std::string&) override {}
  std::vector<std::string> lines;
};

// Each command sent leaves one line in the format's log, a refusal because the system keeps
// the drive is noted, and a command its path cannot carry goes out nowhere and leaves none.
TEST_F(PassThrough, EachCommandSentLeavesOneLineAndARefusalIsNoted) {
  Notes notes;
  ctx.observer = &notes;
  // With a handle kept open, the commands below share one volume, and the test can ask for its
  // name to build the expected lines.
  const Handle handle = OpenKept(ctx, 'E');
  Answer({true, 0, 2, 3, {}});
  (void)PtRefreshArea(ctx, 'E');  // its line is looked at below
  Answer({false, sys::kErrorDriveLocked, 0, 0, {}});
  EXPECT_EQ(PtWriteInfo(ctx, 'E', std::span(buf).first(512)),
            static_cast<int>(sys::kErrorDriveLocked));
  // Of the two system errors tried, only the locked-drive one counts as a refusal. It is recorded
  // in the context in addition to being returned.
  EXPECT_TRUE(ctx.passThrough.changeRefused);
  EXPECT_EQ(ctx.passThrough.refusal.code, sys::kErrorDriveLocked);
  // The flag is reset by hand so that the next check proves an I/O device error leaves it unset.
  ctx.passThrough.changeRefused = false;
  Answer({false, sys::kErrorIoDevice, 0, 0, {}});
  (void)PtRefreshArea(ctx, 'E');  // as above
  EXPECT_FALSE(ctx.passThrough.changeRefused);
  // One byte short of the 512 the command moves, so it is turned down before sending. That is why
  // four commands leave only three lines and three requests.
  EXPECT_EQ(PtWriteInfo(ctx, 'E', std::span(buf).first(511)),
            static_cast<int>(sys::kErrorInvalidParameter));
  ASSERT_EQ(notes.lines.size(), 3u);
  const std::string at = ctx.VolumeName(handle);
  EXPECT_EQ(notes.lines[0], "AREA_REFRESH " + at + ": status 2, sense key 3");
  EXPECT_EQ(notes.lines[1], "WRITE_INFO " + at + ": not carried (error 108)");
  EXPECT_EQ(notes.lines[2], "AREA_REFRESH " + at + ": not carried (error 1117)");
  EXPECT_EQ(platform.ScsiCalls().size(), 3u);
  // The context is a fixture member and outlives the local observer, so the pointer is cleared
  // before notes goes out of scope.
  ctx.observer = nullptr;
}

TEST_F(PassThrough, StatusPollGivesItsReplyBytesEvenOnFailure) {
  Answer({true, 0, 2, 5, {0xA1, 0x07, 0x33}});
  const PollReply failed = PollStatus(ctx);
  EXPECT_FALSE(failed.good);
  // Only the first two reply bytes are kept, and they are kept although the status is 2; the
  // third, 0x33, is dropped.
  EXPECT_EQ(Hex({failed.bytes.begin(), failed.bytes.end()}), "a1 07");
  Answer({false, 31, 0, 0, {}});
  const PollReply lost = PollWait(ctx);
  EXPECT_FALSE(lost.good);
  // When the request is not carried there are no reply bytes, and kNoPollReply stands in their
  // place.
  EXPECT_EQ(lost.bytes, kNoPollReply);
}

TEST_F(PassThrough, OpenAsksForARemovableVolumeAndClosesIt) {
  (void)PtStartStopUnit(ctx, 'G', true, true);  // only the open is looked at
  // The drive type is asked for by root path (G:\), while the open uses the device name. Both
  // follow the letter passed in, not the context's current letter E.
  ASSERT_EQ(platform.driveTypeQueries, std::vector<std::string>{"G:\\"});
  ASSERT_EQ(platform.opens.size(), 1u);
  const test::OpenCall& open = platform.opens[0];
  EXPECT_EQ(open.name, "\\\\.\\G:");
  EXPECT_EQ(open.access, sys::kGenericRead | sys::kGenericWrite);
  EXPECT_EQ(open.share, sys::kShareRead | sys::kShareWrite);
  EXPECT_EQ(open.disposition, sys::kOpenExisting);
  EXPECT_EQ(open.flags, sys::kFlagNoBuffering);
  ASSERT_EQ(platform.calls.size(), 1u);
  // The handle closed has to be the very one the command was sent on.
  EXPECT_EQ(platform.closes, std::vector<Handle>{platform.calls[0].handle});
  // Both flags set give 3 in command byte 4: the start bit (1) plus the load/eject bit (2).
  EXPECT_EQ(platform.traceLines.front(), "Preformat :NT_StartStop drive=G CDB4=3 ");
#ifdef _WIN32
  // The Windows C run-time prints a pointer as sixteen hex digits without 0x.
  EXPECT_EQ(platform.traceLines.back(),
            "close handle: mHandle: ffffffffffffffff, hDev: 0000000000000064\r\n");
#else
  EXPECT_EQ(platform.traceLines.back(),
            "close handle: mHandle: 0xffffffffffffffff, hDev: 0x64\r\n");
#endif
}

TEST_F(PassThrough, OpenRetriesFor201AttemptsAndNeverOpensAFixedDrive) {
  // Three opens fail and the fourth succeeds, with a 10 ms sleep after each failure.
  platform.failOpens = 3;
  EXPECT_EQ(PtTestUnitReady(ctx, std::chrono::seconds{1}), 0);
  EXPECT_EQ(platform.opens.size(), 4u);
  EXPECT_EQ(platform.sleeps, (std::vector<uint32_t>{10, 10, 10}));

  platform = test::RecordingPlatform();
  platform.failOpens = 1000;
  EXPECT_EQ(PtTestUnitReady(ctx, std::chrono::seconds{1}), 1);
  // When every open fails there are 201 attempts but 200 sleeps, as nothing is waited for after
  // the last one: about two seconds in all. No handle was obtained, so nothing is sent or closed.
  EXPECT_EQ(platform.opens.size(), 201u);
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(200, 10));
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_TRUE(platform.closes.empty());

  platform = test::RecordingPlatform();
  // The drive type is checked ahead of the retry loop, so a fixed drive fails at once, without an
  // attempt or a sleep.
  platform.driveTypes['E'] = sys::kDriveFixed;
  EXPECT_EQ(PtTestUnitReady(ctx, std::chrono::seconds{1}), 1);
  EXPECT_TRUE(platform.opens.empty());
  EXPECT_TRUE(platform.sleeps.empty());
}

// MODE_SWITCH gives the open's own error; where no open was tried (a fixed drive) or the
// system cannot tell, there is none to give and it fails with 1, never with 0.
TEST_F(PassThrough, ModeSwitchOnAVolumeThatCannotBeOpened) {
  struct Case {
    const char* what;
    uint32_t driveType;
    uint32_t openError;
    int result;
    size_t opens;
  };
  // A sharing violation is error 32 and is returned as it is. An error of 0 would read as success,
  // so it becomes 1. The fixed drive also gives 1, since its scripted open error is never met.
  const Case cases[] = {
      {"refused open", sys::kDriveRemovable, sys::kErrorSharingViolation, 32, 201},
      {"refused open, error unknown", sys::kDriveRemovable, 0, 1, 201},
      {"fixed drive", sys::kDriveFixed, sys::kErrorSharingViolation, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform = test::RecordingPlatform();
    // More failures than the 201 attempts, so no open in these cases can succeed.
    platform.failOpens = 1000;
    platform.openError = c.openError;
    platform.driveTypes['G'] = c.driveType;
    EXPECT_EQ(PtSwitchMode(ctx, 'G'), c.result);
    EXPECT_EQ(platform.opens.size(), c.opens);
    EXPECT_TRUE(platform.calls.empty());
  }
}

TEST_F(PassThrough, KeptHandleIsSharedAndOnlyCloseKeptClosesIt) {
  const Handle kept = OpenKept(ctx, 'E');
  ASSERT_NE(kept, kInvalidHandle);
  EXPECT_EQ(ctx.passThrough.keptHandle, kept);
  // The open made by OpenKept is cleared away, so the empty lists below prove that no later call
  // opened anything or asked for a drive type.
  platform.opens.clear();
  platform.driveTypeQueries.clear();

  // While a handle is kept, the letter does not choose the volume: this write for F and the PtOpen
  // for Z both use the handle opened on E.
  EXPECT_EQ(PtWriteSectors(ctx, 'F', 0, 1, buf), 0);
  EXPECT_EQ(PtSelectArea(ctx, 'E', 0), 0);
  EXPECT_EQ(PtOpen(ctx, 'Z'), kept);
  // Closing the kept handle this way does nothing, so commands can pair PtOpen with PtClose
  // without caring whether the handle is shared.
  PtClose(ctx, kept);
  EXPECT_TRUE(platform.opens.empty());
  EXPECT_TRUE(platform.driveTypeQueries.empty());
  EXPECT_TRUE(platform.closes.empty());
  ASSERT_EQ(platform.calls.size(), 2u);
  EXPECT_EQ(platform.calls[0].handle, kept);
  EXPECT_EQ(platform.calls[1].handle, kept);

  CloseKept(ctx);
  EXPECT_EQ(platform.closes, std::vector<Handle>{kept});
  EXPECT_EQ(ctx.passThrough.keptHandle, kInvalidHandle);
  // A failed OpenKept leaves no kept handle behind.
  platform.driveTypes['E'] = sys::kDriveFixed;
  EXPECT_EQ(OpenKept(ctx, 'E'), kInvalidHandle);
  EXPECT_EQ(ctx.passThrough.keptHandle, kInvalidHandle);
}

TEST_F(PassThrough, LockTries20TimesHalfASecondApart) {
  platform.failingControls = {sys::kFsctlLockVolume};
  EXPECT_FALSE(Lock(ctx, 5));
  EXPECT_EQ(platform.calls.size(), 20u);
  // Unlike the open loop, the lock also sleeps after its last failed try: 20 tries and 20 sleeps
  // of 500 ms, so giving up takes ten seconds.
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(20, 500));

  platform = test::RecordingPlatform();
  EXPECT_TRUE(Lock(ctx, 5));
  EXPECT_TRUE(Dismount(ctx, 5));
  EXPECT_TRUE(AllowRemoval(ctx, 5));
  EXPECT_TRUE(Eject(ctx, 5));
  EXPECT_TRUE(Unlock(ctx, 5));
  // Each step takes one control call when it succeeds, so index 2 is AllowRemoval, the third step.
  ASSERT_EQ(platform.calls.size(), 5u);
  EXPECT_EQ(platform.calls[2].code, sys::kIoctlStorageMediaRemoval);
  // The single input byte answers whether to prevent removal; 0 allows it.
  EXPECT_EQ(platform.calls[2].block, std::vector<uint8_t>{0});
  EXPECT_EQ(platform.calls[2].inLength, 1u);
  EXPECT_TRUE(platform.sleeps.empty());
  platform.failingControls = {sys::kFsctlUnlockVolume, sys::kIoctlStorageEjectMedia};
  EXPECT_FALSE(Unlock(ctx, 5));
  EXPECT_FALSE(Eject(ctx, 5));
}

TEST_F(PassThrough, ReadInfoFallsBackToTheAlternateLetter) {
  ctx.discovery.alternateLetter = 'F';
  // With E a fixed drive its open fails without an attempt, so the single recorded open must be
  // the alternate letter F.
  platform.driveTypes['E'] = sys::kDriveFixed;
  std::vector<uint8_t> record(528);
  // Marks at 0 and 511 check both ends of the record that is kept, and 512 is the first byte of
  // the reply beyond it.
  record[0] = 0x12;
  record[511] = 0x34;
  record[512] = 0x56;
  Answer({true, 0, 0, 0, record});
  const std::optional<InfoBlock> read = ReadInfoBlock(ctx, nullptr);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(platform.opens.size(), 1u);
  EXPECT_EQ(platform.opens[0].name, "\\\\.\\F:");
  EXPECT_EQ((*read)[0], 0x12);
  EXPECT_EQ((*read)[511], 0x34);  // only the 512-byte record is kept

  // No alternate letter: nothing at once.
  ctx.discovery.alternateLetter = 0;
  platform.opens.clear();
  EXPECT_FALSE(ReadInfoBlock(ctx, nullptr).has_value());
  EXPECT_TRUE(platform.opens.empty());
}

TEST_F(PassThrough, ReadInfoKeepsTheRecordWhateverTheStatus) {
  std::vector<uint8_t> record(528, 0);
  record[5] = 0x77;
  // A check condition with data still yields the record, unlike the sector and capacity reads,
  // which drop their data on a bad status. Only a request that was not carried gives no record.
  Answer({true, 0, 2, 5, record});
  const std::optional<InfoBlock> read = ReadInfoBlock(ctx, "RD");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)[5], 0x77);
  Answer({false, 31, 0, 0, {}});
  EXPECT_FALSE(ReadInfoBlock(ctx, "RD").has_value());

  // The transport's form hands over the same block.
  PassThroughTransport transport;
  Answer({true, 0, 2, 5, record});
  const std::optional<InfoBlock> viaTransport = transport.ReadInfo(ctx, "RD");
  ASSERT_TRUE(viaTransport.has_value());
  EXPECT_EQ((*viaTransport)[5], 0x77);
  Answer({false, 31, 0, 0, {}});
  EXPECT_FALSE(transport.ReadInfo(ctx, "RD").has_value());
}

TEST_F(PassThrough, ReaderDialectReadInfo) {
  ctx.discovery.readerDialect = 1;
  // A named record has no form in the reader dialect, so it yields nothing; the plain request with
  // a null name further down is sent.
  EXPECT_FALSE(ReadInfoBlock(ctx, "INFO").has_value());
  EXPECT_EQ(platform.opens.size(), 1u);  // opened, then closed without sending
  EXPECT_EQ(platform.closes.size(), 1u);
  EXPECT_TRUE(platform.calls.empty());

  EXPECT_TRUE(ReadInfoBlock(ctx, nullptr).has_value());
  ASSERT_EQ(platform.calls.size(), 1u);
  const ScsiCommand reader = ReadInfoReader();
  EXPECT_EQ(Hex(platform.calls[0].Cdb()), Hex({reader.cdb.begin(), reader.cdb.end()}));
  EXPECT_EQ(platform.calls[0].DataLength(), 512u);
  // The reader form moves 512 bytes, so 80 + 512 = 592 come back, against 608 for the named
  // READ_INFO in the other dialect.
  EXPECT_EQ(platform.calls[0].outLength, 592u);

  // Sector transfers take the reader forms too.
  (void)PtReadSectors(ctx, 'E', 3, 1, buf);  // only their command blocks are looked at
  (void)PtWriteSectors(ctx, 'E', 3, 1, buf);
  // Index 0 is the READ_INFO above, so the transfers are 1 and 2. Both start with ff, and the
  // second byte tells the read (03) from the write (05); sector 3 and count 1 follow.
  EXPECT_EQ(Hex(platform.calls[1].Cdb()).substr(0, 26), "ff 03 00 00 00 03 00 00 01");
  EXPECT_EQ(Hex(platform.calls[2].Cdb()).substr(0, 26), "ff 05 00 00 00 03 00 00 01");
}

TEST_F(PassThrough, WritePasswordTracesOnlyTheCallsSuccess) {
  const std::string secret = "S3cretPw";
  std::array<uint8_t, 512> block{};
  // A recognisable text is placed inside the block so that any trace line quoting the block's
  // contents can be found by searching.
  std::copy(secret.begin(), secret.end(), block.begin() + 16);
  EXPECT_EQ(WritePassword(ctx, false, block), 0);
  // The two numbers run opposite ways: the function returns 0 on success, while the trace shows 1
  // for a call that was carried.
  EXPECT_EQ(ctx.TraceText(), "Write_Pass: return status=1");
  Answer({false, 31, 0, 0, {}});
  EXPECT_EQ(WritePassword(ctx, false, block), 1);
  EXPECT_EQ(ctx.TraceText(), "Write_Pass: return status=0");
  // The loop covers the lines of both the successful and the failed call, including those from
  // opening and closing. It searches for the first six characters only, so a shortened copy of the
  // text is caught as well.
  for (const std::string& line : platform.traceLines) {
    EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace llf
