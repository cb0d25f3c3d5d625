/*
 * Scans the drive letters for volumes of accepted drives and records them in the device table. The
 * platform says which letters exist and which are removable; a candidate is then opened,
 * identified by INQUIRY, and judged by the firmware stamp in its information record. A failure at
 * any step skips that letter and the scan goes on. The volume marker decides whether the letter
 * becomes the entry's primary or secondary one.
 */
#include "discovery/drive_letter_scan.h"

#include <array>
#include <cctype>
#include <optional>

#include "discovery/controller_identification.h"
#include "discovery/device_table.h"
#include "transport/command_set.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

// Closes the candidate volume on every way out of its scan step.
class ScanVolume {
 public:
  ScanVolume(Platform& p, Handle h) : platform_(p), handle_(h) {}
  ~ScanVolume() {
    if (handle_ != kInvalidHandle) platform_.CloseDrive(handle_);
  }
  ScanVolume(const ScanVolume&) = delete;
  ScanVolume& operator=(const ScanVolume&) = delete;
  Handle get() const { return handle_; }

 private:
  Platform& platform_;
  Handle handle_;
};

bool Succeeded(const ScsiOutcome& outcome) { return outcome.Good(); }

void ScanLetter(Context& ctx, char letter) {
  Platform& platform = ctx.platform;
  // Asked before the open, so that no command goes to a volume that is not removable.
  if (!platform.IsRemovableDevice(letter)) return;

  ScanVolume volume(platform, platform.OpenDrive(letter, OpenPurpose::kIdentify));
  if (volume.get() == kInvalidHandle) return;
  ctx.NoteVolumeOpened(volume.get(), std::string(1, letter));

  std::array<uint8_t, 44> inquiry{};
  if (!Succeeded(SendCommand(ctx, volume.get(), Inquiry(), inquiry, DataPath::kStaged))) return;

  // The dialect left by earlier letters or scans counts here: unless it is 1, a card reader is
  // judged by its signatures alone.
  const bool reader = ctx.discovery.readerDialect == 1 && IsCardReader(inquiry);
  if (!reader) {
    if (HasAltSignature(inquiry)) {
      (void)PtSwitchMode(ctx, letter);  // its result does not matter
    } else if (!HasMakerSignature(inquiry)) {
      return;
    }
  }

  std::array<uint8_t, 528> record{};
  // The reader has its own form of the command, and its data length may differ, so the length is
  // taken from the command built here.
  const ScsiCommand readInfo = reader ? ReadInfoReader() : ReadInfo(std::nullopt);
  if (!Succeeded(SendCommand(ctx, volume.get(), readInfo,
                             std::span<uint8_t>(record).first(readInfo.dataLength),
                             DataPath::kStaged))) {
    return;
  }
  if (!FirmwareAccepted(record, StampCompare::Signed)) return;

  if (reader) ctx.discovery.readerDialect = 1;
  if (record[rec::kVolumeMarker] != 0) {
    // With the table full there is no entry, and the volume is passed over.
    if (DeviceEntry* entry = RecordVolume(ctx, record)) {
      entry->secondaryLetter = letter;
      // Only a code still 0 is filled in, so the one from the primary volume is kept if that was
      // scanned first.
      if (entry->controllerCode == 0) entry->controllerCode = ControllerCodeOf(record);
    }
  } else {
    // A primary volume that is not a reader's turns the reader dialect off for the letters after
    // it.
    if (!reader) ctx.discovery.readerDialect = 0;
    if (DeviceEntry* entry = RecordVolume(ctx, record)) {
      entry->primaryLetter = letter;
      entry->controllerCode = ControllerCodeOf(record);
    }
  }
}

}  // namespace

void ScanDriveLetters(Context& ctx, char firstLetter) {
  const uint32_t mask = ctx.platform.DriveLetters();
  // If the platform cannot tell devices apart, no letter is tried and the table stays as it was.
  if (!ctx.platform.CanTellDevices()) return;
  // toupper is defined only for unsigned char values and EOF, hence the inner cast.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(firstLetter)));
  for (char letter = first; letter >= 'A' && letter <= 'Z'; ++letter) {
    if ((mask & (1u << (letter - 'A'))) == 0) continue;
    ScanLetter(ctx, letter);
  }
}

}  // namespace llf
