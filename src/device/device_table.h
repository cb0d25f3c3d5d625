#pragma once
// The device table and the rules every discovery scan shares.
#include <cstdint>
#include <span>

#include "common/context.h"

namespace llf {

// Byte positions of the controller information record read by discovery.
namespace rec {
inline constexpr size_t kSerialNumberIndex = 16;
inline constexpr size_t kSerialDescriptor = 96;
inline constexpr size_t kSerialDescriptorLength = 26;
inline constexpr size_t kRevision = 148;
inline constexpr size_t kSecondUnit = 204;
inline constexpr size_t kFamily = 382;
inline constexpr size_t kModel = 383;
inline constexpr size_t kVolumeMarker = 385;
inline constexpr size_t kLayout = 390;
inline constexpr size_t kFlashConfig = 396;
inline constexpr size_t kStampMarker = 450;
inline constexpr size_t kStampMajor = 452;
inline constexpr size_t kStampMinor = 453;
inline constexpr size_t kVariant = 454;
inline constexpr size_t kStampKind = 455;
inline constexpr size_t kRecordSize = 512;
}  // namespace rec

// The pass-through scan compares the stamp numbers as signed bytes, the others as unsigned.
enum class StampCompare { Signed, Unsigned };

bool FirmwareAccepted(std::span<const uint8_t> record, StampCompare compare);

// INQUIRY identities.
bool HasMakerSignature(std::span<const uint8_t> inquiry);  // KDRX1234 at 36 or KDRX at 32
bool HasAltSignature(std::span<const uint8_t> inquiry);    // FFAP1234 at 36
bool IsCardReader(std::span<const uint8_t> inquiry);       // "USB Reader      01.A" at 16

// Records one volume of an accepted drive: finds the entry with the same serial descriptor
// or opens a new one. Returns the entry, or nullptr when the table is full.
DeviceEntry* RecordVolume(Context& ctx, std::span<const uint8_t> record);

void ClearDeviceTable(Context& ctx);
void SelectDevice(Context& ctx, size_t index);

}  // namespace llf
