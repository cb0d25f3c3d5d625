/*
 * Finds the info block in the flash and edits its parameters in memory. FlashGeometry supplies the
 * limits of the search, and FindInfoBlock reads the first page of each block and, if that looks
 * right, the last one. PatchInfoBlock sends nothing to the drive; its caller decides when the
 * edited bytes are written.
 */
#include "engine/info_block.h"

#include <algorithm>

#include "transport/dispatch/dispatch.h"

namespace llf {
namespace {

constexpr std::array<uint8_t, 20> kCardInfoHeader = {0x01, 0x03, 0xD9, 0x01, 0xFF, 0x18, 0x02,
                                                     0xDF, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00,
                                                     0x00, 0x21, 0x02, 0x04, 0x01, 0x22};
constexpr std::array<uint8_t, 8> kDescriptorHead = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
constexpr std::array<uint8_t, 4> kDescriptorRelease = {0x00, 0x01, 0x01, 0x02};

// Makes no bounds check: the pattern must fit into the data from the given offset.
bool HasAt(std::span<const uint8_t> data, size_t at, std::span<const uint8_t> pattern) {
  return std::equal(pattern.begin(), pattern.end(), data.begin() + static_cast<long>(at));
}

}  // namespace

std::optional<FlashLayout> FlashGeometry(uint8_t deviceId, uint8_t flashConfig) {
  const uint8_t high = flashConfig >> 4;
  const uint8_t low = flashConfig & 0x0F;
  const bool p = high == 1 || high == 3;
  const bool q = low == 2;
  // Multiplier for the low nibble; other nibbles are not known to occur, take 1.
  const uint32_t a = low == 2 ? 4 : low == 3 ? 2 : 1;
  // Zero means the high nibble sets no size, and the cases below fall back to the low nibble's
  // multiplier. For device 0xDA, configuration 0x12 gives 256 sectors, 0x13 gives 64, and 0x03
  // gives 256 * 2 = 512.
  const uint32_t pq = p && q ? 256 : p ? 64 : 0;
  switch (deviceId) {
    case 0x6E:
    case 0xE8:
    case 0xEC:
      return FlashLayout{256, 16};
    case 0x64:
    case 0xEA:
    case 0x6B:
    case 0xE3:
    case 0xE5:
      return FlashLayout{512, 16};
    case 0xD6:
    case 0xE6:
      return FlashLayout{1024, 16};
    case 0x73:
    case 0x75:
    case 0x01:
      return FlashLayout{1024, 32 * a};
    case 0x76:
      // The one id whose block count also depends on the configuration: 512 when both nibble tests
      // hold.
      return FlashLayout{p && q ? 512u : 1024u, pq != 0 ? pq : 32 * a};
    case 0x79:
      return FlashLayout{1024, pq != 0 ? pq : 32 * a};
    case 0xF1:
    case 0xC1:
    case 0xCA:
      return FlashLayout{1024, 256 * a};
    case 0xDA:
    case 0xCC:
    case 0xDC:
      return FlashLayout{1024, pq != 0 ? pq : 256 * a};
    default:
      return std::nullopt;
  }
}

int FindInfoBlock(Context& ctx, char letter, const FlashLayout& geometry,
                  std::span<uint8_t, kInfoBlockSize> out) {
  for (uint32_t b = 0; b < geometry.blocks; ++b) {
    std::array<uint8_t, kInfoBlockSize> first{};
    // Zeroed anew for each block, so a block whose first page fails the test cannot match on the
    // last page of an earlier one.
    std::array<uint8_t, kInfoBlockSize> last{};
    const auto block = static_cast<uint16_t>(b);
    // Not examined: the search goes by the headers the pages hold.
    (void)ReadPage(ctx, letter, 0, block, 0, 0, false, first);
    if ((first[514] == 0x00 || first[514] == 0xF0) && HasAt(first, 0, kCardInfoHeader)) {
      (void)ReadPage(ctx, letter, 0, block, static_cast<uint16_t>(geometry.sectorsPerBlock - 1), 0,
                     false, last);
    }
    // Bytes 8 to 11 lie between the two patterns and may hold anything. The first block that
    // matches ends the search, and the output is written only then.
    if (HasAt(last, 0, kDescriptorHead) && HasAt(last, 12, kDescriptorRelease)) {
      std::copy(last.begin(), last.end(), out.begin());
      return 0;
    }
  }
  return -2;
}

// The block must reach past index 270. Codes without a case leave it unchanged.
void PatchInfoBlock(uint16_t controllerCode, std::span<uint8_t> block) {
  auto add = [&](std::initializer_list<size_t> at, uint8_t n) {
    // Additions wrap at 8 bits and build on the present value, so a second pass over the same
    // block would shift it again; patch a fresh copy.
    for (size_t i : at) block[i] = static_cast<uint8_t>(block[i] + n);
  };
  auto set = [&](std::initializer_list<size_t> at, uint8_t v) {
    for (size_t i : at) block[i] = v;
  };
  switch (controllerCode) {
    case 0x2231:
      set({245}, 0);
      set({261, 262, 268, 269}, 3);
      break;
    case 0x2233:
      set({244, 245, 267}, 0);
      break;
    case 0x2250:
      set({244, 245}, 0);
      add({261, 262, 268, 269}, 1);
      set({267}, 1);
      set({188, 192, 270}, 0);
      break;
    case 0x2238:
      set({244, 245}, 0);
      set({260}, 1);
      // A byte of 3 becomes 5 here, but 4 under 0x2250.
      add({261, 262, 268, 269}, 2);
      set({267}, 1);
      set({188, 192, 270}, 0);
      break;
    default:
      break;
  }
}

}  // namespace llf
