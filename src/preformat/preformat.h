#pragma once
#include <array>
#include <cstdint>

#include "preformat/bad_blocks.h"
#include "preformat/verification.h"
#include "preformat/written_volumes.h"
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
  // The format went through, but what it wrote did not read back as written (or the drive
  // could not be found again to read it). No row of its own: "Format FAILED!!!", and the
  // line that says what was found.
  kResultVerificationFailed = -104,
};

// What one format did, as far as verification and the drive's report need it; all of it
// from what the engine read or wrote anyway.
struct FormatRecord {
  uint16_t controllerCode = 0;
  std::array<uint8_t, 528> record{};  // the controller information record the engine read
  bool recordRead = false;
  uint64_t capacity = 0;              // sectors, as the controller's records gave them
  bool preformatSent = false;
  int preformatResult = 0;            // the preformat phase's own outcome, which it sets aside
  bool areaBlockSent = false;         // the secure volume's area block (tag and PIN)
  int areaBlockResult = 0;            // its write's outcome, which the sequence sets aside
  bool markingRan = false;            // the bad-block walk of the one flash that needs it
  MarkingCounts marking;              // what it met
  bool restarted = false;             // the closing START STOP UNIT was sent
  WrittenVolumes volumes;             // the last volume set-up's
  bool verified = false;              // verification ran
  VerifyOutcome verification;
};

// The low-level format of entry 0 of the device table. Returns kPreformatOk or a failure
// code (a PreformatResult or a failing command's code).
// `record`, when given, gets what the format did.
int32_t PreFormat(Context& ctx, uint8_t formatType, bool onePlane,
                  FormatRecord* record = nullptr);

}  // namespace llf
