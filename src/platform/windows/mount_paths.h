#pragma once
// The MountedDevices values: which of them name a removable USB volume.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace llf {

// True when a mounted-device path names a removable USB volume (prefix test, ASCII case
// folded). The Disk prefix counts only in its underscore form.
bool IsRemovableMountPath(std::string_view path);

// A value's UTF-16LE path up to its first NUL; characters outside ASCII become 0x7F (only the
// ASCII prefixes matter).
std::string NarrowPath(const std::vector<uint8_t>& value);

}  // namespace llf
