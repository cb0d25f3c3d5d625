#pragma once
// --list: the drives discovery finds, read-only.
#include <ostream>

#include "app/app_settings.h"
#include "common/context.h"

namespace llf {

// Runs the platform check, the device probe and a controller identification of every drive
// found, prints the table and returns the exit status. Sends nothing beyond discovery,
// identification and READ CAPACITY.
int ListDevices(Context& ctx, const AppSettings& settings, std::ostream& out);

}  // namespace llf
