/*
 * Works out a drive's sector count in one of two ways. ComputeCapacity takes listed controllers
 * through the formulas of CapacityFromRd, and asks the drive itself for the others.
 */
#include "engine/capacity.h"

#include "common/bytes.h"
#include "common/controller_record.h"
#include "discovery/controller_traits.h"
#include "transport/dispatch/dispatch.h"
#include "transport/transport.h"

namespace llf {

uint32_t CapacityFromRd(std::span<const uint8_t> record, std::span<const uint8_t> rd) {
  uint32_t capacity = 0;
  if (rd[16] == 'S' && rd[17] == 'W' && rd[18] == 2) {
    if (rd[13] == 0xAD || rd[13] == 0xDD) {
      capacity = Le16(rd, 25) + (record[rec::kFlashExtra] == 2 ? Le16(rd, 29) : 0u);
    } else {
      capacity = static_cast<uint32_t>(Le16(rd, 21)) * Le16(rd, 4);
    }
    // Both 0 and 0xFF mean no multiplier here; a 0 let through would wipe out the capacity.
    if (rd[35] != 0 && rd[35] != 0xFF) capacity *= rd[35];
  } else {
    // With rd[1] = 4 and words of 1000 and 256, this gives 1,024,000.
    capacity = static_cast<uint32_t>(rd[1]) * Le16(rd, 2) * Le16(rd, 4);
  }
  return capacity;
}

bool ComputeCapacity(Context& ctx, uint16_t controllerCode, std::span<const uint8_t> record,
                     std::span<const uint8_t> rd, uint64_t& capacity) {
  if (TraitsOf(controllerCode).listed) {
    if (rd[0] != 0xA5) return false;
    capacity = CapacityFromRd(record, rd);
    return true;
  }
  // The drive's own primary volume: its letter, adapter and target, or unit and logical unit.
  const SectorAddress at = CurrentTransport(ctx).PrimaryAddress(ctx, ctx.discovery.deviceTable[0]);
  const uint32_t last = WaitCapacity(ctx, at.device, at.unit);
  // A last address of 0 is taken as no capacity, not as a drive of one sector.
  capacity = last != 0 ? SectorsThrough(last) : 0;
  return true;
}

}  // namespace llf
