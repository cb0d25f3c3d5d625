#pragma once
// The system's headers as this platform uses them. windows.h defines FreeModule as a macro,
// which would rename the Platform method of that name.
#include <windows.h>
#undef FreeModule
