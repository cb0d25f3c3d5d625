/*
 * Finds drives by walking the drive letters up to Z and asking each removable volume who it is. A
 * letter must pass the drive mask and the mount path test before its volume is opened; INQUIRY and
 * READ_INFO then decide whether it is recorded. Volumes with the same serial descriptor share one
 * table entry, which holds a primary and a secondary letter. The reader dialect in the context
 * carries over from letter to letter, so the order of the scan matters.
 */
#include "device/drive_letter_scan.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "common/ascii_text.h"
#include "device/controller_identification.h"
#include "device/device_table.h"
#include "transport/command_set.h"
#include "transport/pass_through.h"

namespace llf {
namespace {

constexpr std::array<std::string_view, 4> kMountPrefixes = {
    "\\??\\STORAGE#RemovableMedia#", "\\??\\USBSTOR#CdRom&", "\\??\\USBSTOR#SFloppy&",
    "_??_USBSTOR#Disk&"};

// The mounted-device value is UTF-16; only its ASCII characters matter for the prefixes.
std::string NarrowPath(const std::vector<uint8_t>& value) {
  std::string out;
  // Units are little-endian: the bytes 5C 00 give a backslash. An odd last byte is dropped, and a
  // unit outside ASCII becomes 0x7f, a character no prefix contains.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const uint16_t unit = static_cast<uint16_t>(value[i] | (value[i + 1] << 8));
    if (unit == 0) break;
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x7f');
  }
  return out;
}

// Closes the candidate volume on every way out of its scan step.
class ScanVolume {
 public:
  ScanVolume(Platform& p, Handle h) : platform_(p), handle_(h) {}
  ~ScanVolume() {
    // A failed open leaves the invalid handle here, and that one must not be closed.
    if (handle_ != kInvalidHandle) platform_.CloseVolume(handle_);
  }
  ScanVolume(const ScanVolume&) = delete;
  ScanVolume& operator=(const ScanVolume&) = delete;
  Handle get() const { return handle_; }

 private:
  Platform& platform_;
  Handle handle_;
};

bool Succeeded(const PtOutcome& outcome) { return outcome.carried && outcome.status == 0; }

void ScanLetter(Context& ctx, char letter) {
  Platform& platform = ctx.platform;
  const std::string valueName = std::string("\\DosDevices\\") + letter + ":";
  const std::optional<std::vector<uint8_t>> value = platform.MountedDevice(valueName, 510);
  if (!value || !IsRemovableMountPath(NarrowPath(*value))) return;

  const std::string deviceName = std::string("\\\\.\\") + letter + ":";
  ScanVolume volume(platform,
                    platform.OpenVolume(deviceName, sys::kGenericRead | sys::kGenericWrite,
                                        sys::kShareRead | sys::kShareWrite, sys::kOpenExisting,
                                        0));
  if (volume.get() == kInvalidHandle) return;
  ctx.NoteVolumeOpened(volume.get(), std::string(1, letter));

  // 44 bytes reach exactly to the end of an eight-character signature at offset 36.
  std::array<uint8_t, 44> inquiry{};
  if (!Succeeded(PtSendBuffered(ctx, volume.get(), Inquiry(), inquiry))) return;

  // A card reader is recognised only while the dialect is already 1; otherwise it has to pass the
  // signature tests like any other volume.
  const bool reader = ctx.readerDialect == 1 && IsCardReader(inquiry);
  if (!reader) {
    if (HasAltSignature(inquiry)) {
      NT_ModeSwitch(ctx, letter);  // its result does not matter
    } else if (!HasMakerSignature(inquiry)) {
      return;
    }
  }

  std::array<uint8_t, 528> record{};
  const ScsiCommand readInfo = reader ? ReadInfoReader() : ReadInfo(std::nullopt);
  // The command's own data length sets how much of the buffer is filled, so it must not exceed
  // 528; bytes beyond it stay zero.
  if (!Succeeded(PtSendBuffered(ctx, volume.get(), readInfo,
                                std::span<uint8_t>(record).first(readInfo.dataLength)))) {
    return;
  }
  if (!FirmwareAccepted(record, StampCompare::Signed)) return;

  if (reader) ctx.readerDialect = 1;
  if (record[rec::kVolumeMarker] != 0) {
    if (DeviceEntry* entry = RecordVolume(ctx, record)) {
      entry->secondaryLetter = letter;
      // A secondary volume fills in the code only while it is still 0, whereas a primary one
      // overwrites it. The primary record's code therefore stands whichever letter comes first.
      if (entry->controllerCode == 0) entry->controllerCode = ControllerCodeOf(record);
    }
  } else {
    // From here on, later letters of this scan are no longer tried as card readers.
    if (!reader) ctx.readerDialect = 0;
    if (DeviceEntry* entry = RecordVolume(ctx, record)) {
      entry->primaryLetter = letter;
      entry->controllerCode = ControllerCodeOf(record);
    }
  }
}

}  // namespace

bool IsRemovableMountPath(std::string_view path) {
  for (std::string_view prefix : kMountPrefixes) {
    // substr stops at the end of the path, so a path shorter than the prefix is not read past its
    // end.
    if (EqualsIgnoringCase(path.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

void ScanDriveLetters(Context& ctx, char firstLetter) {
  const uint32_t mask = ctx.platform.LogicalDriveMask();
  if (!ctx.platform.MountedDevicesReadable()) return;
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(firstLetter)));
  // Bit 0 of the mask is A, so C is tested with 1 << 2. A first character that is not a letter
  // ends the loop before its first step.
  for (char letter = first; letter >= 'A' && letter <= 'Z'; ++letter) {
    if ((mask & (1u << (letter - 'A'))) == 0) continue;
    ScanLetter(ctx, letter);
  }
}

}  // namespace llf
