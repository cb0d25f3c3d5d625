#pragma once
// The drive's self-description: its INQUIRY data and its controller information record (the
// 512-byte record of READ_INFO without selector, sent with 16 further bytes).
#include <array>
#include <cstddef>
#include <cstdint>

#include "emu/world.h"

namespace llf::emu {

inline constexpr size_t kRecordSize = 512;
inline constexpr size_t kRecordReplySize = 528;
inline constexpr size_t kInquirySize = 44;

using ControllerRecord = std::array<uint8_t, kRecordReplySize>;

// Built from the drive's named fields, then its raw overrides (and, for the secondary
// volume, byte 385 = 1 and the secondary overrides after those).
ControllerRecord BuildControllerRecord(const DriveConfig& drive, bool secondary);

std::array<uint8_t, kInquirySize> BuildInquiryData(Identity identity);

}  // namespace llf::emu
