#include "platform/windows/mount_paths.h"

#include <array>

#include "common/ascii_text.h"

namespace llf {
namespace {

constexpr std::array<std::string_view, 4> kMountPrefixes = {"\\??\\STORAGE#RemovableMedia#",
                                                            "\\??\\USBSTOR#CdRom&",
                                                            "\\??\\USBSTOR#SFloppy&",
                                                            "_??_USBSTOR#Disk&"};

}  // namespace

bool IsRemovableMountPath(std::string_view path) {
  for (std::string_view prefix : kMountPrefixes) {
    if (EqualsIgnoringCase(path.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

std::string NarrowPath(const std::vector<uint8_t>& value) {
  std::string out;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const uint16_t unit = static_cast<uint16_t>(value[i] | (value[i + 1] << 8));
    if (unit == 0) break;
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x7f');
  }
  return out;
}

}  // namespace llf
