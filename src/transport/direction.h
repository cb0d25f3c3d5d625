#pragma once
// Which way a command's data moves, seen from the program: In from the drive (a read), Out to
// the drive (a write), None. Every back end turns it into its own wire code at the point
// where it fills its request.
#include <cstdint>

namespace llf {

enum class Direction : uint8_t { Out, In, None };

}  // namespace llf
