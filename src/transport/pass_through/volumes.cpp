// The pass-through form of the volume set-up: every volume locked and dismounted around its
// writing, the area refreshed and selected after it, the secure volume framed by the password.
#include <algorithm>
#include <array>
#include <chrono>

#include "common/text_format.h"
#include "transport/pass_through/device_object.h"
#include "transport/pass_through/pass_through.h"
#include "transport/pass_through/pass_through_transport.h"
#include "transport/volume_steps.h"

namespace llf {
namespace {

SectorAddress At(char letter) { return SectorAddress{static_cast<uint8_t>(letter), 0}; }

// The primary volume: lock, dismount, build, refresh and select the area.
int BuildPrimary(Context& ctx, Transport& t, VolumeWriter& writer, char letter, int result) {
  const uint32_t last = t.WaitCapacity(ctx, At(letter));
  if (last == 0) return result;
  const uint64_t c = SectorsThrough(last);
  OpenKept(ctx, letter);
  if (ctx.passThrough.keptHandle == kInvalidHandle) return result;
  if (!Lock(ctx, ctx.passThrough.keptHandle)) {
    CloseKept(ctx);
    return result;
  }
  if (Dismount(ctx, ctx.passThrough.keptHandle)) {
    result = writer.BuildFat(At(letter), c);
    ctx.Trace(Format("Preformat: public Cap=%llu", static_cast<unsigned long long>(c)));
    // Not examined: the volume's result is its build's, and a drive that missed the area
    // commands shows it when the volume is read back.
    (void)PtRefreshArea(ctx, letter);
    (void)PtSelectArea(ctx, letter, 0);
  }
  (void)Unlock(ctx,
               ctx.passThrough.keptHandle);  // closing the handle lets the volume go in any case
  CloseKept(ctx);
  ctx.platform.VolumesRewritten(letter);
  return result;
}

// The second volume: a FAT volume or the floppy image. A volume that cannot be measured,
// opened, locked or dismounted is not built, and that fails the format.
int BuildSecondary(Context& ctx, Transport& t, VolumeWriter& writer, char primary, char secondary,
                   Layout layout) {
  const uint32_t last = t.WaitCapacity(ctx, At(secondary));
  if (last == 0) return kNoVolumeBuilt;
  const uint64_t c = SectorsThrough(last);
  OpenKept(ctx, secondary);
  if (ctx.passThrough.keptHandle == kInvalidHandle) return kNoVolumeBuilt;
  int result = kNoVolumeBuilt;
  if (Lock(ctx, ctx.passThrough.keptHandle)) {
    if (Dismount(ctx, ctx.passThrough.keptHandle)) {
      result = layout == Layout::Floppy ? writer.WriteFloppy(At(secondary), c)
                                        : writer.BuildFat(At(secondary), c);
    }
    (void)Unlock(ctx,
                 ctx.passThrough.keptHandle);  // closing the handle lets the volume go in any case
  }
  CloseKept(ctx);
  ctx.platform.VolumesRewritten(secondary);
  // Not examined, as for the primary volume.
  (void)PtRefreshArea(ctx, secondary);
  (void)PtSelectArea(ctx, primary, 1);
  return result;
}

// The password announcement of drives without the device-object commands. The status poll
// follows the password block even when that block failed.
bool AnnouncePassword(Context& ctx, std::span<const uint8_t, 512> block) {
  const bool written = WritePassword(ctx, false, block) == 0;
  const bool polled = PollStatus(ctx).good;
  return written && polled;
}

// Drives with the device-object commands log in with the PIN on the kept handle instead.
int LoginWithPin(Context& ctx) {
  std::array<uint8_t, 16> pinBlock{};
  std::copy(ctx.engine.secure.pin.begin(), ctx.engine.secure.pin.end(), pinBlock.begin());
  DeviceObject device(ctx);
  (void)device.BindVolume(0, ctx.passThrough.keptHandle);  // a handle always binds
  return device.SecureLogin(0, pinBlock.data(), static_cast<uint16_t>(pinBlock.size()));
}

// TEST UNIT READY up to ten times 500 ms apart, then once more for the verdict.
bool UnitBecomesReady(Context& ctx) {
  constexpr std::chrono::seconds kTimeLimit{100};
  int ready = PtTestUnitReady(ctx, kTimeLimit);
  for (int retries = 0; ready != 0 && retries < 10; ++retries) {
    ctx.platform.Sleep(std::chrono::milliseconds{500});
    ready = PtTestUnitReady(ctx, kTimeLimit);
  }
  return PtTestUnitReady(ctx, kTimeLimit) == 0;
}

// Inside the locked, dismounted secure volume: open it, build it, close it again.
int BuildSecureVolume(Context& ctx, Transport& t, VolumeWriter& writer, char primary) {
  if (!ctx.engine.areaCommands && !AnnouncePassword(ctx, PasswordBlock(ctx, 16)))
    return kSecureFailed;
  if (!UnitBecomesReady(ctx)) return kSecureFailed;
  // A secure area without a capacity is not built; the area is still closed below.
  const uint32_t last = t.WaitCapacity(ctx, At(primary));
  int r = last != 0 ? writer.BuildFat(At(primary), SectorsThrough(last)) : kNoVolumeBuilt;
  ctx.discovery.currentLetter = primary;
  if (!ctx.engine.areaCommands && !AnnouncePassword(ctx, PasswordBlock(ctx, 0))) r = kSecureFailed;
  return r;
}

// The secure volume on the primary volume's address, framed by the password (or PIN).
int SecureSequence(Context& ctx, Transport& t, VolumeWriter& writer, char primary,
                   int primaryResult) {
  ctx.discovery.currentLetter = primary;
  OpenKept(ctx, primary);
  if (ctx.passThrough.keptHandle == kInvalidHandle) return kNoVolumeBuilt;
  // Stays "not built" unless the volume is locked and dismounted and the build runs.
  int r = kNoVolumeBuilt;
  if (Lock(ctx, ctx.passThrough.keptHandle)) {
    if (Dismount(ctx, ctx.passThrough.keptHandle)) {
      if (ctx.engine.areaCommands) {
        const int login = LoginWithPin(ctx);
        if (login != 0) {
          // A refused login ends the sequence at once, without selecting the area.
          (void)Unlock(ctx, ctx.passThrough.keptHandle);  // the handle is closed next in any case
          CloseKept(ctx);
          return login;
        }
      }
      r = BuildSecureVolume(ctx, t, writer, primary);
    }
    (void)Unlock(ctx,
                 ctx.passThrough.keptHandle);  // closing the handle lets the volume go in any case
  }
  CloseKept(ctx);
  // Not examined: the password already closed the secure area; this only selects the public one.
  (void)PtSelectArea(ctx, primary, 0);
  return r != 0 ? r : primaryResult;
}

// The set-up in the pass-through's own numbers.
int BuildVolumes(Context& ctx, Transport& t, const DeviceEntry& entry, Layout layout,
                 VolumeWriter& writer) {
  // Every volume the layout calls for must be built: one that is not fails the whole set-up,
  // whatever a later volume gives.
  int primary = kNoVolumeBuilt;
  if (layout != Layout::SecondOnly && entry.primaryLetter != 0) {
    primary = BuildPrimary(ctx, t, writer, entry.primaryLetter, primary);
  }
  ctx.platform.EndVolumeHelpers();
  if (layout == Layout::Single || layout == Layout::None) return primary;
  if (layout == Layout::Secure) {
    return SecureSequence(ctx, t, writer, entry.primaryLetter, primary);
  }
  // Floppy, two-volume and second-only layouts always have a second volume; others only when
  // the drive shows one.
  const bool secondaryWanted = entry.secondaryLetter != 0 || layout == Layout::Floppy ||
                               layout == Layout::TwoVolumes || layout == Layout::SecondOnly;
  int secondary = kNoVolumeBuilt;
  if (entry.secondaryLetter != 0) {
    secondary = BuildSecondary(ctx, t, writer, entry.primaryLetter, entry.secondaryLetter, layout);
  }
  if (layout != Layout::SecondOnly && primary != 0) return primary;
  return secondaryWanted ? secondary : primary;
}

}  // namespace

CommandResult PassThroughTransport::SetUpVolumes(Context& ctx, const DeviceEntry& entry,
                                                 Layout layout, VolumeWriter& writer) {
  return VolumeSetUpResult(BuildVolumes(ctx, *this, entry, layout, writer));
}

}  // namespace llf
