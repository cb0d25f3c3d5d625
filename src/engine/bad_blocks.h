#pragma once
// Spare assignment and bad-block marking for the one controller and flash combination whose
// spares the engine reserves itself.
#include <cstdint>
#include <span>

#include "transport/context.h"

namespace llf {

bool NeedsBadBlockMarking(std::span<const uint8_t> record, std::span<const uint8_t> rd,
                          std::span<const uint8_t> flashId);

// What the walk met, counted per block of a bank: blocks it found marked bad already, blocks
// it made spares, blocks it marked bad.
struct MarkingCounts {
  uint32_t foundBad = 0;
  uint32_t spares = 0;
  uint32_t newlyMarked = 0;
};

// Walks the top blocks of every zone: the first 31 free candidates per zone and bank become
// unmapped spares, later ones are marked bad. 0, or -10 for a flash id that does not match.
// `counts`, when given, gets what the walk met.
int MarkBadBlocks(Context& ctx, std::span<const uint8_t> record, std::span<const uint8_t> rd,
                  std::span<const uint8_t> flashId, uint16_t blockCount,
                  MarkingCounts* counts = nullptr);

}  // namespace llf
