#pragma once
// Layout of the request packets of the controller maker's private driver (Windows 95/98):
// the command packet of control code 0x42 (40 bytes) and the older count packet of code 0x41
// (16 bytes), little-endian 32-bit fields.
#include <cstddef>
#include <cstdint>

namespace llf::drv {

inline constexpr uint32_t kCodeCount = 0x41;    // the older interface: count only
inline constexpr uint32_t kCodeCommand = 0x42;  // command packets

// Command packet (code 0x42).
inline constexpr size_t kFunction = 0;
inline constexpr size_t kUnit = 4;
inline constexpr size_t kLun = 8;
inline constexpr size_t kCdb = 12;  // 16 bytes
inline constexpr size_t kDirection = 28;
inline constexpr size_t kDataLength = 32;
inline constexpr size_t kDataPointer = 36;
inline constexpr size_t kPacketSize = 40;

inline constexpr uint32_t kFunctionCount = 1;
inline constexpr uint32_t kFunctionExecute = 3;

inline constexpr uint32_t kDirNone = 0;
inline constexpr uint32_t kDirIn = 1;
inline constexpr uint32_t kDirOut = 2;

// Count packet of the older interface (code 0x41): function 10, 0, 0, pointer to an 8-byte
// reply whose first byte is the count.
inline constexpr size_t kCountFunction = 0;
inline constexpr size_t kCountReplyPointer = 12;
inline constexpr size_t kCountPacketSize = 16;
inline constexpr uint32_t kFunctionCountOnly = 10;
inline constexpr size_t kCountReplySize = 8;

// The data pointer cannot hold a host pointer in 32 bits: the data buffer is the control
// call's output buffer, passed beside the packet, and the field carries this marker.
inline constexpr uint32_t kPointerTag = 0x41544144;  // "DATA"

// Device names, tried in this order.
inline constexpr const char* kFirstName = "\\\\.\\KX20DISK";
inline constexpr const char* kSecondName = "\\\\.\\KXDKPDRV";

}  // namespace llf::drv
