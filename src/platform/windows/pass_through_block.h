#pragma once
// Layout of the pass-through request blocks the Windows layer builds and its machines carry:
// a 44-byte header (the 32-bit layout of the system's pass-through structure), sense data at
// offset 48, and in the buffered form the data area at offset 80.
#include <cstddef>
#include <cstdint>

namespace llf::ptb {

inline constexpr size_t kHeaderLength = 44;
inline constexpr size_t kSenseOffset = 48;
inline constexpr size_t kSenseLength = 24;
inline constexpr size_t kDataOffset = 80;
inline constexpr size_t kDirectBlockSize = 80;
inline constexpr size_t kBufferedDataMax = 65536;
inline constexpr size_t kBufferedBlockSize = kDataOffset + kBufferedDataMax;  // 65,616

// Field offsets inside the header.
inline constexpr size_t kLength = 0;               // u16 = 44
inline constexpr size_t kScsiStatus = 2;           // u8, returned
inline constexpr size_t kPathId = 3;               // u8
inline constexpr size_t kTargetId = 4;             // u8
inline constexpr size_t kLun = 5;                  // u8
inline constexpr size_t kCdbLength = 6;            // u8
inline constexpr size_t kSenseInfoLength = 7;      // u8
inline constexpr size_t kDataIn = 8;               // u8: 0 out, 1 in, 2 none
inline constexpr size_t kDataTransferLength = 12;  // u32
inline constexpr size_t kTimeOutValue = 16;        // u32, seconds
inline constexpr size_t kDataBuffer = 20;          // u32: direct form tag / buffered offset (80)
inline constexpr size_t kSenseInfoOffset = 24;     // u32 = 48
inline constexpr size_t kCdb = 28;                 // 16 bytes

inline constexpr uint8_t kDataOut = 0;
inline constexpr uint8_t kDataInDir = 1;
inline constexpr uint8_t kDataNone = 2;

// The direct form's DataBuffer field cannot hold a host pointer in 32 bits; the caller's
// buffer travels beside the block and the field carries this marker.
inline constexpr uint32_t kDirectBufferTag = 0x44495254;  // "TRID"

}  // namespace llf::ptb
