#include "platform/windows/windows_platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "common/ascii_text.h"
#include "common/bytes.h"
#include "platform/windows/mount_paths.h"
#include "platform/windows/pass_through_block.h"
#include "platform/windows/system_codes.h"
#include "platform/windows/windows_errors.h"

namespace llf {
namespace {

constexpr uint8_t kTargetId = 1;
constexpr uint32_t kReadWrite = sys::kGenericRead | sys::kGenericWrite;
constexpr uint32_t kShareReadWrite = sys::kShareRead | sys::kShareWrite;
// The longest MountedDevices value read, in bytes.
constexpr size_t kMountValueMax = 510;
// The pause after ending each volume helper process.
constexpr std::chrono::milliseconds kVolumeHelperPause{10};

std::string DeviceName(char letter) { return std::string("\\\\.\\") + letter + ":"; }

uint32_t FlagsFor(OpenPurpose purpose) {
  switch (purpose) {
    case OpenPurpose::kCommand:
      return sys::kFlagNoBuffering;
    case OpenPurpose::kPreformat:
      return sys::kFlagWriteThrough | sys::kFlagNoBuffering;
    case OpenPurpose::kIdentify:
    case OpenPurpose::kSectorAccess:
      break;
  }
  return 0;
}

uint8_t DataInCode(Direction direction) {
  switch (direction) {
    case Direction::Out:
      return ptb::kDataOut;
    case Direction::In:
      return ptb::kDataInDir;
    case Direction::None:
      break;
  }
  return ptb::kDataNone;
}

void FillHeader(std::span<uint8_t> block, const ScsiCommand& cmd, uint32_t dataBuffer) {
  std::fill(block.begin(), block.end(), uint8_t{0});
  PutLe16(block, ptb::kLength, static_cast<uint16_t>(ptb::kHeaderLength));
  block[ptb::kPathId] = 0;
  block[ptb::kTargetId] = kTargetId;
  block[ptb::kLun] = 0;
  block[ptb::kCdbLength] = std::min<uint8_t>(cmd.cdbLength, 16);
  block[ptb::kSenseInfoLength] = static_cast<uint8_t>(ptb::kSenseLength);
  block[ptb::kDataIn] = DataInCode(cmd.direction);
  PutLe32(block, ptb::kDataTransferLength, cmd.dataLength);
  PutLe32(block, ptb::kTimeOutValue, static_cast<uint32_t>(cmd.timeLimit.count()));
  PutLe32(block, ptb::kDataBuffer, dataBuffer);
  PutLe32(block, ptb::kSenseInfoOffset, static_cast<uint32_t>(ptb::kSenseOffset));
  std::copy(cmd.cdb.begin(), cmd.cdb.end(), block.begin() + ptb::kCdb);
}

// Status and sense are read from the block whether or not the call succeeded: a system may
// write them either way.
ScsiOutcome OutcomeOf(const ControlResult& result, std::span<const uint8_t> block) {
  ScsiOutcome outcome;
  outcome.carried = result.ok;
  if (!result.ok) outcome.error = WindowsError(result.error);
  outcome.status = block[ptb::kScsiStatus];
  std::copy_n(block.begin() + ptb::kSenseOffset, ptb::kSenseLength, outcome.sense.begin());
  return outcome;
}

// A request that cannot be put into a block fails unsent, the way the system call would.
ScsiOutcome Refused() {
  ScsiOutcome outcome;
  outcome.error = WindowsError(sys::kErrorInvalidParameter);
  return outcome;
}

}  // namespace

uint32_t WindowsPlatform::DriveLetters() { return LogicalDriveMask(); }

bool WindowsPlatform::CanTellDevices() { return MountedDevicesReadable(); }

bool WindowsPlatform::IsRemovableDevice(char letter) {
  const std::optional<std::vector<uint8_t>> value =
      MountedDevice(std::string("\\DosDevices\\") + letter + ":", kMountValueMax);
  return value && IsRemovableMountPath(NarrowPath(*value));
}

bool WindowsPlatform::IsRemovableDrive(char letter) {
  return DriveType(std::string(1, letter) + ":\\") == sys::kDriveRemovable;
}

Handle WindowsPlatform::OpenDrive(char letter, OpenPurpose purpose) {
  if (purpose == OpenPurpose::kSectorAccess) return OpenForSectorAccess(DeviceName(letter));
  return OpenVolume(DeviceName(letter), kReadWrite, kShareReadWrite, sys::kOpenExisting,
                    FlagsFor(purpose));
}

// Four passes over four access forms, no pause between attempts: some systems grant the
// volume only under a wider access mask.
Handle WindowsPlatform::OpenForSectorAccess(const std::string& deviceName) {
  const std::array<std::pair<uint32_t, uint32_t>, 4> forms = {{
      {kReadWrite, sys::kAttributeNormal},
      {kReadWrite | sys::kGenericExecute, sys::kFlagNoBuffering},
      {kReadWrite | sys::kGenericExecute | sys::kGenericAll, sys::kFlagNoBuffering},
      {kReadWrite | sys::kGenericExecute | sys::kGenericAll | sys::kMaximumAllowed,
       sys::kFlagNoBuffering},
  }};
  for (int pass = 0; pass < 4; ++pass) {
    for (const auto& [access, flags] : forms) {
      const Handle h = OpenVolume(deviceName, access, kShareReadWrite, sys::kOpenExisting, flags);
      if (h != kInvalidHandle) return h;
    }
  }
  return kInvalidHandle;
}

OsError WindowsPlatform::LastOpenError() {
  const uint32_t code = LastOpenVolumeError();
  return code == 0 ? OsError{} : WindowsError(code);
}

void WindowsPlatform::CloseDrive(Handle handle) { CloseVolume(handle); }

ScsiOutcome WindowsPlatform::Execute(Handle handle, const ScsiCommand& command,
                                     std::span<uint8_t> data, DataPath path) {
  switch (path) {
    case DataPath::kStaged:
      return SendStaged(handle, command, data);
    case DataPath::kInPlace:
      return SendInPlace(handle, command, data, static_cast<uint32_t>(ptb::kHeaderLength));
    case DataPath::kInPlaceWholeRequest:
      return SendInPlace(handle, command, data, static_cast<uint32_t>(ptb::kDirectBlockSize));
  }
  return Refused();
}

// The buffered block: data at offset 80. The call is told the header alone going in for a
// read, and the header with the data for a write; a command that moves no data moves 80 both
// ways, whatever its direction (MODE_SWITCH is a read of none).
ScsiOutcome WindowsPlatform::SendStaged(Handle handle, const ScsiCommand& command,
                                        std::span<uint8_t> data) {
  if (command.dataLength > kStagedDataMax) return Refused();
  const auto withData = static_cast<uint32_t>(ptb::kDataOffset + command.dataLength);
  auto inLength = static_cast<uint32_t>(ptb::kDataOffset);
  auto outLength = static_cast<uint32_t>(ptb::kDataOffset);
  if (command.dataLength != 0 && command.direction == Direction::In) {
    inLength = static_cast<uint32_t>(ptb::kHeaderLength);
    outLength = withData;
  } else if (command.direction == Direction::Out) {
    inLength = withData;
  }
  const size_t length = std::min<size_t>(command.dataLength, data.size());
  std::vector<uint8_t> block(ptb::kBufferedBlockSize);
  FillHeader(block, command, static_cast<uint32_t>(ptb::kDataOffset));
  if (command.direction == Direction::Out) {
    std::copy_n(data.begin(), length, block.begin() + ptb::kDataOffset);
  }
  const ControlResult result =
      DeviceControl(handle, sys::kIoctlScsiPassThrough, block, inLength, outLength, {});
  const ScsiOutcome outcome = OutcomeOf(result, block);
  if (outcome.carried && command.direction == Direction::In) {
    std::copy_n(block.begin() + ptb::kDataOffset, length, data.begin());
  }
  return outcome;
}

// The direct block: the drive moves DataTransferLength bytes to or from the caller's buffer.
ScsiOutcome WindowsPlatform::SendInPlace(Handle handle, const ScsiCommand& command,
                                         std::span<uint8_t> data, uint32_t inLength) {
  if (data.size() < command.dataLength) return Refused();
  std::array<uint8_t, ptb::kDirectBlockSize> block{};
  FillHeader(block, command, ptb::kDirectBufferTag);
  const ControlResult result =
      DeviceControl(handle, sys::kIoctlScsiPassThroughDirect, block, inLength,
                    static_cast<uint32_t>(ptb::kDirectBlockSize), data.first(command.dataLength));
  return OutcomeOf(result, block);
}

OsError WindowsPlatform::Control(Handle handle, VolumeControl control) {
  ControlResult result;
  switch (control) {
    case VolumeControl::kLock:
      result = DeviceControl(handle, sys::kFsctlLockVolume, {}, 0, 0, {});
      break;
    case VolumeControl::kUnlock:
      result = DeviceControl(handle, sys::kFsctlUnlockVolume, {}, 0, 0, {});
      break;
    case VolumeControl::kDismount:
      result = DeviceControl(handle, sys::kFsctlDismountVolume, {}, 0, 0, {});
      break;
    case VolumeControl::kAllowRemoval: {
      // PREVENT_MEDIA_REMOVAL's one byte, false.
      uint8_t preventMediaRemoval = 0;
      result = DeviceControl(handle, sys::kIoctlStorageMediaRemoval,
                             std::span<uint8_t>(&preventMediaRemoval, 1), 1, 0, {});
      break;
    }
    case VolumeControl::kEject:
      result = DeviceControl(handle, sys::kIoctlStorageEjectMedia, {}, 0, 0, {});
      break;
  }
  return result.ok ? OsError{} : WindowsError(result.error);
}

void WindowsPlatform::EndVolumeHelpers() {
  for (const ProcessEntry& p : ListProcesses()) {
    if (!EqualsIgnoringCase(p.exeName, "Rundll32.exe")) continue;
    TerminateProcess(p.pid);
    Sleep(kVolumeHelperPause);
  }
}

// A machine without an ASPI layer or events: nothing loads, nothing is sent.
uint32_t WindowsPlatform::GetASPI32SupportInfo(ModuleHandle) { return 0; }
uint32_t WindowsPlatform::SendASPI32Command(ModuleHandle, std::shared_ptr<AspiRequest>) {
  return 0xE0;  // invalid request
}
uintptr_t WindowsPlatform::CreateEventObject(bool, bool) { return 0; }
void WindowsPlatform::ResetEventObject(uintptr_t) {}
bool WindowsPlatform::WaitEventObject(uintptr_t, uint32_t) { return false; }
void WindowsPlatform::CloseEventObject(uintptr_t) {}

}  // namespace llf
