#pragma once
#include <cstdint>
#include <span>

#include "transport/context.h"

namespace llf {

// The drive's sector count: from the "RD" record for listed controllers (false when the
// record lacks its marker, and `capacity` is left alone), from READ CAPACITY for the others
// (2^32 for a drive whose last LBA is 0xFFFFFFFF).
[[nodiscard]] bool ComputeCapacity(Context& ctx, uint16_t controllerCode,
                                   std::span<const uint8_t> record, std::span<const uint8_t> rd,
                                   uint64_t& capacity);

// The "RD" record's formulas alone.
uint32_t CapacityFromRd(std::span<const uint8_t> record, std::span<const uint8_t> rd);

}  // namespace llf
