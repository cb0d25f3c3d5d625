#include "transport/pass_through/volume_transport.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "transport/pass_through/pass_through.h"

namespace llf {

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
                             uint32_t length, std::chrono::seconds timeLimit, const char* name) {
  if (binding_.kind == BindingKind::Unbound) return kTransportBadArgument;
  if (cdb == nullptr || (length != 0 && buffer == nullptr)) return kTransportBadArgument;

  Handle handle = binding_.handle;
  const bool ownHandle = binding_.kind == BindingKind::Letter;
  // Opened for this one command, without the removable-drive test.
  if (ownHandle) handle = ctx_.platform.OpenDrive(binding_.letter, OpenPurpose::kSectorAccess);
  if (handle == kInvalidHandle) return kTransportNoVolume;
  if (ownHandle) ctx_.NoteVolumeOpened(handle, std::string(1, binding_.letter));
  auto close = [&] {
    if (!ownHandle) return;
    ctx_.NoteVolumeClosed(handle);
    ctx_.platform.CloseDrive(handle);
  };

  ScsiCommand cmd;
  cmd.name = name;
  std::copy_n(cdb, 12, cmd.cdb.begin());
  cmd.cdbLength = 12;
  cmd.dataLength = length;
  cmd.timeLimit = timeLimit;
  switch (direction) {
    case Direction::Out:
    case Direction::In:
    case Direction::None:
      cmd.direction = direction;
      break;
    default:
      close();
      return kTransportBadDirection;
  }
  const ScsiOutcome outcome =
      SendCommand(ctx_, handle, cmd, std::span<uint8_t>(buffer, buffer ? length : 0),
                  DataPath::kInPlaceWholeRequest);
  close();
  // A command of two zero opcode bytes asks for the sense data itself.
  if (cdb[0] == 0 && cdb[1] == 0 && buffer != nullptr && length >= 18) {
    std::copy_n(outcome.sense.begin(), 18, buffer);
  }
  if (!outcome.carried) return FailureCode(outcome.error);
  return outcome.status == 0 ? 0 : -static_cast<int>(outcome.status);
}

}  // namespace llf
