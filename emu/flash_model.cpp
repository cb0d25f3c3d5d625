/*
 * Models raw flash sparsely: the constructor lays down the controller's own pages, Write records
 * the host's, and Read makes up any other page on demand. Host pages are kept apart from placed
 * ones, so written() yields just what has to be saved between runs.
 */
#include "emu/flash_model.h"

#include <algorithm>

#include "common/bytes.h"

namespace llf::emu {
namespace {

FlashPage ErasedPage() {
  FlashPage p;
  p.fill(0xFF);
  return p;
}

}  // namespace

// The two halves of `config` choose among sizes for the same id. For id 0x76, config 0x12 gives
// 256, 0x10 gives 64 and 0x02 gives 32 × 4 = 128.
std::optional<uint32_t> FlashSectorsPerBlock(uint8_t d, uint8_t config) {
  const uint8_t high = config >> 4;
  const uint8_t low = config & 0x0F;
  const bool p = high == 1 || high == 3;
  const bool q = low == 2;
  const uint32_t a = low == 2 ? 4 : low == 3 ? 2 : 1;
  switch (d) {
    case 0x6E:
    case 0xE8:
    case 0xEC:
    case 0x64:
    case 0xEA:
    case 0x6B:
    case 0xE3:
    case 0xE5:
    case 0xD6:
    case 0xE6:
      return 16;
    case 0x73:
    case 0x75:
    case 0x01:
      return 32 * a;
    case 0x76:
    case 0x79:
      return p && q ? 256 : p ? 64 : 32 * a;
    case 0xF1:
    case 0xC1:
    case 0xCA:
      return 256 * a;
    case 0xDA:
    case 0xCC:
    case 0xDC:
      return p && q ? 256 : p ? 64 : 256 * a;
    default:
      return std::nullopt;
  }
}

FlashModel::FlashModel(const FlashConfig& flash, uint32_t sectorsPerBlock,
                       std::span<const uint8_t> infoBlock) {
  for (const auto& [block, address] : flash.mapped) mapped_[block] = address;
  for (const FlashBlockRef& block : flash.bad) bad_.insert(block);
  for (uint16_t block : flash.infoBlocks) {
    // The controller's own blocks carry spare byte 2 = 00: that is what the search checks.
    FlashPage header = ErasedPage();
    std::fill_n(header.begin(), 512, uint8_t{0});
    std::copy(kCardHeader.begin(), kCardHeader.end(), header.begin());
    header[kSpareAddressHigh] = 0x00;
    placed_[{0, block, 0}] = header;
    FlashPage info = ErasedPage();
    // At most the first 512 bytes are copied, so the rest of a longer block never reaches the
    // spare area; a shorter one leaves FF behind it.
    std::copy_n(infoBlock.begin(), std::min<size_t>(512, infoBlock.size()), info.begin());
    info[kSpareAddressHigh] = 0x00;
    // Pages count from 0: with 16 sectors per block this is page 15.
    placed_[{0, block, static_cast<uint16_t>(sectorsPerBlock - 1)}] = info;
  }
}

FlashPage FlashModel::Read(const FlashAddress& at) const {
  // The order matters: a host write hides a placed page. Stored pages are returned as they are;
  // mapped and bad marks are added only to pages made up below.
  if (auto it = written_.find(at); it != written_.end()) return it->second;
  if (auto it = placed_.find(at); it != placed_.end()) return it->second;
  FlashPage p = ErasedPage();
  const FlashBlockRef block{at.zone, at.block};
  if (auto it = mapped_.find(block); it != mapped_.end()) PutBe16(p, kSpareAddressHigh, it->second);
  if (bad_.contains(block)) p[kSpareStatus] = 0x00;
  return p;
}

// Replaces the whole page, spare area included. Unlike real NAND, no erase is needed to turn 0
// bits back into 1.
void FlashModel::Write(const FlashAddress& at, std::span<const uint8_t, kFlashPageSize> page) {
  std::copy(page.begin(), page.end(), written_[at].begin());
}

}  // namespace llf::emu
