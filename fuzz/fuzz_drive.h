#pragma once
// A machine whose one drive answers every pass-through request from the fuzzer's bytes:
// carried or not, the SCSI status and sense key, and as many reply bytes as the input still
// holds. Once the input is used up every request fails, so loops over a drive end quickly.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/pass_through_block.h"
#include "support/fake_platform.h"

namespace llf::fuzz {

class FuzzDrivePlatform : public test::FakePlatform {
 public:
  explicit FuzzDrivePlatform(FuzzedDataProvider& input) : input_(input) {}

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
  void Sleep(uint32_t ms) override { nowMs += ms; }
  uint64_t TickCountMs() override { return nowMs; }
  uint32_t DriveType(const std::string&) override { return sys::kDriveRemovable; }
  Handle OpenVolume(const std::string&, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return 100;
  }

  ControlResult DeviceControl(Handle, uint32_t code, std::span<uint8_t> block, uint32_t,
                              uint32_t, std::span<uint8_t> direct) override {
    ++calls;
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

 private:
  FuzzedDataProvider& input_;
};

}  // namespace llf::fuzz
