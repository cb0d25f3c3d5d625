#pragma once
// How the core reaches a drive: the system's drive letters, opening a drive, sending it SCSI
// commands and asking the system to hold or let go of it. Every call says what it requires
// and what it guarantees; a system implements them in its own terms (Windows volume handles
// and control codes, Linux sysfs and SG_IO) below this line.
#include <cstdint>
#include <span>

#include "platform/os_error.h"
#include "platform/scsi_command.h"

namespace llf {

// An open drive. Opaque to the core; kInvalidHandle means none. Kept numeric: trace lines
// print it.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// What a drive is opened for; a system may open it differently for each.
enum class OpenPurpose : uint8_t {
  kIdentify,      // discovery's questions to a candidate drive
  kCommand,       // one command of the format
  kPreformat,     // the preformat's own handle: nothing the system caches is left unwritten
  kSectorAccess,  // the sector transfers of a volume bound by letter
};

// What the core asks of the system about a drive it has open.
enum class VolumeControl : uint8_t {
  kLock,          // take the drive from the system's file systems for this handle alone
  kUnlock,        // give it back
  kDismount,      // the system forgets what it knew of the drive's volumes
  kAllowRemoval,  // the drive may be taken out (undoes a prevent-removal)
  kEject,         // the system lets the drive's medium go
};

class DriveAccess {
 public:
  virtual ~DriveAccess() = default;

  // The drive letters the system has now: bit 0 = A. Requires nothing.
  virtual uint32_t DriveLetters() = 0;
  // Whether the system can tell what device lies behind a letter; when it cannot, no letter
  // is a candidate for discovery.
  virtual bool CanTellDevices() = 0;
  // The letter's volume is on a removable USB device (discovery's candidates). Sends nothing
  // to the drive.
  virtual bool IsRemovableDevice(char letter) = 0;
  // The system counts the letter's drive as removable media. Sends nothing to the drive.
  virtual bool IsRemovableDrive(char letter) = 0;

  // Opens the letter's drive (letter 'A'..'Z' or 'a'..'z'); kInvalidHandle when it cannot be
  // had, and then LastOpenError says why. Every handle returned is closed by CloseDrive.
  virtual Handle OpenDrive(char letter, OpenPurpose purpose) = 0;
  // Why the last OpenDrive that failed failed; kind kNone (code 0) when the system cannot tell.
  // Commands run on one thread at a time, so "last" is theirs.
  virtual OsError LastOpenError() = 0;
  virtual void CloseDrive(Handle handle) = 0;

  // Sends one command on an open handle. Requires command.cdbLength in 1..16. With kStaged a
  // command of more than kStagedDataMax bytes is refused (kInvalidRequest) unsent; with the
  // in-place paths one whose `data` holds fewer than dataLength bytes is. The system touches
  // no byte outside `data`, and writes into it only for a carried Direction::In command.
  virtual ScsiOutcome Execute(Handle handle, const ScsiCommand& command, std::span<uint8_t> data,
                              DataPath path) = 0;
  // Asks the system for one control of an open handle; no error when it was done. A refusal
  // because the system will not give the drive up is kind kInUse.
  virtual OsError Control(Handle handle, VolumeControl control) = 0;
};

}  // namespace llf
