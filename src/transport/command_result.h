#pragma once
// What became of one command sent through a transport. Callers decide on Status(); the
// back end's own number travels along only to be shown or handed on unchanged (a trace
// line, a message, the engine's command code).
#include <cstdint>

namespace llf {

enum class CommandStatus : uint8_t {
  kDone,
  kFailed,         // Code() is the back end's own number for the failure
  kNotCarriable,   // this transport cannot carry the command at all
  kNoVolumeBuilt,  // the volume set-up built none of the volumes it was asked for
};

class [[nodiscard]] CommandResult {
 public:
  [[nodiscard]] static constexpr CommandResult Done() { return {CommandStatus::kDone, 0}; }
  // A back end's number as it answers a transport call: 0 is done, anything else failed.
  [[nodiscard]] static constexpr CommandResult FromCode(int32_t code) {
    return code == 0 ? Done() : CommandResult{CommandStatus::kFailed, code};
  }
  // The special cases keep the numbers they have always been shown as.
  [[nodiscard]] static constexpr CommandResult NotCarriable() {
    return {CommandStatus::kNotCarriable, -111};
  }
  [[nodiscard]] static constexpr CommandResult NoVolumeBuilt() {
    return {CommandStatus::kNoVolumeBuilt, -2};
  }

  [[nodiscard]] constexpr CommandStatus Status() const { return status_; }
  [[nodiscard]] constexpr bool Ok() const { return status_ == CommandStatus::kDone; }
  // The number shown for this result: 0 when done.
  [[nodiscard]] constexpr int32_t Code() const { return code_; }
  friend constexpr bool operator==(const CommandResult&, const CommandResult&) = default;

 private:
  constexpr CommandResult(CommandStatus status, int32_t code) : status_(status), code_(code) {}
  CommandStatus status_;
  int32_t code_;
};

// ReadLastLba's answer: the last LBA when the result is done.
struct LastLbaReply {
  CommandResult result;
  uint32_t lastLba = 0;
};

}  // namespace llf
