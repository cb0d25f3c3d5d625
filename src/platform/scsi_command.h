#pragma once
// One SCSI command as the core hands it to a system, and what became of it. Neutral: every
// system's own request form (a pass-through block, an sg_io_hdr, an adapter request) is made
// from this below the boundary, at the point where it is sent.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/os_error.h"

namespace llf {

// Which way a command's data moves, seen from the program: In from the drive (a read), Out to
// the drive (a write), None.
enum class Direction : uint8_t { Out, In, None };

struct ScsiCommand {
  // The command's name as the command log names it ("READ_INFO"), for the format's log.
  const char* name = "?";
  // Zero-filled; bytes a command does not name stay 0. Only cdbLength bytes are sent.
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 12;
  Direction direction = Direction::None;
  // The transfer length told to the device.
  uint32_t dataLength = 0;
  // How long the system lets the drive take before it gives the command up.
  std::chrono::seconds timeLimit{2};
};

// How the data travels between the caller's buffer and the drive.
enum class DataPath : uint8_t {
  // Through a buffer of the system's own (at most kStagedDataMax bytes), copied in before the
  // command and out after a carried one; a shorter caller's buffer moves only its own bytes.
  kStaged,
  // The drive reads or writes the caller's buffer itself; it must hold dataLength bytes.
  kInPlace,
  // In place, with the whole request given to the system as the call's input, as the sector
  // transfers have always sent it (the same command reaches the drive either way).
  kInPlaceWholeRequest,
};

inline constexpr size_t kStagedDataMax = 65536;

// What became of a command. Not carried: `error` says why, and status and sense mean nothing
// beyond what the system left in them (zero unless it wrote them). Carried: `status` is the
// SCSI status byte and `sense` the sense data (meaningful on CHECK CONDITION).
struct ScsiOutcome {
  bool carried = false;
  OsError error;
  uint8_t status = 0;
  std::array<uint8_t, 24> sense{};
  bool Good() const { return carried && status == 0; }
};

}  // namespace llf
