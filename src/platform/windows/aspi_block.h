#pragma once
// Layout of the ASPI request blocks the core builds and the ASPI layer carries: the
// execute-command block (80 bytes: header, CDB at 48, sense area at 64) and the host adapter
// inquiry block (60 bytes), little-endian, packed as the 32-bit layer expects them.
#include <cstddef>
#include <cstdint>

namespace llf::aspi {

// Common header.
inline constexpr size_t kCommand = 0;         // u8: kExecScsiCommand or kHaInquiry
inline constexpr size_t kStatus = 1;          // u8, written by the layer
inline constexpr size_t kHaId = 2;            // u8 host adapter
inline constexpr size_t kFlags = 3;           // u8
inline constexpr size_t kHeaderReserved = 4;  // u32

// Execute-command block.
inline constexpr size_t kTarget = 8;          // u8
inline constexpr size_t kLun = 9;             // u8
inline constexpr size_t kBufferLength = 12;   // u32
inline constexpr size_t kBufferPointer = 16;  // u32
inline constexpr size_t kSenseLength = 20;    // u8
inline constexpr size_t kCdbLength = 21;      // u8
inline constexpr size_t kHaStatus = 22;       // u8, written by the layer
inline constexpr size_t kTargetStatus = 23;   // u8, written by the layer
inline constexpr size_t kPostRoutine = 24;    // u32: post routine or event handle
inline constexpr size_t kCdb = 48;            // 16 bytes
inline constexpr size_t kSenseArea = 64;      // 16 bytes
inline constexpr size_t kExecBlockSize = 80;
inline constexpr uint8_t kSenseBytes = 14;

// Host adapter inquiry block.
inline constexpr size_t kHaCount = 8;        // u8
inline constexpr size_t kHaScsiId = 9;       // u8
inline constexpr size_t kHaManagerId = 10;   // 16 bytes
inline constexpr size_t kHaIdentifier = 26;  // 16 bytes
inline constexpr size_t kHaUnique = 42;      // 16 bytes
inline constexpr size_t kHaInquiryBlockSize = 60;

inline constexpr uint8_t kHaInquiry = 0x00;
inline constexpr uint8_t kExecScsiCommand = 0x02;

// Request status values (also SendASPI32Command's return value).
inline constexpr uint8_t kPending = 0x00;
inline constexpr uint8_t kComplete = 0x01;
inline constexpr uint8_t kAborted = 0x02;
inline constexpr uint8_t kError = 0x04;
inline constexpr uint8_t kInvalidHa = 0x81;
inline constexpr uint8_t kNoDevice = 0x82;
inline constexpr uint8_t kInvalidRequest = 0xE0;

// Flags.
inline constexpr uint8_t kFlagPosting = 0x01;
inline constexpr uint8_t kFlagDataIn = 0x08;
inline constexpr uint8_t kFlagDataOut = 0x10;
inline constexpr uint8_t kFlagEventNotify = 0x40;

// The 32-bit pointer fields cannot hold a host pointer: the buffer, the post routine and the
// event travel beside the block (AspiRequest) and the fields carry these markers.
inline constexpr uint32_t kBufferTag = 0x46554241;  // "ABUF"
inline constexpr uint32_t kPostTag = 0x54534F50;    // "POST"
inline constexpr uint32_t kEventTag = 0x544E5645;   // "EVNT"

}  // namespace llf::aspi
