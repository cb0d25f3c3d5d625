#pragma once
// A do-nothing platform for unit tests that need a Context but no machine: no drives, a
// virtual clock that only advances when slept, and every output line kept for inspection.
// A test changes a few of its calls by deriving from it; to change a few calls of another
// platform (an emulated machine) and keep the rest, derive from PlatformWrapper instead.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/windows_platform.h"
#include "support/fake_serials.h"

namespace llf::test {

class FakeUi : public Ui {
 public:
  void ShowMessage(const MessageBoxRequest& r) override { messages.push_back(r); }
  int RunModal(const DialogTemplate&, DialogHandler&) override {
    ++modalRuns;
    return kCommandCancel;
  }
  void PumpMessages() override {}
  bool AllocConsole() override { return false; }
  void ConsoleWrite(const std::string& t) override { console += t; }
  void ConsoleWaitKey() override {}
  std::vector<MessageBoxRequest> messages;
  std::string console;
  int modalRuns = 0;
};

class FakePlatform : public WindowsPlatform {
 public:
  // A system that offers pass-through alone, unless a test gives it a version word's rule.
  TransportOffer OfferedTransport(ProbeForm) override { return TransportOffer::kPassThrough; }
  std::string SystemDescription() const override { return "fake"; }
  uint32_t VersionWord() const override { return 0; }
  ModuleHandle LoadModule(std::string_view) override { return 0; }
  bool HasExport(ModuleHandle, std::string_view) override { return false; }
  void FreeModule(ModuleHandle) override {}
  uint32_t LogicalDriveMask() override { return 0; }
  bool MountedDevicesReadable() override { return false; }
  std::optional<std::vector<uint8_t>> MountedDevice(const std::string&, size_t) override {
    return std::nullopt;
  }
  uint32_t DriveType(const std::string&) override { return 0; }
  Handle OpenVolume(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return kInvalidHandle;
  }
  void CloseVolume(Handle) override {}
  ControlResult DeviceControl(Handle, uint32_t, std::span<uint8_t>, uint32_t, uint32_t,
                              std::span<uint8_t>) override {
    return {};
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex);
    const auto ms = static_cast<uint32_t>(duration.count());
    sleeps.push_back(ms);
    nowMs += ms;
  }
  std::chrono::milliseconds MonotonicTime() override {
    std::lock_guard lock(mutex);
    return std::chrono::milliseconds{nowMs};
  }
  int64_t TimeSeconds() override { return serials.TimeSeconds(); }
  std::optional<std::thread> StartThread(std::function<void()> body) override {
    if (threadsFail) return std::nullopt;
    return Platform::StartThread(std::move(body));
  }
  void SeedRandom(uint32_t seed) override { serials.SeedRandom(seed); }
  int Random() override { return serials.Random(); }
  std::vector<ProcessEntry> ListProcesses() override { return {}; }
  bool TerminateProcess(uint32_t) override { return false; }
  Ui& ui() override { return fakeUi; }
  void StdErr(const std::string& t) override { stderrLines.push_back(t); }
  void DebugOutput(const std::string& t) override { debugLines.push_back(t); }
  void TraceOut(const std::string& t) override { traceLines.push_back(t); }

  FakeUi fakeUi;
  // The worker and the window thread both sleep. A copy or assignment of the platform gets a
  // fresh lock, so tests can still reset a platform by assigning a new one.
  struct Lock {
    std::mutex m;
    Lock() = default;
    Lock(const Lock&) {}
    Lock& operator=(const Lock&) { return *this; }
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
  } mutex;
  uint64_t nowMs = 0;
  bool threadsFail = false;  // the system gives no thread
  FakeSerials serials;
  std::vector<uint32_t> sleeps;
  std::vector<std::string> stderrLines, debugLines, traceLines;
};

}  // namespace llf::test
