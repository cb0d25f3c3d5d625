#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/platform_wrapper.h"
#include "platform/ui_wrapper.h"
#include "support/fake_platform.h"

namespace llf {
namespace {

// A target that writes down each call with its arguments and answers with values that none of
// Platform's defaults give, so a member the wrapper leaves to the base shows as a wrong answer.
class Target : public Platform {
 public:
  std::vector<std::string> log;
  std::span<uint8_t> direct;
  test::FakeUi fakeUi;
  // Only their addresses matter: the wrapper hands out the target's paths themselves.
  class : public AdapterAccess {
    uint32_t AdapterCount() override { return 0; }
    std::shared_ptr<AdapterRequest> Submit(AdapterAddress, const ScsiCommand&, Direction,
                                           Completion, std::span<const uint8_t>) override {
      return nullptr;
    }
    bool AdapterInquiry(uint8_t) override { return false; }
  } adapters;
  class : public UnitAccess {
    std::unique_ptr<DriverUnits> OpenDriver() override { return nullptr; }
  } units;

  TransportOffer OfferedTransport(ProbeForm form) override {
    Note("OfferedTransport", static_cast<int>(form));
    return TransportOffer::kAdapterLayerPartial;
  }
  std::string SystemDescription() const override { return "Windows, version word 0xC0000A04"; }
  AdapterAccess* Adapters() override {
    Note("Adapters");
    return &adapters;
  }
  UnitAccess* Units() override {
    Note("Units");
    return &units;
  }
  uint32_t DriveLetters() override {
    Note("DriveLetters");
    return 0x30;
  }
  bool CanTellDevices() override {
    Note("CanTellDevices");
    return true;
  }
  bool IsRemovableDevice(char letter) override {
    Note("IsRemovableDevice", letter);
    return true;
  }
  bool IsRemovableDrive(char letter) override {
    Note("IsRemovableDrive", letter);
    return true;
  }
  Handle OpenDrive(char letter, OpenPurpose purpose) override {
    Note("OpenDrive", letter, static_cast<int>(purpose));
    return 78;
  }
  OsError LastOpenError() override {
    Note("LastOpenError");
    return {OsErrorKind::kInUse, 108};
  }
  void CloseDrive(Handle h) override { Note("CloseDrive", h); }
  ScsiOutcome Execute(Handle h, const ScsiCommand& c, std::span<uint8_t> d,
                      DataPath path) override {
    direct = d;
    Note("Execute", h, std::string(c.name), static_cast<int>(path));
    ScsiOutcome outcome;
    outcome.carried = true;
    outcome.status = 2;
    outcome.sense[2] = 5;
    return outcome;
  }
  OsError Control(Handle h, VolumeControl control) override {
    Note("Control", h, static_cast<int>(control));
    return {OsErrorKind::kGone, 1167};
  }
  void VolumesRewritten(char letter) override { Note("VolumesRewritten", letter); }
  std::chrono::milliseconds RestartSettle() const override { return std::chrono::seconds{4}; }
  ClaimOutcome ClaimDrive(const DriveToClaim& d) override {
    Note("ClaimDrive", d.letter, d.serial);
    return {nullptr, "process 12", {}};
  }
  std::vector<PassedOverDrive> PassedOverDrives() override {
    Note("PassedOverDrives");
    return {{"/dev/sdc", "system disk", "system_disk", "/dev/sdc"}};
  }
  NativeDriveAddress NativeAddressOf(char letter) override {
    Note("NativeAddressOf", letter);
    return {"2-1.4", "/dev/sdb", ""};
  }
  void Sleep(std::chrono::milliseconds duration) override { Note("Sleep", duration.count()); }
  void SleepPolling(std::chrono::milliseconds step) override { Note("SleepPolling", step.count()); }
  std::chrono::milliseconds MonotonicTime() override {
    Note("MonotonicTime");
    return std::chrono::milliseconds{123};
  }
  int64_t TimeSeconds() override {
    Note("TimeSeconds");
    return 456;
  }
  std::optional<std::thread> StartThread(std::function<void()> body) override {
    Note("StartThread");
    body();  // on the caller's thread, and no thread to return
    return std::nullopt;
  }
  void SeedRandom(uint32_t seed) override { Note("SeedRandom", seed); }
  int Random() override {
    Note("Random");
    return 17;
  }
  uint64_t UnguessableValue() override {
    Note("UnguessableValue");
    return 99;
  }
  void EndVolumeHelpers() override { Note("EndVolumeHelpers"); }
  Ui& ui() override { return fakeUi; }
  void StdErr(const std::string& t) override { Note("StdErr", t); }
  void StdOut(const std::string& t) override { Note("StdOut", t); }
  void DebugOutput(const std::string& t) override { Note("DebugOutput", t); }
  void TraceOut(const std::string& t) override { Note("TraceOut", t); }

 private:
  template <typename... Args>
  void Note(const char* name, const Args&... args) {
    std::string line = name;
    ((line += ' ', line += Text(args)), ...);
    log.push_back(line);
  }
  static std::string Text(const std::string& s) { return s; }
  static std::string Text(std::string_view s) { return std::string(s); }
  static std::string Text(char c) { return std::string(1, c); }
  template <typename T>
  static std::string Text(T value) {
    return std::to_string(value);
  }
};

// Every call reaches the target's same member with its arguments, and its answer comes back.
TEST(PlatformWrapper, ForwardsEveryCallWithItsArgumentsAndAnswer) {
  Target target;
  PlatformWrapper wrapper(&target);
  Platform& p = wrapper;
  EXPECT_EQ(wrapper.target(), &target);

  EXPECT_EQ(p.SystemDescription(), "Windows, version word 0xC0000A04");
  EXPECT_EQ(p.RestartSettle(), std::chrono::milliseconds{4000});
  EXPECT_EQ(&p.ui(), &target.fakeUi);

  EXPECT_EQ(p.OfferedTransport(ProbeForm::DeviceProbe), TransportOffer::kAdapterLayerPartial);
  EXPECT_EQ(p.Adapters(), &target.adapters);
  EXPECT_EQ(p.Units(), &target.units);

  EXPECT_EQ(p.DriveLetters(), 0x30u);
  EXPECT_TRUE(p.CanTellDevices());
  EXPECT_TRUE(p.IsRemovableDevice('E'));
  EXPECT_TRUE(p.IsRemovableDrive('F'));
  EXPECT_EQ(p.OpenDrive('E', OpenPurpose::kPreformat), 78);
  const OsError openError = p.LastOpenError();
  EXPECT_EQ(openError.kind, OsErrorKind::kInUse);
  EXPECT_EQ(openError.code, 108u);
  p.CloseDrive(78);
  ScsiCommand command;
  command.name = "READ_INFO";
  std::array<uint8_t, 528> data{};
  const ScsiOutcome outcome = p.Execute(78, command, data, DataPath::kInPlace);
  EXPECT_TRUE(outcome.carried);
  EXPECT_EQ(outcome.status, 2u);
  EXPECT_EQ(outcome.sense[2], 5u);
  EXPECT_EQ(target.direct.data(), data.data());
  EXPECT_EQ(target.direct.size(), data.size());
  const OsError controlError = p.Control(78, VolumeControl::kEject);
  EXPECT_EQ(controlError.kind, OsErrorKind::kGone);
  EXPECT_EQ(controlError.code, 1167u);
  p.VolumesRewritten('E');
  const ClaimOutcome claim = p.ClaimDrive({'E', "AB01"});
  EXPECT_EQ(claim.claim, nullptr);
  EXPECT_EQ(claim.otherProcess, "process 12");
  const std::vector<PassedOverDrive> passed = p.PassedOverDrives();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].code, "system_disk");
  EXPECT_EQ(p.NativeAddressOf('E').usbPort, "2-1.4");

  p.Sleep(std::chrono::milliseconds{10});
  p.SleepPolling(std::chrono::milliseconds{20});
  EXPECT_EQ(p.MonotonicTime(), std::chrono::milliseconds{123});
  EXPECT_EQ(p.TimeSeconds(), 456);
  bool ran = false;
  EXPECT_FALSE(p.StartThread([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);
  p.SeedRandom(3);
  EXPECT_EQ(p.Random(), 17);
  EXPECT_EQ(p.UnguessableValue(), 99u);
  p.EndVolumeHelpers();
  p.StdErr("e");
  p.StdOut("o");
  p.DebugOutput("d");
  p.TraceOut("t");

  const std::vector<std::string> expected = {
      "OfferedTransport 1",
      "Adapters",
      "Units",
      "DriveLetters",
      "CanTellDevices",
      "IsRemovableDevice E",
      "IsRemovableDrive F",
      "OpenDrive E 2",
      "LastOpenError",
      "CloseDrive 78",
      "Execute 78 READ_INFO 1",
      "Control 78 4",
      "VolumesRewritten E",
      "ClaimDrive E AB01",
      "PassedOverDrives",
      "NativeAddressOf E",
      "Sleep 10",
      "SleepPolling 20",
      "MonotonicTime",
      "TimeSeconds",
      "StartThread",
      "SeedRandom 3",
      "Random",
      "UnguessableValue",
      "EndVolumeHelpers",
      "StdErr e",
      "StdOut o",
      "DebugOutput d",
      "TraceOut t",
  };
  EXPECT_EQ(target.log, expected);
}

// Assignable like the fields of a test fixture, which a reference to the target would forbid.
static_assert(std::is_copy_assignable_v<PlatformWrapper>);
static_assert(std::is_copy_assignable_v<UiWrapper>);

class UiTarget : public Ui {
 public:
  std::vector<std::string> log;
  void ShowMessage(const MessageBoxRequest& r) override { log.push_back("ShowMessage " + r.text); }
  int RunModal(const DialogTemplate& d, DialogHandler&) override {
    log.push_back("RunModal " + d.title);
    return 7;
  }
  void PumpMessages() override { log.push_back("PumpMessages"); }
  bool AllocConsole() override {
    log.push_back("AllocConsole");
    return true;
  }
  void ConsoleWrite(const std::string& t) override { log.push_back("ConsoleWrite " + t); }
  void ConsoleWaitKey() override { log.push_back("ConsoleWaitKey"); }
  void ShowPhase(const std::string& t, std::optional<std::chrono::milliseconds> left) override {
    const std::chrono::milliseconds shown = left.value_or(std::chrono::milliseconds{});
    log.push_back("ShowPhase " + t + " " + std::to_string(shown.count()));
  }
};

class NoHandler : public DialogHandler {
 public:
  void OnInit(DialogWindow&) override {}
  void OnCommand(DialogWindow&, int) override {}
};

TEST(UiWrapper, ForwardsEveryCallWithItsArgumentsAndAnswer) {
  UiTarget target;
  UiWrapper wrapper(&target);
  Ui& ui = wrapper;
  EXPECT_EQ(wrapper.target(), &target);
  MessageBoxRequest message;
  message.text = "Done";
  ui.ShowMessage(message);
  DialogTemplate dialog;
  dialog.title = "Formatting...";
  NoHandler handler;
  EXPECT_EQ(ui.RunModal(dialog, handler), 7);
  ui.PumpMessages();
  EXPECT_TRUE(ui.AllocConsole());
  ui.ConsoleWrite("v1");
  ui.ConsoleWaitKey();
  ui.ShowPhase("Verifying", std::chrono::milliseconds{1500});
  EXPECT_EQ(target.log, (std::vector<std::string>{"ShowMessage Done", "RunModal Formatting...",
                                                  "PumpMessages", "AllocConsole", "ConsoleWrite v1",
                                                  "ConsoleWaitKey", "ShowPhase Verifying 1500"}));
}

}  // namespace
}  // namespace llf
