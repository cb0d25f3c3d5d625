#pragma once
// Carries the core's pass-through request blocks through the system's own structures. The
// core builds the 32-bit layout (44-byte header, sense at 48, data at 80); a 32-bit build
// hands exactly those bytes over with the direct form's buffer field holding the real
// pointer, a 64-bit build moves the same fields into its wider header (56 bytes, sense at 56)
// and keeps the data area at 80.
#include "platform/win32/windows_api.h"

#include <cstdint>
#include <span>

#include "platform/windows/windows_platform.h"

namespace llf::win32 {

// DeviceIoControl for a pass-through code. Refuses (ERROR_INVALID_PARAMETER, nothing sent) a
// block whose lengths, offsets or direct buffer do not fit, so a wrong request can never make
// the system read or write outside the caller's memory.
ControlResult CarryPassThrough(HANDLE handle, uint32_t code, std::span<uint8_t> block,
                               uint32_t inLength, uint32_t outLength, std::span<uint8_t> direct);

// The length the system gets for one the core gave (the header alone grows with the build).
uint32_t NativeLength(uint32_t coreLength);

}  // namespace llf::win32
