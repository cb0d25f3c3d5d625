#pragma once
// The whole disks (/dev/sdX) that sit on a USB bus, each with what makes it one physical
// device: the USB port it hangs on, its serial number and its logical unit.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/system_calls.h"

namespace llf {

struct UsbDisk {
  std::string name;    // "sdb"
  std::string sgName;  // "sg2", empty when the disk has no SCSI generic node
  std::string vendor, model, revision, serial;
  std::string port;      // "2-1.4": the USB port path of the device
  std::string lun;       // logical unit of the device, "0"
  std::string instance;  // the SCSI device's sysfs path: new with every plug-in

  // The same physical device: the same port, serial and logical unit, whatever its name.
  bool SameDevice(const UsbDisk& o) const {
    return port == o.port && serial == o.serial && lun == o.lun;
  }
  // The same USB device, any logical unit (a drive's second volume is a second unit).
  bool SameUsbDevice(const UsbDisk& o) const { return port == o.port && serial == o.serial; }
  // "KDR Flash Disk, serial AB01" for messages.
  std::string Description() const;
};

// Every sd whole disk below a USB root hub, in name order.
std::vector<UsbDisk> ListUsbDisks(const SystemRoots& roots);

}  // namespace llf
