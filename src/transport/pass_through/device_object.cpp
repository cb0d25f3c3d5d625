#include "transport/pass_through/device_object.h"

#include <algorithm>

#include "transport/command_set.h"

namespace llf {
namespace {

constexpr Direction kIn = Direction::In;
constexpr Direction kOut = Direction::Out;

}  // namespace

bool AreaTableValid(const std::array<uint8_t, kAreaTableSize>& table) {
  if (table[0] > kAreaEntries) return false;
  for (size_t i = 0; i < table[0]; ++i) {
    if (table[2 + 8 * i] != i) return false;
  }
  return true;
}

int CommandObject::Send(const ScsiCommand& cmd, Direction direction, uint8_t* buffer,
                        uint32_t length) {
  if (binding_.kind == BindingKind::Unbound) return 1;
  VolumeTransport transport(ctx_);
  // Not examined: the object's own binding was taken, so the same one binds again.
  (void)transport.BindVolume(binding_.letter, binding_.kind == BindingKind::VolumeHandle
                                                  ? binding_.handle
                                                  : kNoHandle);
  return transport.Execute(cmd.cdb.data(), direction, buffer, length, cmd.timeLimit, cmd.name);
}

std::optional<std::array<uint8_t, 528>> CommandObject::ReadRecord(
    const std::optional<std::array<uint8_t, 4>>& selector) {
  std::array<uint8_t, 528> reply{};
  if (Send(ReadInfoObject(selector), kIn, reply.data(), 528) != 0) return std::nullopt;
  return reply;
}

std::optional<std::array<uint8_t, kAreaTableSize>> CommandObject::ReadAreaTable() {
  std::array<uint8_t, 512> reply{};
  if (Send(::llf::ReadAreaTable(), kIn, reply.data(), 512) != 0) return std::nullopt;
  std::array<uint8_t, kAreaTableSize> table{};
  std::copy_n(reply.begin(), table.size(), table.begin());
  return table;
}

int CommandObject::WriteAreaTable(const std::array<uint8_t, kAreaTableSize>& table) {
  if (!AreaTableValid(table)) return 1;
  std::array<uint8_t, 512> data{};
  std::copy(table.begin(), table.end(), data.begin());
  return Send(::llf::WriteAreaTable(), kOut, data.data(), kAreaTableSize);
}

std::optional<std::array<uint8_t, 16>> CommandObject::ReadSecureStatus(uint8_t k) {
  std::array<uint8_t, 16> reply{};
  if (Send(::llf::ReadSecureStatus(k), kIn, reply.data(), 16) != 0) return std::nullopt;
  return reply;
}

int CommandObject::SecureSetup(uint8_t k, const uint8_t* data, uint32_t length, bool flag) {
  if (data == nullptr || length != 20) return 1;
  std::array<uint8_t, 20> copy{};
  std::copy_n(data, 20, copy.begin());
  return Send(::llf::SecureSetup(k, flag), kOut, copy.data(), 20);
}

int CommandObject::WriteAreaBlock(uint16_t w, const uint8_t* data512) {
  if (data512 == nullptr) return 1;
  std::array<uint8_t, 512> copy{};
  std::copy_n(data512, 512, copy.begin());
  return Send(::llf::WriteAreaBlock(w), kOut, copy.data(), 512);
}

int CommandObject::SecureLogin(uint8_t k, const uint8_t* data, uint16_t length) {
  if (data == nullptr || length < 16) return 1;
  std::array<uint8_t, 16> copy{};
  std::copy_n(data, 16, copy.begin());
  return Send(::llf::SecureLogin(k), kOut, copy.data(), 16);
}

bool DeviceObject::ReadInformation() { return ReadRecord(std::nullopt).has_value(); }

}  // namespace llf
