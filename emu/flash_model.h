#pragma once
// The drive's raw NAND flash as the page commands see it: 528-byte pages (512 data bytes and
// a 16-byte spare area) addressed by zone (chip byte), physical block and page. Only pages the
// world places or the host writes are held; every other page reads erased (all FF: spare
// byte 5 = FF, a good block; spare bytes 2-3 = FF FF, unmapped), with the world's mapped and
// bad blocks showing their marks in every page.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include "emu/world.h"

namespace llf::emu {

inline constexpr size_t kFlashPageSize = 528;
inline constexpr size_t kSpareAddressHigh = 514;  // spare byte 2: logical address, big-endian
inline constexpr size_t kSpareStatus = 517;       // spare byte 5: FF = good block

using FlashPage = std::array<uint8_t, kFlashPageSize>;

// The 20-byte card information header that marks the block holding the info block.
inline constexpr std::array<uint8_t, 20> kCardHeader = {0x01, 0x03, 0xD9, 0x01, 0xFF, 0x18, 0x02,
                                                        0xDF, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00,
                                                        0x00, 0x21, 0x02, 0x04, 0x01, 0x22};

// Sectors per flash block for the flash device-id byte (record byte 172) and the flash
// configuration byte (record byte 396); nullopt for an id whose block size we do not know.
std::optional<uint32_t> FlashSectorsPerBlock(uint8_t deviceId, uint8_t config);

struct FlashAddress {
  uint8_t zone = 0;
  uint16_t block = 0;
  uint16_t page = 0;
  auto operator<=>(const FlashAddress&) const = default;
};

class FlashModel {
 public:
  // `infoBlock` goes into the last sector of each world info block (sectorsPerBlock − 1),
  // behind the card header in its first sector.
  FlashModel(const FlashConfig& flash, uint32_t sectorsPerBlock,
             std::span<const uint8_t> infoBlock);

  FlashPage Read(const FlashAddress& at) const;
  void Write(const FlashAddress& at, std::span<const uint8_t, kFlashPageSize> page);
  // Pages the host wrote, by address (the last write of each).
  const std::map<FlashAddress, FlashPage>& written() const { return written_; }

 private:
  std::map<FlashAddress, FlashPage> placed_;
  std::map<FlashAddress, FlashPage> written_;
  std::map<FlashBlockRef, uint16_t> mapped_;
  std::set<FlashBlockRef> bad_;
};

}  // namespace llf::emu
