// Volume handles of the pass-through back end and the volume-control requests around them.
#include <string>

#include "common/text_format.h"
#include "transport/pass_through.h"

namespace llf {
namespace {

constexpr int kOpenRetries = 200;
constexpr uint32_t kOpenRetrySleepMs = 10;
constexpr int kLockAttempts = 20;
constexpr uint32_t kLockRetrySleepMs = 500;

void* AsPointer(Handle h) { return reinterpret_cast<void*>(h); }

bool IsDriveLetter(char letter) {
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// A request the platform refused because it could not take the drive is remembered: the
// format must not go on as if the drive had answered.
bool Noted(Context& ctx, const ControlResult& result) {
  if (!result.ok && result.error == sys::kErrorDriveLocked) ctx.changeRefused = true;
  return result.ok;
}

bool Control(Context& ctx, Handle handle, uint32_t code) {
  return Noted(ctx, ctx.platform.DeviceControl(handle, code, {}, 0, 0, {}));
}

}  // namespace

Handle PtOpen(Context& ctx, char letter, uint32_t* openError) {
  if (openError != nullptr) *openError = 0;
  if (ctx.keptHandle != kInvalidHandle) return ctx.keptHandle;
  // A letter that is not one never names a volume; no system call can make it one.
  if (!IsDriveLetter(letter)) return kInvalidHandle;
  Platform& platform = ctx.platform;
  if (platform.DriveType(std::string(1, letter) + ":\\") != sys::kDriveRemovable) {
    return kInvalidHandle;
  }
  const std::string deviceName = std::string("\\\\.\\") + letter + ":";
  Handle handle = kInvalidHandle;
  // The volume may still be busy from the previous command or a re-plug: retry for ~2 s.
  for (int retries = 0;; ++retries) {
    handle = platform.OpenVolume(deviceName, sys::kGenericRead | sys::kGenericWrite,
                                 sys::kShareRead | sys::kShareWrite, sys::kOpenExisting,
                                 sys::kFlagNoBuffering);
    if (handle != kInvalidHandle || retries >= kOpenRetries) break;
    platform.Sleep(kOpenRetrySleepMs);
  }
  if (handle == kInvalidHandle && openError != nullptr) *openError = platform.LastOpenVolumeError();
  if (handle != kInvalidHandle) ctx.NoteVolumeOpened(handle, std::string(1, letter));
  ctx.Trace(Format("open handle: mHandle: %p, hDev: %p\r\n", AsPointer(ctx.keptHandle),
                   AsPointer(handle)));
  return handle;
}

void PtClose(Context& ctx, Handle handle) {
  ctx.Trace(Format("close handle: mHandle: %p, hDev: %p\r\n", AsPointer(ctx.keptHandle),
                   AsPointer(handle)));
  if (ctx.keptHandle == kInvalidHandle && handle != kInvalidHandle) {
    ctx.NoteVolumeClosed(handle);
    ctx.platform.CloseVolume(handle);
  }
}

Handle OpenKept(Context& ctx, char letter) {
  ctx.keptHandle = PtOpen(ctx, letter);
  return ctx.keptHandle;
}

void CloseKept(Context& ctx) {
  if (ctx.keptHandle != kInvalidHandle) {
    ctx.NoteVolumeClosed(ctx.keptHandle);
    ctx.platform.CloseVolume(ctx.keptHandle);
  }
  ctx.keptHandle = kInvalidHandle;
}

PtVolume::PtVolume(Context& ctx, char letter, char alternate, uint32_t* openError)
    : ctx_(ctx), handle_(PtOpen(ctx, letter, openError)) {
  if (handle_ == kInvalidHandle && alternate != 0) handle_ = PtOpen(ctx, alternate, openError);
}

PtVolume::~PtVolume() {
  if (handle_ != kInvalidHandle) PtClose(ctx_, handle_);
}

bool Lock(Context& ctx, Handle handle) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (Control(ctx, handle, sys::kFsctlLockVolume)) return true;
    // The platform has said why it will not let the drive go: asking again changes nothing.
    if (ctx.changeRefused) return false;
    ctx.platform.Sleep(kLockRetrySleepMs);
  }
  return false;
}

bool Dismount(Context& ctx, Handle handle) {
  return Control(ctx, handle, sys::kFsctlDismountVolume);
}

bool AllowRemoval(Context& ctx, Handle handle) {
  uint8_t preventMediaRemoval = 0;
  return Noted(ctx, ctx.platform.DeviceControl(handle, sys::kIoctlStorageMediaRemoval,
                                               std::span<uint8_t>(&preventMediaRemoval, 1), 1,
                                               0, {}));
}

bool Eject(Context& ctx, Handle handle) {
  return Control(ctx, handle, sys::kIoctlStorageEjectMedia);
}

bool Unlock(Context& ctx, Handle handle) {
  return Control(ctx, handle, sys::kFsctlUnlockVolume);
}

}  // namespace llf
