// The driver path on a Windows machine: the controller maker's private driver, opened by its
// device names and driven with the command packet of code 0x42 and the older count packet of
// code 0x41 (driver_packet.h). The data buffer is the control call's output buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/bytes.h"
#include "platform/windows/driver_packet.h"
#include "platform/windows/system_codes.h"
#include "platform/windows/windows_platform.h"

namespace llf {
namespace {

uint32_t DirectionOf(const ScsiCommand& command) {
  switch (command.direction) {
    case Direction::In:
      return drv::kDirIn;
    case Direction::Out:
      return command.dataLength != 0 ? drv::kDirOut : drv::kDirNone;
    case Direction::None:
      break;
  }
  return drv::kDirNone;
}

class OpenDriverUnits final : public DriverUnits {
 public:
  OpenDriverUnits(WindowsPlatform& machine, Handle handle) : machine_(machine), handle_(handle) {}
  ~OpenDriverUnits() override { machine_.CloseVolume(handle_); }
  OpenDriverUnits(const OpenDriverUnits&) = delete;
  OpenDriverUnits& operator=(const OpenDriverUnits&) = delete;

  UnitCount CountUnits() override {
    std::array<uint8_t, drv::kPacketSize> packet{};
    PutLe32(packet, drv::kFunction, drv::kFunctionCount);
    PutLe32(packet, drv::kDirection, drv::kDirNone);
    PutLe32(packet, drv::kDataLength, 1);
    PutLe32(packet, drv::kDataPointer, drv::kPointerTag);
    std::array<uint8_t, 1> count{};
    if (machine_.DeviceControl(handle_, drv::kCodeCommand, packet, drv::kPacketSize, 1, count).ok)
      return {count[0], true};
    std::array<uint8_t, drv::kCountPacketSize> older{};
    PutLe32(older, drv::kCountFunction, drv::kFunctionCountOnly);
    PutLe32(older, drv::kCountReplyPointer, drv::kPointerTag);
    std::array<uint8_t, drv::kCountReplySize> reply{};
    if (!machine_
             .DeviceControl(handle_, drv::kCodeCount, older, drv::kCountPacketSize,
                            drv::kCountReplySize, reply)
             .ok)
      return {0, false};
    return {reply[0], false};
  }

  bool Execute(uint32_t unit, uint32_t lun, const ScsiCommand& command, std::span<uint8_t> data,
               uint32_t replyLength) override {
    if (data.size() < command.dataLength) return false;
    std::array<uint8_t, drv::kPacketSize> packet{};
    PutLe32(packet, drv::kFunction, drv::kFunctionExecute);
    PutLe32(packet, drv::kUnit, unit);
    PutLe32(packet, drv::kLun, lun);
    std::copy(command.cdb.begin(), command.cdb.end(), packet.begin() + drv::kCdb);
    PutLe32(packet, drv::kDirection, DirectionOf(command));
    PutLe32(packet, drv::kDataLength, command.dataLength);
    if (!data.empty()) PutLe32(packet, drv::kDataPointer, drv::kPointerTag);
    return machine_
        .DeviceControl(handle_, drv::kCodeCommand, packet, drv::kPacketSize, replyLength, data)
        .ok;
  }

 private:
  WindowsPlatform& machine_;
  Handle handle_;
};

}  // namespace

std::unique_ptr<DriverUnits> WindowsPlatform::OpenDriver() {
  for (const char* name : {drv::kFirstName, drv::kSecondName}) {
    const Handle handle = OpenVolume(name, sys::kGenericRead | sys::kGenericWrite, 0,
                                     sys::kOpenExisting, sys::kFileFlagDeleteOnClose);
    if (handle != kInvalidHandle) return std::make_unique<OpenDriverUnits>(*this, handle);
  }
  return nullptr;
}

}  // namespace llf
