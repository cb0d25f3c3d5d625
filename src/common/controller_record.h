#pragma once
// Byte positions in the controller information record (READ_INFO without a selector, 528
// bytes). Discovery, the engine and the volume builder read the same record; this is the one
// place that says where each value sits. 16-bit values are little-endian.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace llf {
namespace rec {

inline constexpr size_t kSerialNumberIndex = 16;  // 3 on a usable drive
inline constexpr size_t kSerialDescriptor = 96;   // length byte of the serial-number descriptor
inline constexpr size_t kSerialDescriptorLength = 26;
inline constexpr size_t kRevision = 148;       // firmware revision, 148-149
inline constexpr size_t kVariantFlags = 154;   // only the high nibble is looked at
inline constexpr size_t kAreaMode = 155;       // 3: the drive takes the area commands
inline constexpr size_t kFlashDeviceId = 172;  // flash device-id byte of the info block search
inline constexpr size_t kFlashExtra = 173;     // 2: the "RD" sum form adds its second term
inline constexpr size_t kSecondUnit = 204;
inline constexpr size_t kFamily = 382;  // controller code, high byte
inline constexpr size_t kModel = 383;   // controller code, low byte
inline constexpr size_t kVolumeMarker = 385;
inline constexpr size_t kLayout = 390;           // how the drive divides into volumes
inline constexpr size_t kFlashConfig = 396;      // flash configuration, both nibbles
inline constexpr size_t kSignatureChoice = 398;  // 'T': PREFORMAT takes the short signature
inline constexpr size_t kStampMarker = 450;      // firmware stamp: 0xFECA, then M, N, -, K
inline constexpr size_t kStampMajor = 452;
inline constexpr size_t kStampMinor = 453;
inline constexpr size_t kVariant = 454;
inline constexpr size_t kStampKind = 455;
inline constexpr size_t kRecordSize = 512;

// Bytes 450-451 hold 0xFECA when the firmware carries a version stamp.
inline bool HasFirmwareStamp(std::span<const uint8_t> record) {
  return record.size() > kStampMarker + 1 && Le16(record, kStampMarker) == 0xFECA;
}

}  // namespace rec

// Layout codes (byte kLayout): how the controller divides the drive into volumes. Any other
// code means a primary and a secondary volume, both FAT.
enum class Layout : uint8_t {
  Single = 3,       // the primary volume alone
  Floppy = 4,       // the secondary volume gets a floppy image
  TwoVolumes = 7,   // the secondary volume gets a FAT volume too
  Secure = 8,       // a password-protected secure volume
  SecondOnly = 13,  // the secondary volume alone
  None = 255,       // no valid layout
};

inline Layout LayoutOf(std::span<const uint8_t> record) { return Layout{record[rec::kLayout]}; }

// Modes the program does not handle: the engine refuses them before sending anything more.
inline bool LayoutRefused(Layout layout) {
  const auto code = static_cast<uint8_t>(layout);
  return code == 14 || code == 21 || code == 22 || code == 25;
}

// The layouts after whose preformat the drive shows new volumes, so it must be re-plugged.
inline bool LayoutNeedsReplug(Layout layout) {
  return layout == Layout::Floppy || layout == Layout::TwoVolumes || layout == Layout::Secure;
}


}  // namespace llf
