/*
 * Walks the upper blocks of each flash zone and turns free ones into spares or marks them bad.
 * NeedsBadBlockMarking tells the caller whether the walk applies; MarkBadBlocks checks part of
 * that again, then steps from the top block down and hands single pages to Walk::Examine. Walk
 * keeps the spare counters and totals across those calls, so the order of visits decides which
 * blocks become spares.
 */
#include "engine/bad_blocks.h"

#include <array>

#include "common/bytes.h"
#include "common/controller_record.h"
#include "common/text_format.h"
#include "discovery/controller_traits.h"
#include "transport/dispatch/dispatch.h"

namespace llf {
namespace {

constexpr uint16_t kBlocksPerZone = 2048;
constexpr uint8_t kPageMode = 0x80;
constexpr uint16_t kSparesPerBank = 31;

// Needs at least four id bytes. Bits 4 and 5 of id[2] must read 01, and the top bit of id[3] must
// be set.
bool FlashIdMatches(std::span<const uint8_t> id) {
  return id[0] == 0xEC && (id[1] == 0xDC || id[1] == 0xD3 || id[1] == 0xD5) &&
         (id[3] & 0x80) != 0 && (id[2] & 0x30) == 0x10;
}

struct Walk {
  Context& ctx;
  uint16_t blockCount;
  std::array<std::array<uint16_t, 4>, 16> spares{};
  MarkingCounts counts{};

  // Handles one page. A page that cannot be read is passed over and counted nowhere.
  void Examine(uint8_t zone, uint16_t block, uint16_t page, int bank) {
    std::array<uint8_t, 528> data{};
    const char letter = ctx.discovery.currentLetter;
    if (!ReadPage(ctx, letter, zone, block, page, kPageMode, true, data).Ok()) return;
    if (data[517] != 0xFF) {
      ++counts.foundBad;
      return;
    }
    const uint16_t la = Be16(data, 514);
    // A mapped page stays untouched when its number is within the block count. With a count of
    // 984, 0x17C0 masks to 0x7C0 (1984), halves to 992 and is a candidate, while 0x1010 gives 8
    // and is kept.
    if (la != 0xFFFF && ((la & 0x0FFF) >> 1) <= blockCount) return;
    uint16_t& counter = spares[zone & 0x0F][static_cast<size_t>(bank)];
    if (counter < kSparesPerBank) {
      ++counter;
      ++counts.spares;
      // A page already reading 0xFFFF is unmapped, so it becomes a spare without a write.
      if (la != 0xFFFF) {
        data[514] = 0xFF;
        data[515] = 0xFF;
        // Not examined: the walk goes over every block whatever one write gives.
        (void)WritePage(ctx, letter, zone, block, page, kPageMode, true, data);
      }
      ctx.Diagnostic(
          Format("zone %d bank %d block %d(0x%x) set to spare\r\n", zone, bank, block, block));
    } else {
      ++counts.newlyMarked;
      std::array<uint8_t, 528> bad{};
      bad[517] = 0xF0;
      (void)WritePage(ctx, letter, zone, block, page, kPageMode, true, bad);  // as above
      ctx.Diagnostic(
          Format("zone %d bank %d block %d(0x%x) mark bad\r\n", zone, bank, block, block));
    }
  }
};

}  // namespace

bool NeedsBadBlockMarking(std::span<const uint8_t> record, std::span<const uint8_t> rd,
                          std::span<const uint8_t> flashId) {
  const uint16_t code = static_cast<uint16_t>((record[rec::kFamily] << 8) | record[rec::kModel]);
  return TraitsOf(code).marksBadBlocks && Le16(record, rec::kRevision) == 0x0003 &&
         Le16(rd, 6) == kBlocksPerZone && FlashIdMatches(flashId);
}

int MarkBadBlocks(Context& ctx, std::span<const uint8_t> record, std::span<const uint8_t> rd,
                  std::span<const uint8_t> flashId, uint16_t blockCount, MarkingCounts* counts) {
  if (blockCount >= 992) return 0;
  if (Le16(rd, 6) != kBlocksPerZone) {
    ctx.PlainOutput("No need to mark bad for smaller maxLBA.\n");
    return 0;
  }
  if (!FlashIdMatches(flashId)) {
    ctx.PlainOutput("Error happen. Should not have this case.\n");
    return -10;
  }
  const uint8_t zones = rd[1];
  const uint16_t blocksPerZone = Le16(rd, 6);
  // One step per 64 in the word: 512 gives 8, so only offset 0 is visited without two planes; 1024
  // gives 16, which adds offset 8 as bank 2.
  const auto pageStep = static_cast<uint8_t>(Le16(rd, 4) >> 6);
  const bool twoPlane = (record[rec::kFlashConfig] & 0x03) == 0x03;
  Walk walk{ctx, blockCount, {}};
  // The spare counters hold 16 zones; a record claiming more would run past them.
  const uint8_t zoneLimit = zones > 16 ? 16 : zones;
  for (uint8_t z = 0; z < zoneLimit; ++z) {
    // Only even blocks are visited. With a count of 984 they run from 2046 down to 1968, 40 per
    // zone; if all are free in a bank, 31 become spares and 9 are marked bad.
    for (int b = blocksPerZone - 2; b >= 2 * static_cast<int>(blockCount); b -= 2) {
      const auto block = static_cast<uint16_t>(b);
      for (uint32_t k = 0; k < pageStep;) {
        walk.Examine(z, block, static_cast<uint16_t>(k), k == 0 ? 0 : 2);
        if (twoPlane) {
          walk.Examine(z, block, static_cast<uint16_t>(k + 1), k + 1 == 1 ? 1 : 3);
          k += 16;
        } else {
          k += 8;
        }
      }
    }
  }
  // The early returns above leave the caller's counts as they were.
  if (counts != nullptr) *counts = walk.counts;
  return 0;
}

}  // namespace llf
