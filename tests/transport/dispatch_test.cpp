/*
 * Drives the dispatch layer in pass-through mode against a recording platform whose replies are
 * scripted through `drive`, then checks the returned code as well as the requests, opens and
 * sleeps that resulted. The fixture picks pass-through, letter E and dialect 0, and tests change
 * those context fields before a call to reach other branches. Recorded entries pile up across
 * calls, so a second scenario that needs fresh counts assigns a new platform in place, which the
 * context keeps referring to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "recording_platform.h"
#include "transport/dispatch/dispatch.h"

namespace llf {
namespace {

using test::ControlCall;
using test::DriveReply;
using test::Hex;

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    ctx.transportChoice.mode = kModePassThrough;
    ctx.discovery.currentLetter = 'E';
    ctx.discovery.readerDialect = 0;
  }
  test::RecordingPlatform platform;
  // Must stay declared after platform, because the context is built from it and members are
  // constructed in declaration order.
  Context ctx{platform};
  // 72 sectors (36864 bytes), enough for the largest transfer here. It starts zeroed, which later
  // shows where a read stopped.
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t{72} * 512);
};

TEST_F(Dispatch, WriteInfoRetriesFiveTimes50MsApart) {
  // Status 2 with sense key 5 comes back as -5. One first attempt plus five retries makes 6
  // requests and 5 sleeps.
  platform.drive = [](const ControlCall&) { return DriveReply{true, 0, 2, 5, {}}; };
  EXPECT_EQ(WriteInfo(ctx, 'E', std::span(buf).first(512)).Code(), -5);
  EXPECT_EQ(platform.ScsiCalls().size(), 6u);
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(5, 50));

  // Stops at the first success.
  platform = test::RecordingPlatform();
  int sent = 0;
  platform.drive = [&sent](const ControlCall&) {
    // The first two requests are not carried and the third succeeds, so there are two sleeps and
    // none after the success.
    return ++sent < 3 ? DriveReply{false, 31, 0, 0, {}} : DriveReply{};
  };
  EXPECT_EQ(WriteInfo(ctx, 'E', std::span(buf).first(512)).Code(), 0);
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(2, 50));
}

TEST_F(Dispatch, ReadFlashIdIsNotSentToTheCardReader) {
  ctx.discovery.readerDialect = 1;
  EXPECT_EQ(ReadFlashId(ctx, 'E', std::span(buf).first(512)).Code(), 1);
  EXPECT_TRUE(platform.opens.empty());
  ctx.discovery.readerDialect = 0;
  platform.drive = [](const ControlCall&) { return DriveReply{true, 0, 0, 0, {0xEC, 0xD3}}; };
  EXPECT_EQ(ReadFlashId(ctx, 'E', std::span(buf).first(512)).Code(), 0);
  EXPECT_EQ(Hex({buf.begin(), buf.begin() + 2}), "ec d3");
}

TEST_F(Dispatch, WithoutABackEndNothingIsSent) {
  struct Row {
    int mode;
    bool driverCdbMode;
    int fields;  // WriteInfoFields' result
  };
  // The modes differ only in what WriteInfoFields returns: with mode 1, driverCdbMode turns -111
  // into 1. The other calls fail alike in each row.
  for (const Row& row : std::vector<Row>{{0, false, -111},
                                         {1, false, -111},
                                         {1, true, 1},
                                         {2, false, 1},
                                         {7, false, -111}}) {
    SCOPED_TRACE(row.mode);
    ctx.transportChoice.mode = row.mode;
    ctx.discovery.driverCdbMode = row.driverCdbMode;
    EXPECT_EQ(WriteInfoFields(ctx, 'E', 1, 2, std::span(buf).first(512)).Code(), row.fields);
    EXPECT_FALSE(ReadInfo(ctx, nullptr).has_value());
    EXPECT_EQ(TransferSectors(ctx, 'E', 0, 0, 1, buf.data(), Direction::Out).Code(), 1);
    EXPECT_EQ(ReadPage(ctx, 'E', 0, 0, 0, 0, true, std::span(buf).first(528)).Code(), 1);
    EXPECT_EQ(WaitCapacity(ctx, 'E'), 0u);
  }
  EXPECT_TRUE(platform.opens.empty());
  EXPECT_TRUE(platform.calls.empty());
}

TEST_F(Dispatch, TransferSectorsGoesToTheLetterGiven) {
  platform.drive = [](const ControlCall& call) {
    return DriveReply{true, 0, 0, 0, std::vector<uint8_t>(call.DataLength(), 0x3C)};
  };
  DispatchSectorWriter writer(ctx);
  EXPECT_EQ(writer.WriteSectors('G', 0, 0x8064, 72, buf.data()), 0);
  EXPECT_EQ(TransferSectors(ctx, 'G', 0, 16, 2, buf.data(), Direction::In).Code(), 0);
  ASSERT_EQ(platform.calls.size(), 2u);
  EXPECT_EQ(platform.opens[0].name, "\\\\.\\G:");
  // Sector 0x8064 is sent high byte first, and 72 sectors appear as 0x48. Nine bytes in hex with
  // spaces take 26 characters, hence the substr.
  EXPECT_EQ(Hex(platform.calls[0].Cdb()).substr(0, 26), "2a 00 00 00 80 64 00 00 48");
  EXPECT_EQ(platform.calls[0].direct.size(), 72u * 512);
  EXPECT_EQ(Hex(platform.calls[1].Cdb()).substr(0, 26), "28 00 00 00 00 10 00 00 02");
  // Two sectors fill bytes 0 to 1023, so the zero at 1024 shows that the read stopped at its
  // length.
  EXPECT_EQ(buf[1023], 0x3C);
  EXPECT_EQ(buf[1024], 0x00);

  platform.drive = [](const ControlCall&) { return DriveReply{true, 0, 2, 3, {}}; };
  EXPECT_EQ(writer.WriteSectors('G', 0, 0, 1, buf.data()), 2);  // the status byte
}

TEST_F(Dispatch, WaitCapacityClearsSenseAfterEveryReadCapacity) {
  int rounds = 0;
  platform.drive = [&rounds](const ControlCall& call) {
    DriveReply reply;
    // The && counts only READ CAPACITY, not the sense requests between. Rounds 1 and 2 return no
    // data and count as zero; round 3 ends the wait with 0x000F423F, or 999999.
    if (call.Op() == 0x25 && ++rounds == 3) reply.data = {0x00, 0x0F, 0x42, 0x3F};
    return reply;
  };
  EXPECT_EQ(WaitCapacity(ctx, 'F'), 0x000F423Fu);
  std::vector<uint8_t> ops;
  for (const ControlCall& c : platform.calls) ops.push_back(c.Op());
  EXPECT_EQ(Hex(ops), "25 03 25 03 25 03");
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(3, 100));
  EXPECT_EQ(platform.opens.back().name, "\\\\.\\F:");
}

TEST_F(Dispatch, WaitCapacityGivesUpAfter150RoundsOfZero) {
  // A drive answering a last LBA of 0 is not ready yet; so is one that fails.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    platform = test::RecordingPlatform();
    platform.drive = [fails](const ControlCall& call) {
      DriveReply reply;
      if (call.Op() == 0x25) {
        reply.status = fails ? 2 : 0;
        reply.data.assign(8, 0);
      }
      return reply;
    };
    EXPECT_EQ(WaitCapacity(ctx, 'E'), 0u);
    // Each of the 150 rounds sends READ CAPACITY and REQUEST SENSE, giving 300 calls, and sleeps
    // 100 ms once.
    EXPECT_EQ(platform.calls.size(), 300u);
    EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(150, 100));
  }
}

}  // namespace
}  // namespace llf
