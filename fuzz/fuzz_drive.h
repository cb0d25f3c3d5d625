#pragma once
// A machine whose one drive answers every request from the fuzzer's bytes: carried or not,
// the SCSI status and sense key, and as many reply bytes as the input still holds. The
// system it presents decides the way: pass-through requests, or on Windows ME the ASPI layer
// (its adapter count and status, each request's status, completion and reply) and on Windows
// 98 the private driver (its unit counts and command packets). Once the input is used up
// every request fails, so loops over a drive end quickly.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/windows/aspi_block.h"
#include "platform/windows/driver_packet.h"
#include "platform/windows/pass_through_block.h"
#include "support/fake_platform.h"

namespace llf::fuzz {

class FuzzDrivePlatform : public test::FakePlatform {
 public:
  enum class System { PassThrough, Aspi, Driver };

  explicit FuzzDrivePlatform(FuzzedDataProvider& input) : input_(input) {}

  TransportOffer OfferedTransport(ProbeForm form) override {
    return system == System::PassThrough ? FakePlatform::OfferedTransport(form)
                                         : WindowsPlatform::OfferedTransport(form);
  }
  // Windows ME (4.90) or Windows 98 (4.10), in the packed GetVersion form.
  uint32_t VersionWord() const override {
    return 0x80000000u | (system == System::Aspi ? 90u << 8 : 10u << 8) | 4u;
  }
  ModuleHandle LoadModule(std::string_view) override {
    return system == System::Aspi ? kAspiModule : 0;
  }
  bool HasExport(ModuleHandle module, std::string_view) override { return module == kAspiModule; }

  // Mostly a layer that reports success, with any adapter count.
  uint32_t GetASPI32SupportInfo(ModuleHandle) override {
    if (input_.remaining_bytes() == 0) return 0;
    const uint32_t status =
        input_.ConsumeBool() ? aspi::kComplete : input_.ConsumeIntegral<uint8_t>();
    return input_.ConsumeIntegral<uint8_t>() | (status << 8);
  }

  // Turned down at once, taken and never completed (the layer keeps it), or completed at once
  // with a status, target status, sense and as many reply bytes as the input gives.
  uint32_t SendASPI32Command(ModuleHandle, std::shared_ptr<AspiRequest> request) override {
    ++calls;
    if (input_.remaining_bytes() == 0) return aspi::kInvalidRequest;
    auto& b = request->block;
    const uint8_t verdict = input_.ConsumeIntegral<uint8_t>();
    switch (verdict & 3) {
      case 0:
        b[aspi::kStatus] = input_.ConsumeIntegral<uint8_t>();
        return b[aspi::kStatus];
      case 1:
        b[aspi::kStatus] = aspi::kPending;
        held_.push_back(std::move(request));
        return aspi::kPending;
      default:
        break;
    }
    if (b[aspi::kCommand] == aspi::kHaInquiry) {
      const std::vector<uint8_t> reply = input_.ConsumeBytes<uint8_t>(
          input_.ConsumeIntegralInRange<size_t>(0, aspi::kHaInquiryBlockSize - aspi::kHaCount));
      std::copy(reply.begin(), reply.end(), b.begin() + aspi::kHaCount);
    } else {
      b[aspi::kTargetStatus] = (verdict & 0x80) ? input_.ConsumeIntegral<uint8_t>() : 0;
      b[aspi::kSenseArea + 2] = input_.ConsumeIntegral<uint8_t>();
      if (b[aspi::kFlags] & aspi::kFlagDataIn) {
        const std::vector<uint8_t> reply = input_.ConsumeBytes<uint8_t>(
            input_.ConsumeIntegralInRange<size_t>(0, request->data.size()));
        std::copy(reply.begin(), reply.end(), request->data.begin());
      }
    }
    const uint8_t status = (verdict & 0x40) ? input_.ConsumeIntegral<uint8_t>() : aspi::kComplete;
    b[aspi::kStatus] = status == aspi::kPending ? aspi::kError : status;
    if (request->post) request->post(*request);
    else SignalEvent(request->event);
    return aspi::kPending;
  }

  uintptr_t CreateEventObject(bool, bool) override {
    nextEvent_ += 4;
    events_[nextEvent_] = false;
    return nextEvent_;
  }
  void ResetEventObject(uintptr_t event) override { SetEvent(event, false); }
  void SignalEvent(uintptr_t event) { SetEvent(event, true); }
  bool WaitEventObject(uintptr_t event, uint32_t timeoutMs) override {
    const auto it = events_.find(event);
    if (it != events_.end() && it->second) return true;
    nowMs += timeoutMs;
    return false;
  }
  void CloseEventObject(uintptr_t event) override { events_.erase(event); }

  uint32_t LogicalDriveMask() override { return driveMask; }
  bool MountedDevicesReadable() override { return true; }
  std::optional<std::vector<uint8_t>> MountedDevice(const std::string&, size_t maxBytes) override {
    if (input_.remaining_bytes() == 0) return std::nullopt;
    return input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, maxBytes));
  }
  // Nothing kept: a long walk over a drive must not grow memory line by line.
  void StdOut(const std::string&) override {}
  void StdErr(const std::string&) override {}
  void DebugOutput(const std::string&) override {}
  void TraceOut(const std::string&) override {}
  void Sleep(std::chrono::milliseconds duration) override {
    nowMs += static_cast<uint64_t>(duration.count());
  }
  std::chrono::milliseconds MonotonicTime() override { return std::chrono::milliseconds{nowMs}; }
  uint32_t DriveType(const std::string&) override { return sys::kDriveRemovable; }
  Handle OpenVolume(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return 100;
  }

  ControlResult DeviceControl(Handle, uint32_t code, std::span<uint8_t> block, uint32_t,
                              uint32_t outLength, std::span<uint8_t> direct) override {
    ++calls;
    if (system == System::Driver) return DriverControl(code, direct, outLength);
    if (code != sys::kIoctlScsiPassThrough && code != sys::kIoctlScsiPassThroughDirect) {
      return {true, 0, 0};
    }
    if (input_.remaining_bytes() == 0 || block.size() < ptb::kDataOffset) {
      return {false, sys::kErrorDeviceNotConnected, 0};
    }
    const uint8_t verdict = input_.ConsumeIntegral<uint8_t>();
    switch (verdict & 3) {
      case 0:
        return {false, input_.ConsumeIntegral<uint8_t>(), 0};
      case 1:
        block[ptb::kScsiStatus] = 2;
        block[ptb::kSenseOffset] = 0x70;
        block[ptb::kSenseOffset + 2] = input_.ConsumeIntegral<uint8_t>();
        break;
      default:
        block[ptb::kScsiStatus] = (verdict & 0x80) ? input_.ConsumeIntegral<uint8_t>() : 0;
        break;
    }
    if (block[ptb::kDataIn] != ptb::kDataInDir) return {true, 0, 0};
    std::span<uint8_t> target =
        code == sys::kIoctlScsiPassThroughDirect ? direct : block.subspan(ptb::kDataOffset);
    const size_t declared = Le32(block, ptb::kDataTransferLength);
    const size_t room = std::min(target.size(), declared);
    const std::vector<uint8_t> reply =
        input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, room));
    std::copy(reply.begin(), reply.end(), target.begin());
    return {true, 0, 0};
  }

  uint32_t driveMask = 1u << ('E' - 'A');
  size_t calls = 0;
  System system = System::PassThrough;

 private:
  static constexpr ModuleHandle kAspiModule = 0x1000;

  // The private driver: a count (either code) or a command packet's reply, as many bytes of
  // the output buffer as the input gives; or a failed call.
  ControlResult DriverControl(uint32_t code, std::span<uint8_t> out, uint32_t outLength) {
    if (input_.remaining_bytes() == 0 || (code != drv::kCodeCount && code != drv::kCodeCommand))
      return {false, 1, 0};
    if (!input_.ConsumeBool()) return {false, input_.ConsumeIntegral<uint8_t>(), 0};
    const size_t room = std::min<size_t>(out.size(), outLength);
    const std::vector<uint8_t> reply =
        input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, room));
    std::copy(reply.begin(), reply.end(), out.begin());
    return {true, 0, static_cast<uint32_t>(reply.size())};
  }

  void SetEvent(uintptr_t event, bool signalled) {
    if (auto it = events_.find(event); it != events_.end()) it->second = signalled;
  }

  FuzzedDataProvider& input_;
  std::map<uintptr_t, bool> events_;
  uintptr_t nextEvent_ = 0;
  // Requests the layer took and never completes: it holds them, as a real layer would. Last,
  // so they go (closing their events) while the event table still exists.
  std::vector<std::shared_ptr<AspiRequest>> held_;
};

}  // namespace llf::fuzz
