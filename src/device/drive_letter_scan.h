#pragma once
// Discovery on the pass-through transport: drive letters, their mounted-device names, and
// INQUIRY / READ_INFO on each candidate volume.
#include <string_view>

#include "transport/context.h"

namespace llf {

// True when a mounted-device path names a removable USB volume (prefix test, ASCII case
// folded). The Disk prefix counts only in its underscore form.
bool IsRemovableMountPath(std::string_view path);

void ScanDriveLetters(Context& ctx, char firstLetter);

}  // namespace llf
