// Discovery and commands on the ASPI layer (Windows ME) and the private driver (Windows 98)
// of the emulated machine: what the scans accept, how the commands are packed, and that a
// layer which completes late or never neither hangs the program nor frees what it still
// holds.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "discovery/probe_device.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/windows/aspi_block.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "transport/aspi/aspi_transport.h"
#include "transport/dispatch/dispatch.h"
#include "transport/driver/driver_transport.h"

namespace llf {
namespace {

using nlohmann::json;

json Drive(const std::string& letter, const std::string& serial) {
  return {{"letter", letter},
          {"controller", "0x2153"},
          {"layout", 3},
          {"serial", serial},
          {"firmware", {{"stamp", true}, {"major", 1}, {"minor", 6}, {"kind", 9}}},
          {"capacity", 100000}};
}

class Legacy : public ::testing::Test {
 protected:
  void Start(json world) {
    ctx.reset();  // the context goes before the machine it runs on
    std::string error;
    platform = MakeEmulatedPlatform(world.dump(), dir.path(), ui, {}, error);
    ASSERT_TRUE(platform) << error;
    ctx = std::make_unique<Context>(*platform);
  }
  // The drives come as a list: a braced list of one json value would be that value itself
  // under some compilers, not an array holding it.
  static json Me(std::vector<json> drives, json top = json::object()) {
    json w = {{"os", "me"}, {"aspi", true}, {"drives", json(std::move(drives))}};
    w.merge_patch(top);
    return w;
  }
  static json Win98(std::vector<json> drives, json top = json::object()) {
    json w = {{"os", "98"}, {"driver", "first"}, {"drives", json(std::move(drives))}};
    w.merge_patch(top);
    return w;
  }
  std::vector<json> Log(const std::string& command) const {
    std::vector<json> out;
    for (const std::string& line : platform->LogLines()) {
      json j = json::parse(line);
      if (j.value("command", "") == command) out.push_back(j);
    }
    return out;
  }
  test::TempDir dir;
  test::FakeUi ui;
  std::unique_ptr<EmulatedPlatform> platform;
  std::unique_ptr<Context> ctx;
};

TEST_F(Legacy, AspiScanTakesOnlyTheMakersIdentityAndVolumesZeroAndOne) {
  json reader = Drive("F", "RR0000000002");
  reader["identity"] = "reader";
  json ffap = Drive("G", "FF0000000003");
  ffap["identity"] = "FFAP1234";
  json third = Drive("H", "TT0000000004");
  third["record"] = {{"385", 2}};  // a volume marker only pass-through reads as secondary
  json second = Drive("I", "SS0000000005");
  second["secondary_letter"] = "J";
  second["secondary_ha"] = 1;
  ASSERT_NO_FATAL_FAILURE(
      Start(Me({Drive("E", "AB0123456789"), reader, ffap, third, second}, {{"aspi_adapters", 2}})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  ASSERT_EQ(ctx->discovery.deviceCount, 2u);
  EXPECT_EQ(ctx->discovery.deviceTable[0].primaryTargetId, 0);
  const DeviceEntry& two = ctx->discovery.deviceTable[1];
  EXPECT_EQ(two.primaryHaId, 0);
  EXPECT_EQ(two.primaryTargetId, 4);
  EXPECT_EQ(two.secondaryHaId, 1);
  EXPECT_EQ(two.secondaryTargetId, 4);
  // Every adapter and target 0-7 was asked; only signed targets were read.
  EXPECT_EQ(Log("INQUIRY").size(), 6u);
  EXPECT_EQ(Log("READ_INFO").size(), 4u);
  for (const json& l : Log("INQUIRY")) {
    EXPECT_EQ(l["path"], "aspi");
    EXPECT_EQ(l["cdb"], "12 00 00 00 2c 00");
    EXPECT_EQ(l["flags"], "0x09");
    EXPECT_EQ(l["completion"], "post");
  }
}

TEST_F(Legacy, AspiLayerThatReportsNoAdapterOrABadStatusGivesNoDrive) {
  for (const json& top : {json{{"aspi_adapters", 0}}, json{{"aspi_status", 4}}}) {
    SCOPED_TRACE(top.dump());
    ASSERT_NO_FATAL_FAILURE(Start(Me({Drive("E", "AB0123456789")}, top)));
    EXPECT_EQ(ProbeDevice(*ctx), kProbeNotFound);
    EXPECT_TRUE(platform->LogLines().empty());
  }
}

TEST_F(Legacy, AspiTransfersCarryTheCountIn8BitsAndTheFullRequestBlock) {
  ASSERT_NO_FATAL_FAILURE(Start(Me({Drive("E", "AB0123456789")})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  std::vector<uint8_t> buf(size_t{300} * 512, 0x5A);
  EXPECT_EQ(TransferSectors(*ctx, 0, 0, 16, 300, buf.data(), Direction::Out).Code(), 0);
  EXPECT_EQ(TransferSectors(*ctx, 0, 0, 16, 64, buf.data(), Direction::In).Code(), 0);
  const auto writes = Log("WRITE_SECTORS");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["cdb"], "2a 00 00 00 00 10 00 00 2c 00 00 00");
  EXPECT_EQ(writes[0]["length"], 44 * 512);
  EXPECT_EQ(writes[0]["flags"], "0x11");
  EXPECT_EQ(Log("READ_SECTORS")[0]["length"], 64 * 512);
  // READ_FLASH_ID waits on an event and closes it afterwards.
  std::array<uint8_t, 512> id{};
  EXPECT_EQ(ReadFlashId(*ctx, 0, id).Code(), 0);
  EXPECT_EQ(id[0], 0xEC);
  EXPECT_EQ(Log("READ_FLASH_ID")[0]["flags"], "0x48");
  EXPECT_EQ(Log("READ_FLASH_ID")[0]["completion"], "event");
  EXPECT_EQ(platform->OpenEventCount(), 0u);
}

TEST_F(Legacy, AspiRefusalAndErrorStatusFailAtOnceOrOnCompletion) {
  json d = Drive("E", "AB0123456789");
  d["fail"] = {{{"command", "READ_CAPACITY_10"}, {"nth", 1}, {"not_carried", true}},
               {{"command", "READ_CAPACITY_10"}, {"nth", 2}, {"status", 8}}};
  ASSERT_NO_FATAL_FAILURE(Start(Me({d})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  Transport& t = *ctx->transportChoice.transport;
  const auto before = platform->Sleeps().size();
  EXPECT_EQ(t.ReadLastLba(*ctx, ctx->discovery.deviceTable[0]).result.Code(), 1);
  EXPECT_EQ(platform->Sleeps().size(), before);  // refused: no waiting
  EXPECT_EQ(t.ReadLastLba(*ctx, ctx->discovery.deviceTable[0]).result.Code(), 1);
  const LastLbaReply read = t.ReadLastLba(*ctx, ctx->discovery.deviceTable[0]);
  EXPECT_EQ(read.result.Code(), 0);
  EXPECT_EQ(read.lastLba, 99999u);
}

// A request whose wait ran out stays the layer's: when the layer completes it later, the
// block, its buffer and its event are still there (AddressSanitizer watches the writes), and
// its completion changes nothing the program holds.
TEST_F(Legacy, LateCompletionsFindTheirRequestsAlive) {
  json d = Drive("E", "AB0123456789");
  d["fail"] = {{{"command", "READ_FLASH_ID"}, {"late_ms", 50000}},
               {{"command", "READ_INFO"}, {"nth", 2}, {"late_ms", 45000}}};
  ASSERT_NO_FATAL_FAILURE(Start(Me({d})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  std::array<uint8_t, 512> id{};
  const uint64_t t0 = platform->clock().NowMs();
  EXPECT_EQ(ReadFlashId(*ctx, 0, id).Code(), 1);  // its event wait ends after 20 s
  EXPECT_EQ(platform->clock().NowMs() - t0, 20000u);
  EXPECT_EQ(platform->OpenEventCount(), 1u);  // the layer still holds the event
  // Its poll gives up after 30 s: no record, and the one that arrives late goes nowhere.
  EXPECT_FALSE(ReadInfo(*ctx, nullptr).has_value());
  EXPECT_EQ(platform->AspiPending(), 2u);
  platform->Sleep(std::chrono::seconds{60});
  EXPECT_EQ(platform->AspiPending(), 0u);
  EXPECT_EQ(platform->OpenEventCount(), 0u);
}

TEST_F(Legacy, AspiRequestThatNeverCompletesEndsItsWait) {
  json d = Drive("E", "AB0123456789");
  d["fail"] = {{{"command", "INQUIRY"}, {"no_answer", true}}};
  ASSERT_NO_FATAL_FAILURE(Start(Me({d})));
  EXPECT_EQ(ProbeDevice(*ctx), kProbeNotFound);  // the only target never answered
  EXPECT_EQ(platform->clock().NowMs(), uint64_t(kAspiCommandBound.count()));
  EXPECT_EQ(platform->AspiPending(), 1u);
  EXPECT_EQ(ProbeDevice(*ctx), kProbeFound);  // the next INQUIRY is answered
}

// A layer that answers every request at once, with SS_COMP and a filled buffer, and never
// takes one as pending: no post routine ever runs, so nothing came back from the drive.
class AtOnceLayer : public test::FakePlatform {
 public:
  uint32_t SendASPI32Command(ModuleHandle, std::shared_ptr<AspiRequest> r) override {
    std::fill(r->data.begin(), r->data.end(), uint8_t{0x5A});
    r->block[aspi::kStatus] = aspi::kComplete;
    return aspi::kComplete;
  }
  uintptr_t CreateEventObject(bool, bool) override { return 0x10; }
};

TEST(AspiAtOnce, ARequestNotTakenAsPendingFailsAndCopiesNothingBack) {
  AtOnceLayer platform;
  Context ctx(platform);
  AspiTransport aspi;
  std::array<uint8_t, 44> inquiry{};
  EXPECT_EQ(aspi.Inquiry(ctx, 0, 0, inquiry), 1);
  EXPECT_EQ(inquiry, (std::array<uint8_t, 44>{}));
  EXPECT_FALSE(aspi.ReadInfo(ctx, std::nullopt).has_value());
  std::array<uint8_t, 512> id{};
  EXPECT_EQ(aspi.ReadFlashId(ctx, 0, id).Code(), 1);  // the event form too
  EXPECT_EQ(id[0], 0);
}

TEST_F(Legacy, DriverOpensItsFirstNameElseItsSecondAndCountsItsUnits) {
  json shared = Drive("F", "SH0000000002");
  shared["secondary_letter"] = "G";
  shared["secondary_unit"] = 2;
  shared["record"] = {{"204", 2}};
  ASSERT_NO_FATAL_FAILURE(
      Start(Win98({Drive("E", "AB0123456789"), shared}, {{"driver", "second"}})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  const auto opens = platform->OpenCalls();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].deviceName, "\\\\.\\KX20DISK");
  EXPECT_EQ(opens[0].handle, kInvalidHandle);
  EXPECT_EQ(opens[1].deviceName, "\\\\.\\KXDKPDRV");
  EXPECT_EQ(opens[1].share, 0u);
  EXPECT_EQ(opens[1].flags, 0x04000000u);
  // Units 1 and 2 are the two volumes of one drive: two entries, no grouping.
  ASSERT_EQ(ctx->discovery.deviceCount, 3u);
  EXPECT_EQ(ctx->discovery.deviceTable[1].driverUnit, 1u);
  EXPECT_EQ(ctx->discovery.deviceTable[1].driverMultiUnit, 1u);
  EXPECT_EQ(ctx->discovery.deviceTable[2].driverUnit, 2u);
  EXPECT_TRUE(ctx->discovery.driverCdbMode);
  EXPECT_EQ(ProbeDevice(*ctx), kProbeFound);
  EXPECT_EQ(platform->OpenCalls().size(), 2u);  // the handle stays open across probes
}

// A signed unit whose record cannot be read is passed over: it is not entered with the
// record the unit before it gave.
TEST_F(Legacy, DriverUnitWhoseRecordCannotBeReadIsPassedOver) {
  json unread = Drive("F", "CD0123456789");
  unread["fail"] = {{{"command", "READ_INFO"}, {"not_carried", true}}};
  ASSERT_NO_FATAL_FAILURE(Start(Win98({Drive("E", "AB0123456789"), unread})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  ASSERT_EQ(Log("READ_INFO").size(), 2u);
  EXPECT_EQ(Log("READ_INFO")[1]["fault"], "not_carried");
  ASSERT_EQ(ctx->discovery.deviceCount, 1u);
  EXPECT_EQ(ctx->discovery.deviceTable[0].driverUnit, 0u);
}

TEST_F(Legacy, DriverThatAnswersOnlyTheOlderCountYieldsNoDrive) {
  ASSERT_NO_FATAL_FAILURE(
      Start(Win98({Drive("E", "AB0123456789")}, {{"driver_interface", "old"}})));
  EXPECT_EQ(ProbeDevice(*ctx), kProbeNotFound);
  EXPECT_FALSE(ctx->discovery.driverCdbMode);
  const auto counts = Log("UNIT_COUNT");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0]["code"], "0x42");
  EXPECT_EQ(counts[0]["ok"], false);
  EXPECT_EQ(counts[1]["code"], "0x41");
  EXPECT_EQ(counts[1]["count"], 1);
  EXPECT_TRUE(Log("INQUIRY").empty());
  // Nothing can be sent through it either.
  std::array<uint8_t, 512> block{};
  EXPECT_EQ(WriteInfoFields(*ctx, 0, 1, 2, block).Status(), CommandStatus::kNotCarriable);
  ASSERT_NO_FATAL_FAILURE(Start(Win98({Drive("E", "AB0123456789")}, {{"driver", "none"}})));
  EXPECT_EQ(ProbeDevice(*ctx), kProbeNotFound);
}

TEST_F(Legacy, DriverCarriesA16BitCountAndRetriesAFailedWriteAfterRequestSense) {
  json d = Drive("E", "AB0123456789");
  d["fail"] = {{{"command", "WRITE_SECTORS"}, {"status", 2}, {"sense_key", 3}},
               {{"command", "WRITE_SECTORS"}, {"nth", 3}, {"status", 2}, {"sense_key", 3}},
               {{"command", "REQUEST_SENSE"}, {"nth", 2}, {"not_carried", true}}};
  ASSERT_NO_FATAL_FAILURE(Start(Win98({d})));
  ASSERT_EQ(ProbeDevice(*ctx), kProbeFound);
  std::vector<uint8_t> buf(size_t{300} * 512, 0x5A);
  EXPECT_EQ(TransferSectors(*ctx, 0, 0, 16, 300, buf.data(), Direction::Out).Code(), 0);  // retried
  EXPECT_EQ(TransferSectors(*ctx, 0, 0, 16, 1, buf.data(), Direction::Out).Code(),
            1);  // sense failed
  const auto writes = Log("WRITE_SECTORS");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0]["cdb"], "2a 00 00 00 00 10 00 01 2c 00 00 00 00 00 00 00");
  EXPECT_EQ(writes[0]["length"], 153600);
  EXPECT_EQ(writes[0]["code"], "0x42");
  EXPECT_EQ(writes[0]["function"], 3);
  EXPECT_EQ(writes[0]["unit"], 0);
  EXPECT_EQ(writes[1]["status"], 0);
  EXPECT_EQ(Log("REQUEST_SENSE").size(), 2u);
  // READ_INFO in the driver form: no 80h in byte 8.
  EXPECT_EQ(Log("READ_INFO")[0]["cdb"], "06 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

}  // namespace
}  // namespace llf
