#pragma once
#include <cstdint>

#include "transport/context.h"
#include "transport/volume_steps.h"

namespace llf {

// Every code the engine makes itself. PreFormat may also hand back a failing command's own
// code (WriteAreaTable, SecureSetup, START STOP UNIT), so it returns int32_t; the dialog
// switches on these names.
enum PreformatResult : int32_t {
  kPreformatOk = 0,
  kUnsupportedMode = 0x2045099,   // layout code 14, 21, 22 or 25
  kRecordCorrupted = 0x524D41,    // "AMR": no valid layout, serial index or serial number
  kNotSupported = 0x414553,       // "SEA": a controller or variant the engine refuses
  kInfoSearchFailed = -4,         // an untrusted controller's info block is not in its flash
  kWriteInfoFailed = -6,          // the area table could not be read, or WRITE_INFO failed
  kSecureStatusFailed = 1,        // the secure status could not be read
  kCapacityNoMarker = 165,        // a listed controller's "RD" record lacks its 0xA5 marker
  kSecureCheckFailed = kSecureFailed,  // the drive stayed busy with its secure volume
  // The confirmed drive was not found by a probe after start-up (the worker's, or the one
  // after the re-plug prompt); nothing more was sent. No row of its own: "Format FAILED!!!".
  kResultDriveNotFound = -101,
  // The platform could not take the drive from the system (a partition in use, or no right
  // to hold the disk), so a command that changes the drive was refused before it was sent;
  // the platform's own line names what holds it. No row of its own: "Format FAILED!!!".
  kResultDriveInUse = -102,
  // The controller information record could not be read at the start: nothing is known of
  // the drive, which is not the same as a drive whose record is corrupted. No row of its
  // own: "Format FAILED!!!".
  kRecordUnreadable = -103,
};

// The low-level format of entry 0 of the device table. Returns kPreformatOk or a failure
// code (a PreformatResult or a failing command's code).
int32_t PreFormat(Context& ctx, uint8_t formatType, bool onePlane);

}  // namespace llf
