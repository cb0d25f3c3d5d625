// Volume handles of the pass-through back end and the volume-control requests around them.
#include <chrono>
#include <string>

#include "common/text_format.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

constexpr int kOpenRetries = 200;
constexpr std::chrono::milliseconds kOpenRetryPause{10};
constexpr int kLockAttempts = 20;
constexpr std::chrono::milliseconds kLockRetryPause{500};

void* AsPointer(Handle h) { return reinterpret_cast<void*>(h); }

bool IsDriveLetter(char letter) {
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// Whether the system did it; a refusal because it keeps the drive is remembered.
bool Noted(Context& ctx, const OsError& error) {
  NoteRefusal(ctx, error);
  return !error;
}

}  // namespace

Handle PtOpen(Context& ctx, char letter, OsError* openError) {
  if (openError != nullptr) *openError = {};
  if (ctx.passThrough.keptHandle != kInvalidHandle) return ctx.passThrough.keptHandle;
  // A letter that is not one never names a volume; no system call can make it one.
  if (!IsDriveLetter(letter)) return kInvalidHandle;
  Platform& platform = ctx.platform;
  if (!platform.IsRemovableDrive(letter)) return kInvalidHandle;
  Handle handle = kInvalidHandle;
  // The volume may still be busy from the previous command or a re-plug: retry for ~2 s.
  for (int retries = 0;; ++retries) {
    handle = platform.OpenDrive(letter, OpenPurpose::kCommand);
    if (handle != kInvalidHandle || retries >= kOpenRetries) break;
    platform.Sleep(kOpenRetryPause);
  }
  if (handle == kInvalidHandle && openError != nullptr) *openError = platform.LastOpenError();
  if (handle != kInvalidHandle) ctx.NoteVolumeOpened(handle, std::string(1, letter));
  ctx.Trace(Format("open handle: mHandle: %p, hDev: %p\r\n", AsPointer(ctx.passThrough.keptHandle),
                   AsPointer(handle)));
  return handle;
}

void PtClose(Context& ctx, Handle handle) {
  ctx.Trace(Format("close handle: mHandle: %p, hDev: %p\r\n", AsPointer(ctx.passThrough.keptHandle),
                   AsPointer(handle)));
  if (ctx.passThrough.keptHandle == kInvalidHandle && handle != kInvalidHandle) {
    ctx.NoteVolumeClosed(handle);
    ctx.platform.CloseDrive(handle);
  }
}

Handle OpenKept(Context& ctx, char letter) {
  ctx.passThrough.keptHandle = PtOpen(ctx, letter);
  return ctx.passThrough.keptHandle;
}

void CloseKept(Context& ctx) {
  if (ctx.passThrough.keptHandle != kInvalidHandle) {
    ctx.NoteVolumeClosed(ctx.passThrough.keptHandle);
    ctx.platform.CloseDrive(ctx.passThrough.keptHandle);
  }
  ctx.passThrough.keptHandle = kInvalidHandle;
}

PtVolume::PtVolume(Context& ctx, char letter, char alternate, OsError* openError)
    : ctx_(ctx), handle_(PtOpen(ctx, letter, openError)) {
  if (handle_ == kInvalidHandle && alternate != 0) handle_ = PtOpen(ctx, alternate, openError);
}

PtVolume::~PtVolume() {
  if (handle_ != kInvalidHandle) PtClose(ctx_, handle_);
}

bool Lock(Context& ctx, Handle handle) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (Noted(ctx, ctx.platform.Control(handle, VolumeControl::kLock))) return true;
    // The platform has said why it will not let the drive go: asking again changes nothing.
    if (ctx.passThrough.changeRefused) return false;
    ctx.platform.Sleep(kLockRetryPause);
  }
  return false;
}

bool Dismount(Context& ctx, Handle handle) {
  return Noted(ctx, ctx.platform.Control(handle, VolumeControl::kDismount));
}

bool AllowRemoval(Context& ctx, Handle handle) {
  return Noted(ctx, ctx.platform.Control(handle, VolumeControl::kAllowRemoval));
}

bool Eject(Context& ctx, Handle handle) {
  return Noted(ctx, ctx.platform.Control(handle, VolumeControl::kEject));
}

bool Unlock(Context& ctx, Handle handle) {
  return Noted(ctx, ctx.platform.Control(handle, VolumeControl::kUnlock));
}

}  // namespace llf
