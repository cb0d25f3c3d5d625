#pragma once
// How one format ended, in the engine's own terms. The numbers the user, the log, the JSON
// output and the exit status show come from ResultNumber alone.
#include <cstdint>
#include <optional>

#include "transport/command_result.h"

namespace llf {

enum class EngineResult : uint8_t {
  kOk,
  kUnsupportedMode,     // layout code 14, 21, 22 or 25
  kRecordCorrupted,     // no valid layout, serial index or serial number
  kNotSupported,        // a controller or variant the engine refuses
  kInfoSearchFailed,    // an untrusted controller's info block is not in its flash
  kWriteInfoFailed,     // the area table could not be read, or WRITE_INFO failed
  kSecureStatusFailed,  // the secure status could not be read
  kCapacityNoMarker,    // a listed controller's "RD" record lacks its 0xA5 marker
  kSecureCheckFailed,   // the drive stayed busy with its secure volume
  // The confirmed drive was not found by a probe after start-up (the worker's, or the one
  // after the re-plug prompt); nothing more was sent.
  kDriveNotFound,
  // The platform could not take the drive from the system (a partition in use, or no right
  // to hold the disk), so a command that changes the drive was refused before it was sent;
  // the platform's own line names what holds it.
  kDriveInUse,
  // The controller information record could not be read at the start: nothing is known of
  // the drive, which is not the same as a drive whose record is corrupted.
  kRecordUnreadable,
  // The format went through, but what it wrote did not read back as written (or the drive
  // could not be found again to read it).
  kVerificationFailed,
  // No worker thread could be started, so the engine never ran.
  kWorkerNotStarted,
  // A command the sequence depends on failed (START STOP UNIT, WriteAreaTable, SecureSetup,
  // the volume set-up): its own code is the outcome's commandCode.
  kCommandFailed,
};

struct EngineOutcome {
  EngineResult result = EngineResult::kOk;
  // Set with kCommandFailed only, and never 0: the failing command's own code.
  std::optional<int32_t> commandCode;

  // A command's result as the sequence's outcome: done is success, anything else a failure
  // that keeps the command's own number.
  [[nodiscard]] static EngineOutcome OfCommand(CommandResult command) {
    if (command.Ok()) return {};
    return {EngineResult::kCommandFailed, command.Code()};
  }
  [[nodiscard]] bool Ok() const { return result == EngineResult::kOk; }
  friend bool operator==(const EngineOutcome&, const EngineOutcome&) = default;
};

// The number an outcome has always been shown as: 0 for success, the engine's codes for its
// named results, a failing command's own code.
[[nodiscard]] int32_t ResultNumber(const EngineOutcome& outcome);

// The result the result message is chosen by. The message table has always been read by
// number, so a failing command's code that is a named result's number (a pass-through sense
// key 4 or 6 comes back as -4 or -6) shows that result's message.
[[nodiscard]] EngineResult ShownResult(const EngineOutcome& outcome);

}  // namespace llf
