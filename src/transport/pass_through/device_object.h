#pragma once
// The device object layer: the area-table and secure-volume commands of newer controllers,
// each carried by a volume transport bound the same way as the object that sends it (a drive
// letter, or an open volume handle).
#include <array>
#include <cstdint>
#include <optional>

#include "platform/scsi_command.h"
#include "transport/context.h"
#include "transport/pass_through/volume_transport.h"

namespace llf {

inline constexpr size_t kAreaTableSize = 65;
inline constexpr size_t kAreaEntries = 8;

// The area table's own check: entry i below the count byte carries its number i in its
// second byte. A count above the eight entries the table holds is refused.
bool AreaTableValid(const std::array<uint8_t, kAreaTableSize>& table);

class CommandObject {
 public:
  explicit CommandObject(Context& ctx) : ctx_(ctx) {}
  virtual ~CommandObject() = default;
  // 0, or 1 when the binding is refused (see Binding::Bind).
  [[nodiscard]] int BindVolume(char letter, Handle handle) { return binding_.Bind(letter, handle); }

  // The reads give their reply when the command succeeded, nothing otherwise.
  [[nodiscard]] std::optional<std::array<uint8_t, 528>> ReadRecord(
      const std::optional<std::array<uint8_t, 4>>& selector);
  [[nodiscard]] std::optional<std::array<uint8_t, kAreaTableSize>> ReadAreaTable();
  [[nodiscard]] int WriteAreaTable(const std::array<uint8_t, kAreaTableSize>& table);
  [[nodiscard]] std::optional<std::array<uint8_t, 16>> ReadSecureStatus(uint8_t k);
  [[nodiscard]] int SecureSetup(uint8_t k, const uint8_t* data, uint32_t length, bool flag);
  [[nodiscard]] int WriteAreaBlock(uint16_t w, const uint8_t* data512);
  [[nodiscard]] int SecureLogin(uint8_t k, const uint8_t* data, uint16_t length);

 private:
  [[nodiscard]] int Send(const ScsiCommand& cmd, Direction direction, uint8_t* buffer,
                         uint32_t length);

  Context& ctx_;
  Binding binding_;
};

// The object the engine and the volume set-up hold: the command object's operations, and the
// whole information record read without a selector.
class DeviceObject : public CommandObject {
 public:
  using CommandObject::CommandObject;
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  // Whether the record could be read.
  [[nodiscard]] bool ReadInformation();
};

}  // namespace llf
