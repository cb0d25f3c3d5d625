#pragma once
// The controller's other records: the "RD" record (capacity product, blocks per zone, first
// spare count), the info block (USB device descriptor and flash parameters), the area table,
// and how a capacity is written as the "RD" record's product.
#include <array>
#include <cstdint>
#include <optional>

#include "emu/controller_record.h"
#include "emu/world.h"

namespace llf::emu {

inline constexpr size_t kAreaTableSize = 65;

using RdRecord = std::array<uint8_t, kRecordReplySize>;
using InfoBlock = std::array<uint8_t, kRecordReplySize>;
using AreaTable = std::array<uint8_t, kAreaTableSize>;

// capacity = zones × a × b, as bytes 1, 2-3 and 4-5 of the "RD" record hold it.
struct CapacityProduct {
  uint8_t zones = 0;
  uint16_t a = 0;
  uint16_t b = 0;
};

// A product for `capacity`, preferring a power-of-two `b` (sectors per flash block) and the
// fewest zones; nullopt when none exists (e.g. a prime above 65535).
std::optional<CapacityProduct> FactorCapacity(uint64_t capacity);

// Whether the world's "rd" overrides take the capacity fields (bytes 1-5, or the "SW" form
// stamp at 16-18) into their own hands, so no product needs to be found.
bool RdOverridesCapacity(const RecordOverrides& rd);

// Byte 0 = A5, the capacity product of the world's capacity, bytes 6-7 = 2048 blocks per
// zone, then the world's overrides.
RdRecord BuildRdRecord(const DriveConfig& drive);

// A valid block: the USB device descriptor the info block search looks for (bytes 0-7 =
// 12 01 00 02 00 00 00 40, 12-15 = 00 01 01 02, serial index 3 at 16), every other byte
// its own offset's low byte, then the world's overrides.
InfoBlock BuildInfoBlock(const DriveConfig& drive);

// Entry i carries its own number in its second byte; the count byte says two are in use.
AreaTable BuildAreaTable(const DriveConfig& drive);

}  // namespace llf::emu
