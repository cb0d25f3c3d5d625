#pragma once
// The info block: the controller's 512-byte record of its flash parameters that must
// survive a preformat.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "transport/context.h"

namespace llf {

inline constexpr size_t kInfoBlockSize = 528;  // 512 bytes + the page's spare area

struct FlashLayout {
  uint32_t blocks = 0;           // H: flash blocks to scan
  uint32_t sectorsPerBlock = 0;  // S
};

// H and S from the flash device-id byte (record byte 172) and the flash configuration byte
// (record byte 396); nullopt for a device id the table does not hold.
std::optional<FlashLayout> FlashGeometry(uint8_t deviceId, uint8_t flashConfig);

// Searches the flash for the block holding the info block; 0 with the 528 bytes in `out`,
// -2 when no block qualifies.
int FindInfoBlock(Context& ctx, char letter, const FlashLayout& geometry,
                  std::span<uint8_t, kInfoBlockSize> out);

// Edits the flash parameters of the info block in place for the four controllers that need it.
void PatchInfoBlock(uint16_t controllerCode, std::span<uint8_t> block);

}  // namespace llf
