#include "platform/linux/drive_letters.h"

#include <algorithm>

namespace llf {

std::vector<LetteredDisk> DriveLetters::Assign(const std::vector<UsbDisk>& present) {
  std::vector<LetteredDisk> out;
  std::array<bool, 26> taken{};
  for (const UsbDisk& disk : present) {
    std::optional<size_t> slot;
    for (size_t i = 0; i < bound_.size(); ++i) {
      if (bound_[i] && bound_[i]->SameDevice(disk)) slot = i;
    }
    // A name beyond sdz has no letter of its own; a device met under it gets none.
    if (!slot && disk.name.size() == 3) {
      const size_t natural = static_cast<size_t>(disk.name[2] - 'a');
      if (natural < bound_.size() && !bound_[natural]) {
        bound_[natural] = disk;
        slot = natural;
      }
    }
    // Two disks claiming one device (a port reused between two looks at sysfs): neither
    // can be told to be the one the letter stands for.
    if (!slot) continue;
    const char letter = static_cast<char>('A' + *slot);
    if (taken[*slot]) {
      std::erase_if(out, [&](const LetteredDisk& d) { return d.letter == letter; });
      continue;
    }
    taken[*slot] = true;
    out.push_back({letter, disk});
  }
  return out;
}

}  // namespace llf
