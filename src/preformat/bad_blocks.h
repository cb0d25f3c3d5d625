#pragma once
// Spare assignment and bad-block marking for the one controller and flash combination whose
// spares the engine reserves itself.
#include <cstdint>
#include <span>

#include "transport/context.h"

namespace llf {

bool NeedsBadBlockMarking(std::span<const uint8_t> record, std::span<const uint8_t> rd,
                          std::span<const uint8_t> flashId);

// Walks the top blocks of every zone: the first 31 free candidates per zone and bank become
// unmapped spares, later ones are marked bad. 0, or -10 for a flash id that does not match.
int MarkBadBlocks(Context& ctx, std::span<const uint8_t> record, std::span<const uint8_t> rd,
                  std::span<const uint8_t> flashId, uint16_t blockCount);

}  // namespace llf
