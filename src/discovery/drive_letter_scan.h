#pragma once
// Discovery on the pass-through transport: the system's drive letters whose device it counts
// as a removable USB one, and INQUIRY / READ_INFO on each.
#include "transport/context.h"

namespace llf {

void ScanDriveLetters(Context& ctx, char firstLetter);

}  // namespace llf
