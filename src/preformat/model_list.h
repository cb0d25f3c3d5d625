#pragma once
#include <cstdint>

namespace llf {

// True when the controller code occurs in the engine's model list at position `from` or
// later. Positions 2 to 5 are the ones in use.
bool InModelList(uint16_t code, int from);

inline constexpr int kListedFrom = 2;  // every listed controller but 0x2044 / 0x2045

}  // namespace llf
