#pragma once
// The device table and the rules every discovery scan shares.
#include <cstdint>
#include <span>

#include "common/controller_record.h"
#include "transport/context.h"

namespace llf {

// The pass-through scan compares the stamp numbers as signed bytes, the others as unsigned.
enum class StampCompare { Signed, Unsigned };

[[nodiscard]] bool FirmwareAccepted(std::span<const uint8_t> record, StampCompare compare);

// INQUIRY identities: KDRX1234 at 36 or KDRX at 32; FFAP1234 at 36; "USB Reader      01.A"
// at 16.
[[nodiscard]] bool HasMakerSignature(std::span<const uint8_t> inquiry);
[[nodiscard]] bool HasAltSignature(std::span<const uint8_t> inquiry);
[[nodiscard]] bool IsCardReader(std::span<const uint8_t> inquiry);

// Records one volume of an accepted drive: finds the entry with the same serial descriptor
// or opens a new one. Returns the entry, or nullptr when the table is full.
[[nodiscard]] DeviceEntry* RecordVolume(Context& ctx, std::span<const uint8_t> record);

void ClearDeviceTable(Context& ctx);
void SelectDevice(Context& ctx, size_t index);

}  // namespace llf
