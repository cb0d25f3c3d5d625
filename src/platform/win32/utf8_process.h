#pragma once
// The process's arguments and environment read through the system's wide calls and handed
// on in UTF-8: what main is given is in the ANSI code page, which cannot hold every name.
#include <string>
#include <vector>

#include "common/env_lookup.h"

namespace llf::win32 {

// The arguments after the program's own name, split as the C run-time splits them.
std::vector<std::string> WideArguments();
// Looks a variable up with GetEnvironmentVariableW.
EnvLookup WideEnvironment();

}  // namespace llf::win32
