#pragma once
// Drive letters that each stand for one physical device for the whole run. A device is bound
// to the letter of its first name (sdb = B) when it is first seen; later it keeps that letter
// under whatever name it comes back with, and no other device ever takes it.
#include <array>
#include <optional>
#include <vector>

#include "platform/linux/usb_disks.h"

namespace llf {

struct LetteredDisk {
  char letter = 0;
  UsbDisk disk;
};

class DriveLetters {
 public:
  // The disks that have a letter, binding the ones seen for the first time. Not thread-safe.
  std::vector<LetteredDisk> Assign(const std::vector<UsbDisk>& present);

 private:
  std::array<std::optional<UsbDisk>, 26> bound_;
};

}  // namespace llf
