/*
 * Computes the starting bytes of the controller's RD record, info block and area table from a
 * DriveConfig. Each builder fills in its defaults first and applies the configured overrides last,
 * so an override wins over any default, including the product that FactorCapacity found. Override
 * offsets index the arrays directly and must lie inside them. When a capacity has no product,
 * bytes 1-5 stay zero unless overrides set them.
 */
#include "emu/drive_records.h"

#include "common/bytes.h"

namespace llf::emu {
namespace {

constexpr uint16_t kBlocksPerZone = 2048;

std::optional<uint8_t> FewestZones(uint64_t m) {
  for (uint64_t z = 1; z <= 255; ++z)
    if (m % z == 0 && m / z <= 0xFFFF) return static_cast<uint8_t>(z);
  return std::nullopt;
}

}  // namespace

std::optional<CapacityProduct> FactorCapacity(uint64_t capacity) {
  if (capacity == 0) return std::nullopt;
  // Tries b = 1024, 512 and so on down to 1; the first that yields a product wins. For 134217728
  // sectors, b = 1024 leaves m = 131072: z = 1 and 2 leave more than 65535 and 3 does not divide,
  // so the result is 4 × 32768 × 1024.
  for (uint64_t b = 1024; b >= 1; b /= 2) {
    if (capacity % b != 0) continue;
    if (const auto z = FewestZones(capacity / b))
      return CapacityProduct{*z, static_cast<uint16_t>(capacity / b / *z),
                             static_cast<uint16_t>(b)};
  }
  // Odd capacities: any divisor pair will do.
  for (uint64_t z = 1; z <= 255; ++z) {
    if (capacity % z != 0) continue;
    const uint64_t m = capacity / z;
    // The smallest b that keeps m / b within 16 bits, rounded up: m = 100000 gives 2.
    const uint64_t lowest = (m + 0xFFFE) / 0xFFFF;
    for (uint64_t b = 0xFFFF; b >= lowest && b >= 1; --b) {
      if (m % b == 0)
        return CapacityProduct{static_cast<uint8_t>(z), static_cast<uint16_t>(m / b),
                               static_cast<uint16_t>(b)};
    }
  }
  return std::nullopt;
}

bool RdOverridesCapacity(const RecordOverrides& rd) {
  for (const auto& [offset, value] : rd)
    if ((offset >= 1 && offset <= 5) || (offset >= 16 && offset <= 18)) return true;
  return false;
}

RdRecord BuildRdRecord(const DriveConfig& d) {
  RdRecord r{};
  r[0] = 0xA5;
  if (const auto p = FactorCapacity(d.capacity)) {
    r[1] = p->zones;
    PutLe16(r, 2, p->a);
    PutLe16(r, 4, p->b);
  }
  PutLe16(r, 6, kBlocksPerZone);
  for (size_t i = kRecordSize; i < kRecordReplySize; ++i)
    r[i] = static_cast<uint8_t>(0xD0 + (i - kRecordSize));
  for (const auto& [offset, value] : d.rd) r[offset] = value;
  return r;
}

InfoBlock BuildInfoBlock(const DriveConfig& d) {
  InfoBlock b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  constexpr uint8_t kDescriptor[] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
  std::copy(std::begin(kDescriptor), std::end(kDescriptor), b.begin());
  PutLe16(b, 8, 0xFFF0);  // the same test vendor id as the controller record
  PutLe16(b, 10, d.controller);
  b[12] = 0x00;
  b[13] = 0x01;
  b[14] = 0x01;
  b[15] = 0x02;
  b[16] = 0x03;
  b[17] = 0x01;
  for (const auto& [offset, value] : d.info) b[offset] = value;
  return b;
}

AreaTable BuildAreaTable(const DriveConfig& d) {
  AreaTable t{};
  t[0] = 2;
  for (size_t i = 0; i < 8; ++i) t[2 + 8 * i] = static_cast<uint8_t>(i);
  for (const auto& [offset, value] : d.areaTable) t[offset] = value;
  return t;
}

}  // namespace llf::emu
