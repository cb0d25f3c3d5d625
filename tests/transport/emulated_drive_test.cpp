// The back end against the emulated drive: what the drive receives, as its command log shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "transport/dispatch/dispatch.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

class EmulatedDrive : public ::testing::Test {
 protected:
  // Has to run before a test touches platform or ctx, since both are null until then. The JSON
  // describes the drives, and the context is set to pass-through on letter E in dialect 0.
  void Start(const std::string& json) {
    std::string error;
    platform = MakeEmulatedPlatform(json, dir.path(), ui, {}, error);
    ASSERT_TRUE(platform) << error;
    ctx = std::make_unique<Context>(*platform);
    ctx->transportChoice.mode = kModePassThrough;
    ctx->discovery.currentLetter = 'E';
    ctx->discovery.readerDialect = 0;
  }
  // The log lines from their "command" field on (time and addressing left out).
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const std::string& line : platform->LogLines()) {
      // Cutting each line at its command field leaves text that is the same on every run. Lines
      // without that field are skipped, so the result holds commands only.
      const size_t at = line.find("\"command\"");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  // The order matters on teardown: members are destroyed in reverse, so the context goes before
  // the platform it refers to, and the platform before the directory and UI it was given.
  test::TempDir dir;
  test::FakeUi ui;
  std::unique_ptr<EmulatedPlatform> platform;
  std::unique_ptr<Context> ctx;
};

TEST_F(EmulatedDrive, SectorsRoundTripInTheirBlockForms) {
  Start(R"({"drives": [{"letter": "E", "capacity": 1000}]})");
  // The 0xEE fill differs from the written pattern (7, 38, 69 and so on), so a read that delivers
  // nothing cannot pass the comparison.
  std::vector<uint8_t> out(size_t{64} * 512), in(size_t{64} * 512, 0xEE);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  ASSERT_EQ(TransferSectors(*ctx, 'E', 0, 10, 64, out.data(), Direction::Out).Code(), 0);
  ASSERT_EQ(TransferSectors(*ctx, 'E', 0, 10, 64, in.data(), Direction::In).Code(), 0);
  EXPECT_EQ(in, out);

  // Sector 10 shows as 0a and 64 sectors as 40 in the command bytes; the length is 64 * 512 =
  // 32768.
  EXPECT_EQ(
      Commands(),
      (std::vector<std::string>{
          R"("command": "WRITE_SECTORS", "cdb": "2a 00 00 00 00 0a 00 00 40 00 00 00", "cdb_length": 12, "dir": "out", "length": 32768, "timeout_s": 2, "status": 0})",
          R"("command": "READ_SECTORS", "cdb": "28 00 00 00 00 0a 00 00 40 00 00 00", "cdb_length": 12, "dir": "in", "length": 32768, "timeout_s": 2, "status": 0})"}));
  const std::vector<ControlCallRecord> calls = platform->ControlCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, sys::kIoctlScsiPassThroughDirect);
  // The write uses the direct form, whose data stays in the caller's buffer, so only the 80-byte
  // block passes each way. The read is staged: 44 header bytes go in, and 80 + 32768 = 32848 come
  // back.
  EXPECT_EQ(calls[0].inLength, 80u);
  EXPECT_EQ(calls[0].outLength, 80u);
  EXPECT_EQ(calls[1].code, sys::kIoctlScsiPassThrough);
  EXPECT_EQ(calls[1].inLength, 44u);
  EXPECT_EQ(calls[1].outLength, 32848u);
  EXPECT_EQ(platform->OpenHandleCount(), 0u);
}

TEST_F(EmulatedDrive, WaitCapacityReadsTheLastSectorAndClearsSense) {
  Start(R"({"drives": [{"letter": "E", "capacity": 1000}]})");
  // A capacity of 1000 sectors makes 999 the last address. It is not zero, so one round is enough,
  // yet that round still clears sense and sleeps once.
  EXPECT_EQ(WaitCapacity(*ctx, 'E'), 999u);
  EXPECT_EQ(
      Commands(),
      (std::vector<std::string>{
          R"("command": "READ_CAPACITY_10", "cdb": "25 00 00 00 00 00 00 00 00 00 00 00", "cdb_length": 12, "dir": "in", "length": 8, "timeout_s": 2, "status": 0})",
          R"("command": "REQUEST_SENSE", "cdb": "03 00 00 00 12 00 00 00 00 00 00 00", "cdb_length": 12, "dir": "in", "length": 18, "timeout_s": 2, "status": 0})"}));
  EXPECT_EQ(platform->Sleeps(), std::vector<uint32_t>{100});
}

TEST_F(EmulatedDrive, InjectedFailuresReachTheCallerInItsScale) {
  // Each rule hits the first command of its kind, so a repeat of the same command succeeds.
  Start(R"({"drives": [{"letter": "E", "capacity": 1000, "fail": [
      {"command": "READ_SECTORS", "nth": 1, "status": 2, "sense_key": 3},
      {"command": "WRITE_SECTORS", "nth": 1, "not_carried": true},
      {"command": "START_STOP_UNIT", "nth": 1, "status": 2, "sense_key": 2}]}]})");
  std::vector<uint8_t> buf(512, 0xEE);
  // A check condition on the read and a write that is not carried both reach the caller as 1, and
  // the failed read leaves the 0xEE fill alone.
  EXPECT_EQ(TransferSectors(*ctx, 'E', 0, 0, 1, buf.data(), Direction::In).Code(), 1);
  EXPECT_EQ(buf, std::vector<uint8_t>(512, 0xEE));
  std::array<uint8_t, 18> sense{};
  EXPECT_EQ(PtRequestSense(*ctx, 'E', sense), 0);
  // The low four bits of sense byte 2 hold the sense key, here the 3 injected with the failed
  // read.
  EXPECT_EQ(sense[2] & 0x0F, 3);  // the drive reports why the read failed
  EXPECT_EQ(TransferSectors(*ctx, 'E', 0, 0, 1, buf.data(), Direction::Out).Code(), 1);
  // START STOP UNIT negates the status, so 2 becomes -2. The second call is past the injected
  // failure and returns 0.
  EXPECT_EQ(PtStartStopUnit(*ctx, 'E', true, true), -2);
  EXPECT_EQ(PtStartStopUnit(*ctx, 'E', true, true), 0);
}

TEST_F(EmulatedDrive, ReadInfoReturnsTheRecordInBothDialects) {
  Start(R"({"drives": [{"letter": "E", "controller": "0x2153"},
                       {"letter": "G", "identity": "reader"}]})");
  const std::optional<InfoBlock> record = ReadInfo(*ctx, nullptr);
  ASSERT_TRUE(record.has_value());
  // The controller number 0x2153 sits in the record high byte first, at 382 and 383.
  EXPECT_EQ((*record)[382], 0x21);
  EXPECT_EQ((*record)[383], 0x53);

  ctx->discovery.currentLetter = 'G';
  ctx->discovery.readerDialect = 1;
  const std::optional<InfoBlock> reader = ReadInfo(*ctx, nullptr);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)[16], 3);  // a valid record: serial string index 3
  // The reader dialect takes no record name, so this call sends nothing: the log still ends with
  // the previous READ_INFO and holds two commands, one for each drive.
  EXPECT_FALSE(ReadInfo(*ctx, "RD").has_value());
  EXPECT_EQ(
      Commands().back(),
      R"("command": "READ_INFO", "cdb": "ff 03 04 52 47 30 00 00 01 00 00 00", "cdb_length": 12, "dir": "in", "length": 512, "timeout_s": 2, "status": 0})");
  EXPECT_EQ(Commands().size(), 2u);
}

}  // namespace
}  // namespace llf
