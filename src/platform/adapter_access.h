#pragma once
// The host adapter path: a system layer that reaches drives by adapter and target and carries
// each command as a request that completes on the layer's own time, by calling back (the
// sender polls for it) or by signalling (the sender waits for it). The core keeps its own
// waiting: how often it polls, how long it waits and what it says. Only a system that has
// such a layer offers it (Platform::Adapters).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/scsi_command.h"

namespace llf {

// Where a command goes: one host adapter of the layer and one target on it (logical unit 0).
struct AdapterAddress {
  uint8_t adapter = 0;
  uint8_t target = 0;
};

// How the layer tells the sender that a request has completed.
enum class Completion : uint8_t {
  kPosted,  // the layer marks the request done; the sender polls Completed()
  kEvent,   // the layer signals; the sender waits with WaitCompleted()
};

// What the layer did with a request when it was handed over.
enum class Submission : uint8_t {
  kPending,   // taken: it completes later
  kAtOnce,    // completed on the spot; no completion follows
  kRefused,   // turned down: nothing follows and nothing came back
  kNoSignal,  // never handed over: the system gave the request nothing to signal it with
};

// One command handed to the layer. The layer keeps its own share of it until it has completed
// it, so a request the sender stopped waiting for stays valid, and its late completion
// touches nothing of the sender's.
class AdapterRequest {
 public:
  virtual ~AdapterRequest() = default;
  virtual Submission HowTaken() const = 0;
  // A posted request that was taken: whether the layer has completed it by now. Never waits.
  virtual bool Completed() const = 0;
  // A request completed by event that was taken: waits for it at most `bound`; true when it
  // completed in time. A wait that ran out leaves the request with the layer.
  [[nodiscard]] virtual bool WaitCompleted(std::chrono::milliseconds bound) = 0;
  // Once completed: whether the layer reports the command done without error.
  virtual bool Succeeded() const = 0;
  // The request's data buffer (dataLength bytes): what was sent, or once completed what the
  // drive sent back. Zero-filled where nothing was written.
  virtual std::span<const uint8_t> Data() const = 0;
};

class AdapterAccess {
 public:
  virtual ~AdapterAccess() = default;
  // How many host adapters the layer reports; 0 when it reports none or does not answer in
  // full. Sends nothing to a drive.
  [[nodiscard]] virtual uint32_t AdapterCount() = 0;
  // Hands one command to the target at `to`. Requires command.cdbLength in 1..16 and a buffer
  // of command.dataLength bytes, which the request holds itself: `dataOut` is copied into it
  // (at most dataLength bytes). `told` is the data direction the layer is told, which for a
  // command without data may still name one. Never null.
  [[nodiscard]] virtual std::shared_ptr<AdapterRequest> Submit(
      AdapterAddress to, const ScsiCommand& command, Direction told, Completion completion,
      std::span<const uint8_t> dataOut) = 0;
  // Asks the layer about one adapter; true when the layer answered at once and in full. Sends
  // nothing to a drive.
  [[nodiscard]] virtual bool AdapterInquiry(uint8_t adapter) = 0;
};

}  // namespace llf
