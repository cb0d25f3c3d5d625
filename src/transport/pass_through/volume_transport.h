#pragma once
// The transport of the device object layer: one 12-byte command carried by pass-through,
// either on a volume opened by drive letter for the one command or on a volume handle that
// stays open.
#include <chrono>
#include <cstdint>
#include <span>

#include "transport/context.h"
#include "platform/scsi_command.h"

namespace llf {

// Small result codes of the transport (beside 0, a negated SCSI status and error codes).
inline constexpr int kTransportBadArgument = 1;
inline constexpr int kTransportNoVolume = 2;
inline constexpr int kTransportBadBlock = 3;
inline constexpr int kTransportBadDirection = 4;

enum class BindingKind : uint8_t { Unbound = 0, Letter = 1, VolumeHandle = 2 };

// The handle argument of a binding by drive letter. Any other value binds by handle, even
// kInvalidHandle, whose commands then fail with kTransportNoVolume.
inline constexpr Handle kNoHandle = 0;

struct Binding {
  BindingKind kind = BindingKind::Unbound;
  char letter = 0;
  Handle handle = kNoHandle;

  // A handle binds by handle; otherwise the letter must be alphabetic. 0, or 1 on refusal
  // (nothing changes then).
  int Bind(char newLetter, Handle newHandle);
};

class VolumeTransport {
 public:
  explicit VolumeTransport(Context& ctx) : ctx_(ctx) {}
  int BindVolume(char letter, Handle handle) { return binding_.Bind(letter, handle); }
  // Carries the first 12 bytes of `cdb`; `name` is the command's, for the format's log.
  int Execute(const uint8_t* cdb, Direction direction, uint8_t* buffer, uint32_t length,
              std::chrono::seconds timeLimit, const char* name = "?");

 private:
  Context& ctx_;
  Binding binding_;
};

}  // namespace llf
