#pragma once
// Fixed byte values that our drives and this program agree on. They are ours to choose; the
// emulator checks them, so both sides take them from here.
#include <array>
#include <cstdint>

namespace llf::vendor {

// PREFORMAT carries this 6-byte signature when its signature flag is set...
inline constexpr std::array<uint8_t, 6> kSignature = {'K', 'D', 'R', 'X', 'P', 'F'};
// ...or this 3-byte one when byte 398 of the controller information record is 'T'.
inline constexpr std::array<uint8_t, 3> kAltSignature = {'K', 'D', 'T'};
// Bytes 3-4 of the card reader's READ_INFO form.
inline constexpr std::array<uint8_t, 2> kReaderGuard = {0x52, 0x47};
// Bytes 3-4 of Write_Pass when its flag is clear.
inline constexpr std::array<uint8_t, 2> kWritePasswordGuard = {0x57, 0x50};

}  // namespace llf::vendor
