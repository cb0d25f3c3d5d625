// The Windows layer's two legacy paths as the system sees them: the ASPI request blocks (their
// fields, flags and completion tags, the host adapter inquiry, the support word), and the
// private driver's packets (the two count forms, the command packet, the device names).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/windows/aspi_block.h"
#include "platform/windows/driver_packet.h"
#include "platform/windows/system_codes.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

// Keeps every ASPI request, event call, volume open and driver control call it is given, and
// answers as a test sets it to.
class Machine : public test::FakePlatform {
 public:
  uint32_t version = 0x80005A04u;  // Windows ME
  uint32_t support = 0x0101;
  uint32_t sendStatus = aspi::kPending;
  uintptr_t event = 0x44;
  std::vector<ModuleHandle> modules;  // the module each ASPI call named
  std::vector<std::string> calls;
  std::vector<Handle> openHandles = {kInvalidHandle, 9};
  struct Control {
    uint32_t code;
    std::vector<uint8_t> packet;
    uint32_t inLength, outLength;
    const uint8_t* out;
    size_t outSize;
  };
  std::vector<Control> controls;
  std::vector<bool> controlOk = {true};
  // Last, so that requests still held close their events while the record of calls exists.
  std::vector<std::shared_ptr<AspiRequest>> requests;

  TransportOffer OfferedTransport(ProbeForm form) override {
    return WindowsPlatform::OfferedTransport(form);
  }
  uint32_t VersionWord() const override { return version; }
  ModuleHandle LoadModule(std::string_view) override { return 7; }
  bool HasExport(ModuleHandle, std::string_view) override { return true; }
  uint32_t GetASPI32SupportInfo(ModuleHandle module) override {
    modules.push_back(module);
    return support;
  }
  uint32_t SendASPI32Command(ModuleHandle module, std::shared_ptr<AspiRequest> r) override {
    modules.push_back(module);
    calls.push_back("send");
    requests.push_back(r);
    r->block[aspi::kStatus] = static_cast<uint8_t>(sendStatus);
    return sendStatus;
  }
  uintptr_t CreateEventObject(bool manualReset, bool initialState) override {
    calls.push_back("create " + std::to_string(manualReset) + std::to_string(initialState));
    return event;
  }
  void ResetEventObject(uintptr_t e) override { calls.push_back("reset " + std::to_string(e)); }
  bool WaitEventObject(uintptr_t e, uint32_t ms) override {
    calls.push_back("wait " + std::to_string(e) + " " + std::to_string(ms));
    return true;
  }
  void CloseEventObject(uintptr_t e) override { calls.push_back("close " + std::to_string(e)); }

  Handle OpenVolume(const std::string& name, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t flags) override {
    calls.push_back("open " + name);
    EXPECT_EQ(access, sys::kGenericRead | sys::kGenericWrite);
    EXPECT_EQ(share, 0u);
    EXPECT_EQ(disposition, sys::kOpenExisting);
    EXPECT_EQ(flags, sys::kFileFlagDeleteOnClose);
    const Handle h = openHandles.empty() ? kInvalidHandle : openHandles.front();
    if (!openHandles.empty()) openHandles.erase(openHandles.begin());
    return h;
  }
  void CloseVolume(Handle h) override { calls.push_back("close handle " + std::to_string(h)); }
  ControlResult DeviceControl(Handle, uint32_t code, std::span<uint8_t> block, uint32_t in,
                              uint32_t out, std::span<uint8_t> direct) override {
    controls.push_back({code, {block.begin(), block.end()}, in, out, direct.data(), direct.size()});
    const bool ok = controlOk.empty() ? true : controlOk.front();
    if (!controlOk.empty()) controlOk.erase(controlOk.begin());
    if (ok && !direct.empty()) direct[0] = 3;
    return {ok, ok ? 0u : 1u, 0};
  }
};

ScsiCommand Command(Direction direction, uint32_t length) {
  ScsiCommand cmd;
  cmd.name = "TEST";
  for (size_t i = 0; i < cmd.cdb.size(); ++i) cmd.cdb[i] = static_cast<uint8_t>(0xC0 + i);
  cmd.cdbLength = 10;
  cmd.direction = direction;
  cmd.dataLength = length;
  return cmd;
}

TEST(AdapterPath, TheBlockHoldsTheCommandWithItsFlagsAndCompletionTag) {
  struct Row {
    Direction told;
    Completion completion;
    uint32_t length;
    uint8_t flags;
    uint32_t tag;
  };
  const Row rows[] = {
      {Direction::In, Completion::kPosted, 8, 0x09, aspi::kPostTag},
      {Direction::Out, Completion::kPosted, 512, 0x11, aspi::kPostTag},
      {Direction::In, Completion::kPosted, 0, 0x09, aspi::kPostTag},  // START STOP UNIT
      {Direction::In, Completion::kEvent, 512, 0x48, aspi::kEventTag},
      {Direction::Out, Completion::kEvent, 512, 0x50, aspi::kEventTag},
      {Direction::None, Completion::kEvent, 0, 0x40, aspi::kEventTag},  // AREA_REFRESH
      {Direction::In, Completion::kEvent, 0, 0x48, aspi::kEventTag},    // PREFORMAT
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.flags));
    Machine m;
    const std::vector<uint8_t> out = {1, 2, 3};  // shorter than the buffer: the rest stays 0
    const auto r = m.Adapters()->Submit({2, 5}, Command(Direction::None, row.length), row.told,
                                        row.completion, out);
    ASSERT_EQ(m.requests.size(), 1u);
    const auto& b = m.requests[0]->block;
    EXPECT_EQ(b[aspi::kCommand], aspi::kExecScsiCommand);
    EXPECT_EQ(b[aspi::kHaId], 2);
    EXPECT_EQ(b[aspi::kFlags], row.flags);
    EXPECT_EQ(b[aspi::kTarget], 5);
    EXPECT_EQ(b[aspi::kLun], 0);
    EXPECT_EQ(Le32(b, aspi::kBufferLength), row.length);
    EXPECT_EQ(Le32(b, aspi::kBufferPointer), row.length != 0 ? aspi::kBufferTag : 0u);
    EXPECT_EQ(b[aspi::kSenseLength], aspi::kSenseBytes);
    EXPECT_EQ(b[aspi::kCdbLength], 10);
    EXPECT_EQ(b[aspi::kCdb], 0xC0);
    EXPECT_EQ(b[aspi::kCdb + 15], 0xCF);  // all 16 bytes, whatever the length says
    EXPECT_EQ(Le32(b, aspi::kPostRoutine), row.tag);
    EXPECT_EQ(m.requests[0]->post != nullptr, row.completion == Completion::kPosted);
    EXPECT_EQ(m.requests[0]->event, row.completion == Completion::kEvent ? m.event : 0u);
    std::vector<uint8_t> data(row.length, 0);
    for (size_t i = 0; i < data.size() && i < out.size(); ++i) data[i] = out[i];
    EXPECT_EQ(m.requests[0]->data, data);
    EXPECT_EQ(std::vector<uint8_t>(r->Data().begin(), r->Data().end()), data);
  }
}

TEST(AdapterPath, APostedRequestCompletesWhenTheLayerPostsIt) {
  struct Row {
    uint32_t sendStatus;
    Submission submission;
  };
  for (const Row row :
       {Row{aspi::kPending, Submission::kPending}, Row{aspi::kComplete, Submission::kAtOnce},
        Row{aspi::kInvalidHa, Submission::kRefused}}) {
    Machine m;
    m.sendStatus = row.sendStatus;
    const auto r =
        m.Adapters()->Submit({}, Command(Direction::In, 8), Direction::In, Completion::kPosted, {});
    EXPECT_EQ(r->HowTaken(), row.submission);
    EXPECT_FALSE(r->Completed());
  }
  for (const uint8_t status : {aspi::kComplete, aspi::kError}) {
    Machine m;
    const auto r =
        m.Adapters()->Submit({}, Command(Direction::In, 8), Direction::In, Completion::kPosted, {});
    AspiRequest& held = *m.requests[0];
    held.data[0] = 0xAB;
    held.block[aspi::kStatus] = status;
    held.post(held);  // as the layer's thread does
    EXPECT_TRUE(r->Completed());
    EXPECT_EQ(r->Succeeded(), status == aspi::kComplete);
    EXPECT_EQ(r->Data()[0], 0xAB);
  }
}

TEST(AdapterPath, AnEventRequestIsResetSentWaitedForAndClosedWhenLetGo) {
  Machine m;
  auto r =
      m.Adapters()->Submit({}, Command(Direction::In, 512), Direction::In, Completion::kEvent, {});
  EXPECT_EQ(r->HowTaken(), Submission::kPending);
  EXPECT_TRUE(r->WaitCompleted(std::chrono::milliseconds(20'000)));
  m.requests[0]->block[aspi::kStatus] = aspi::kComplete;
  EXPECT_TRUE(r->Succeeded());
  m.requests.clear();  // the layer lets go first; the event lives while the sender holds it
  EXPECT_EQ(m.calls.back(), "wait 68 20000");
  r.reset();
  EXPECT_EQ(m.calls, (std::vector<std::string>{"create 10", "reset 68", "send", "wait 68 20000",
                                               "close 68"}));

  // Without an event nothing is sent.
  Machine none;
  none.event = 0;
  const auto unsent = none.Adapters()->Submit({}, Command(Direction::In, 512), Direction::In,
                                              Completion::kEvent, {});
  EXPECT_EQ(unsent->HowTaken(), Submission::kNoSignal);
  EXPECT_TRUE(none.requests.empty());
}

TEST(AdapterPath, TheDeviceProbesModuleServesAndOnlyACompleteStatusCounts) {
  struct Row {
    uint32_t support;
    uint32_t adapters;
  };
  for (const Row row : {Row{0x0102, 2}, Row{0x0402, 0}, Row{0x0100, 0}}) {
    Machine m;
    m.support = row.support;
    EXPECT_EQ(m.Adapters()->AdapterCount(), row.adapters);
  }
  // Only the module each call names matters here, not what the calls answer.
  Machine m;
  (void)m.Adapters()->AdapterCount();
  EXPECT_EQ(m.OfferedTransport(ProbeForm::Startup), TransportOffer::kAdapters);
  (void)m.Adapters()->AdapterCount();
  EXPECT_EQ(m.OfferedTransport(ProbeForm::DeviceProbe), TransportOffer::kAdapters);
  (void)m.Adapters()->AdapterCount();
  (void)m.Adapters()->AdapterInquiry(0);
  // The start-up form keeps no module; the device probe's is the one the layer is asked with.
  EXPECT_EQ(m.modules, (std::vector<ModuleHandle>{0, 0, 7, 7}));
}

TEST(AdapterPath, TheAdapterInquiryMustCompleteAtOnceAndInFull) {
  struct Row {
    uint32_t sendStatus;
    bool answered;
  };
  for (const Row row :
       {Row{aspi::kComplete, true}, Row{aspi::kPending, false}, Row{aspi::kInvalidHa, false}}) {
    Machine m;
    m.sendStatus = row.sendStatus;
    EXPECT_EQ(m.Adapters()->AdapterInquiry(3), row.answered);
    const auto& b = m.requests.at(0)->block;
    EXPECT_EQ(b[aspi::kCommand], aspi::kHaInquiry);
    EXPECT_EQ(b[aspi::kHaId], 3);
    EXPECT_EQ(b[aspi::kFlags], 0x48);
    EXPECT_TRUE(m.requests[0]->data.empty());
    EXPECT_EQ(m.requests[0]->event, 0u);
  }
}

TEST(DriverPath, OpensTheFirstNameThatOpensAndClosesItWhenLetGo) {
  Machine m;
  auto driver = m.Units()->OpenDriver();
  ASSERT_NE(driver, nullptr);
  driver.reset();
  EXPECT_EQ(m.calls,
            (std::vector<std::string>{"open " + std::string(drv::kFirstName),
                                      "open " + std::string(drv::kSecondName), "close handle 9"}));
  Machine none;
  none.openHandles.clear();
  EXPECT_EQ(none.Units()->OpenDriver(), nullptr);
  EXPECT_EQ(none.calls.size(), 2u);
}

TEST(DriverPath, CountsInTheNewerFormElseTheOlder) {
  Machine m;
  auto driver = m.Units()->OpenDriver();
  const UnitCount newer = driver->CountUnits();
  EXPECT_EQ(newer.units, 3u);
  EXPECT_TRUE(newer.takesCommands);
  ASSERT_EQ(m.controls.size(), 1u);
  const Machine::Control& c = m.controls[0];
  EXPECT_EQ(c.code, drv::kCodeCommand);
  EXPECT_EQ(c.packet.size(), drv::kPacketSize);
  EXPECT_EQ(c.inLength, drv::kPacketSize);
  EXPECT_EQ(c.outLength, 1u);
  EXPECT_EQ(c.outSize, 1u);
  EXPECT_EQ(Le32(c.packet, drv::kFunction), drv::kFunctionCount);
  EXPECT_EQ(Le32(c.packet, drv::kDirection), drv::kDirNone);
  EXPECT_EQ(Le32(c.packet, drv::kDataLength), 1u);
  EXPECT_EQ(Le32(c.packet, drv::kDataPointer), drv::kPointerTag);

  m.controls.clear();
  m.controlOk = {false, true};
  const UnitCount older = driver->CountUnits();
  EXPECT_EQ(older.units, 3u);
  EXPECT_FALSE(older.takesCommands);
  ASSERT_EQ(m.controls.size(), 2u);
  const Machine::Control& o = m.controls[1];
  EXPECT_EQ(o.code, drv::kCodeCount);
  EXPECT_EQ(o.packet.size(), drv::kCountPacketSize);
  EXPECT_EQ(o.inLength, drv::kCountPacketSize);
  EXPECT_EQ(o.outLength, drv::kCountReplySize);
  EXPECT_EQ(o.outSize, drv::kCountReplySize);
  EXPECT_EQ(Le32(o.packet, drv::kCountFunction), drv::kFunctionCountOnly);
  EXPECT_EQ(Le32(o.packet, 4), 0u);
  EXPECT_EQ(Le32(o.packet, 8), 0u);
  EXPECT_EQ(Le32(o.packet, drv::kCountReplyPointer), drv::kPointerTag);

  m.controlOk = {false, false};
  const UnitCount neither = driver->CountUnits();
  EXPECT_EQ(neither.units, 0u);
  EXPECT_FALSE(neither.takesCommands);
}

TEST(DriverPath, TheCommandPacketCarriesUnitCdbDirectionAndLength) {
  struct Row {
    Direction direction;
    uint32_t length;
    size_t buffer;
    uint32_t replyLength;
    uint32_t dirCode;
    uint32_t pointer;
  };
  const Row rows[] = {
      {Direction::In, 44, 44, 44, drv::kDirIn, drv::kPointerTag},
      {Direction::Out, 512, 512, 512, drv::kDirOut, drv::kPointerTag},
      {Direction::In, 512, 528, 512, drv::kDirIn, drv::kPointerTag},  // READ_PAGE's buffer
      {Direction::Out, 0, 0, 0, drv::kDirNone, 0},                    // no data: no direction
      {Direction::None, 0, 528, 0, drv::kDirNone, drv::kPointerTag},  // a buffer, nothing moved
      {Direction::None, 0, 0, 0, drv::kDirNone, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    Machine m;
    auto driver = m.Units()->OpenDriver();
    std::vector<uint8_t> data(row.buffer);
    EXPECT_TRUE(driver->Execute(4, 1, Command(row.direction, row.length), data, row.replyLength));
    ASSERT_EQ(m.controls.size(), 1u);
    const Machine::Control& c = m.controls[0];
    EXPECT_EQ(c.code, drv::kCodeCommand);
    EXPECT_EQ(c.inLength, drv::kPacketSize);
    EXPECT_EQ(c.outLength, row.replyLength);
    EXPECT_EQ(c.out, data.data());
    EXPECT_EQ(c.outSize, row.buffer);
    EXPECT_EQ(Le32(c.packet, drv::kFunction), drv::kFunctionExecute);
    EXPECT_EQ(Le32(c.packet, drv::kUnit), 4u);
    EXPECT_EQ(Le32(c.packet, drv::kLun), 1u);
    EXPECT_EQ(c.packet[drv::kCdb], 0xC0);
    EXPECT_EQ(c.packet[drv::kCdb + 15], 0xCF);
    EXPECT_EQ(Le32(c.packet, drv::kDirection), row.dirCode);
    EXPECT_EQ(Le32(c.packet, drv::kDataLength), row.length);
    EXPECT_EQ(Le32(c.packet, drv::kDataPointer), row.pointer);
  }
  // A buffer shorter than the data is refused unsent; a failed call is a failure.
  Machine m;
  auto driver = m.Units()->OpenDriver();
  std::vector<uint8_t> small(8);
  EXPECT_FALSE(driver->Execute(0, 0, Command(Direction::In, 44), small, 44));
  EXPECT_TRUE(m.controls.empty());
  m.controlOk = {false};
  std::vector<uint8_t> enough(44);
  EXPECT_FALSE(driver->Execute(0, 0, Command(Direction::In, 44), enough, 44));
}

}  // namespace
}  // namespace llf
