#pragma once
// The driver path: the controller maker's own driver, which reaches its drives by unit and
// logical unit and carries each command synchronously. Only a system that has such a driver
// offers it (Platform::Units).
#include <cstdint>
#include <memory>
#include <span>

#include "platform/scsi_command.h"

namespace llf {

struct UnitCount {
  uint32_t units = 0;
  // The driver takes commands; an older one only counts its units.
  bool takesCommands = false;
};

// The driver, open. Destroying it closes it.
class DriverUnits {
 public:
  virtual ~DriverUnits() = default;
  // The driver's units, asked in the newer form and, when that fails, in the older one. Sends
  // nothing to a drive.
  [[nodiscard]] virtual UnitCount CountUnits() = 0;
  // Sends one command to `unit`, logical unit `lun`, and returns once it is done; true when
  // the driver reports it done without error. `data` is the caller's buffer, handed to the
  // driver whole; the driver moves command.dataLength bytes and may write up to
  // `replyLength` bytes of it back. A buffer shorter than dataLength is refused unsent.
  [[nodiscard]] virtual bool Execute(uint32_t unit, uint32_t lun, const ScsiCommand& command,
                                     std::span<uint8_t> data, uint32_t replyLength) = 0;
};

class UnitAccess {
 public:
  virtual ~UnitAccess() = default;
  // Opens the driver; null when the system has none that opens.
  [[nodiscard]] virtual std::unique_ptr<DriverUnits> OpenDriver() = 0;
};

}  // namespace llf
