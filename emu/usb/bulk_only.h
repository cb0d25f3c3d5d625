#pragma once
// The USB mass-storage bulk-only transport of a virtual drive: command blocks (CBW) in on the
// bulk-out pipe, data in either direction, a status block (CSW) out on the bulk-in pipe. It
// knows nothing of the wire it sits on: the USB face hands it each bulk transfer and each
// class or halt request, and carries its answers back.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "emu/scsi.h"

namespace llf::emu::usb {

inline constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr size_t kCbwLength = 31;
inline constexpr size_t kCswLength = 13;

inline constexpr uint8_t kCswPassed = 0;
inline constexpr uint8_t kCswFailed = 1;
inline constexpr uint8_t kCswPhaseError = 2;

// What the host gets for a bulk-in request.
struct InAnswer {
  enum class Kind { Data, Stall, Pending } kind = Kind::Pending;
  std::vector<uint8_t> data;  // Data: up to the length asked for (shorter ends the transfer)
};

class BulkOnlyTarget {
 public:
  // Runs one command on logical unit `lun`; the request's data span is the host's buffer.
  using Executor = std::function<ScsiResult(uint8_t lun, const ScsiRequest& request)>;

  BulkOnlyTarget(uint8_t maxLun, Executor executor)
      : maxLun_(maxLun), executor_(std::move(executor)) {}

  // A bulk-out transfer: a CBW, or data of the current command. False: the pipe stalls.
  bool FromHost(std::span<const uint8_t> bytes);
  // A bulk-in request of up to `length` bytes: data of the current command, its CSW, a
  // stall, or nothing yet (no command, or one the drive never answers).
  InAnswer ToHost(uint32_t length);

  // Bulk-Only Mass Storage Reset (class request FF): ready for the next CBW, halts kept.
  void Reset();
  // CLEAR_FEATURE(ENDPOINT_HALT); a target waiting for reset recovery stays halted.
  void ClearHalt(uint8_t endpoint);
  // A USB port reset or a new connection: everything back to the start.
  void PortReset();

  uint8_t maxLun() const { return maxLun_; }
  bool IsHalted(uint8_t endpoint) const { return (endpoint & 0x80) ? inHalted_ : outHalted_; }
  // Whether a command is between its CBW and its CSW.
  bool CommandInProgress() const { return state_ != State::Cbw; }

 private:
  enum class State { Cbw, DataOut, DataIn, Status, Silent, NeedsReset };

  void Execute();
  void Finish(const ScsiResult& result, uint32_t moved);
  std::vector<uint8_t> Csw() const;

  const uint8_t maxLun_;
  Executor executor_;
  State state_ = State::Cbw;
  bool inHalted_ = false;
  bool outHalted_ = false;

  // The current command.
  uint32_t tag_ = 0;
  uint32_t expected_ = 0;  // dCBWDataTransferLength
  Direction direction_ = Direction::None;
  uint8_t lun_ = 0;
  std::vector<uint8_t> cdb_;
  std::vector<uint8_t> data_;  // the host buffer of the data phase
  uint32_t received_ = 0;      // data-out bytes so far
  uint32_t sent_ = 0;          // data-in bytes so far
  uint32_t available_ = 0;     // data-in bytes the drive produced
  uint32_t residue_ = 0;
  uint8_t status_ = kCswPassed;
};

}  // namespace llf::emu::usb
