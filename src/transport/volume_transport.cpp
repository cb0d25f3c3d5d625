#include "transport/volume_transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "transport/pass_through.h"

namespace llf {
namespace {

// Opens the volume of a letter: four passes over four access forms, no pause, no drive-type
// test; invalid after 16 failed attempts.
Handle OpenByLetter(Platform& platform, char letter) {
  const std::string name = std::string("\\\\.\\") + letter + ":";
  const uint32_t readWrite = sys::kGenericRead | sys::kGenericWrite;
  // Access widens from form to form, so broader rights are requested only after the narrower ones
  // failed to open the volume.
  const std::array<std::pair<uint32_t, uint32_t>, 4> forms = {{
      {readWrite, sys::kAttributeNormal},
      {readWrite | sys::kGenericExecute, sys::kFlagNoBuffering},
      {readWrite | sys::kGenericExecute | sys::kGenericAll, sys::kFlagNoBuffering},
      {readWrite | sys::kGenericExecute | sys::kGenericAll | sys::kMaximumAllowed,
       sys::kFlagNoBuffering},
  }};
  for (int pass = 0; pass < 4; ++pass) {
    for (const auto& [access, flags] : forms) {
      const Handle h = platform.OpenVolume(name, access, sys::kShareRead | sys::kShareWrite,
                                           sys::kOpenExisting, flags);
      if (h != kInvalidHandle) return h;
    }
  }
  return kInvalidHandle;
}

}  // namespace

// A given handle takes precedence and the letter is then ignored. When neither is usable the
// result is 1 and the earlier binding stays in force.
int Binding::Bind(char newLetter, Handle newHandle) {
  if (newHandle != kNoHandle) {
    kind = BindingKind::VolumeHandle;
    handle = newHandle;
    return 0;
  }
  if (std::isalpha(static_cast<unsigned char>(newLetter)) == 0) return 1;
  kind = BindingKind::Letter;
  letter = newLetter;
  return 0;
}

int VolumeTransport::Execute(const uint8_t* cdb, Direction direction, uint8_t* buffer,
                             uint32_t length, uint32_t timeoutSeconds, const char* name) {
  if (binding_.kind == BindingKind::Unbound) return kTransportBadArgument;
  if (cdb == nullptr || (length != 0 && buffer == nullptr)) return kTransportBadArgument;

  Handle handle = binding_.handle;
  const bool ownHandle = binding_.kind == BindingKind::Letter;
  if (ownHandle) handle = OpenByLetter(ctx_.platform, binding_.letter);
  if (handle == kInvalidHandle) return kTransportNoVolume;
  if (ownHandle) ctx_.NoteVolumeOpened(handle, std::string(1, binding_.letter));
  auto close = [&] {
    if (!ownHandle) return;
    ctx_.NoteVolumeClosed(handle);
    ctx_.platform.CloseVolume(handle);
  };

  ScsiCommand cmd;
  cmd.name = name;
  std::copy_n(cdb, 12, cmd.cdb.begin());
  cmd.cdbLength = 12;
  cmd.dataLength = length;
  cmd.timeoutSeconds = timeoutSeconds;
  switch (direction) {
    case Direction::Out:
    case Direction::In:
    case Direction::None: cmd.direction = direction; break;
    default:
      close();
      return kTransportBadDirection;
  }
  const PtOutcome outcome =
      PtSendDirect(ctx_, handle, cmd, std::span<uint8_t>(buffer, buffer ? length : 0),
                   ptb::kDirectBlockSize, ptb::kDirectBlockSize);
  close();
  // A command of two zero opcode bytes asks for the sense data itself.
  if (cdb[0] == 0 && cdb[1] == 0 && buffer != nullptr && length >= 18) {
    std::copy_n(outcome.sense.begin(), 18, buffer);
  }
  if (!outcome.carried) return static_cast<int>(outcome.error);
  return outcome.status == 0 ? 0 : -static_cast<int>(outcome.status);
}

}  // namespace llf
