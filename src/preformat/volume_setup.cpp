#include "preformat/volume_setup.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/ascii_text.h"
#include "common/text_format.h"
#include "fat/build_table.h"
#include "fat/fat_area_writer.h"
#include "fat/volume_plan.h"
#include "transport/device_object.h"
#include "transport/dispatch.h"
#include "transport/pass_through.h"

namespace llf {
namespace {

// A FAT32 volume's cluster size follows the flash configuration of a freshly read controller
// record (read through pass-through whatever the transport); when the read fails, the record
// already in the shared buffer serves. FAT12 and FAT16 volumes do not need it.
uint8_t FlashConfigFor(Context& ctx, uint32_t sectors) {
  if (SelectFatType(sectors) == 32) NT_ReadInfo(ctx, nullptr);
  return ctx.commandBuffer[kFlashConfigOffset];
}

bool IsRundll(const std::string& name) { return EqualsIgnoringCase(name, "Rundll32.exe"); }

int BuildFat(Context& ctx, char letter, uint32_t sectors) {
  DispatchTransfer io(ctx);
  return buildTable(ctx, io, static_cast<uint8_t>(letter), 0, 0, sectors, kStepAll,
                    FlashConfigFor(ctx, sectors));
}

// The primary volume: lock, dismount, build, refresh and select the area.
int BuildPrimary(Context& ctx, char letter, int result) {
  uint32_t c = WaitCapacity(ctx, letter);
  if (c == 0) return result;
  ++c;
  OpenKept(ctx, letter);
  if (ctx.keptHandle == kInvalidHandle) return result;
  if (Lock(ctx, ctx.keptHandle) == 0) {
    CloseKept(ctx);
    return result;
  }
  if (Dismount(ctx, ctx.keptHandle) != 0) {
    result = BuildFat(ctx, letter, c);
    ctx.Trace(Format("Preformat: public Cap=%d", static_cast<int>(c)));
    NT_AreaRefresh(ctx, letter);
    NT_AreaSelect(ctx, letter, 0);
  }
  Unlock(ctx, ctx.keptHandle);
  CloseKept(ctx);
  ctx.platform.VolumesRewritten(letter);
  return result;
}

// The second volume: a FAT volume or the floppy image. A volume that cannot be measured,
// opened, locked or dismounted is not built, and that fails the format.
int BuildSecondary(Context& ctx, char primary, char secondary, uint8_t layout) {
  uint32_t c = WaitCapacity(ctx, secondary);
  if (c == 0) return kNoVolumeBuilt;
  ++c;
  OpenKept(ctx, secondary);
  if (ctx.keptHandle == kInvalidHandle) return kNoVolumeBuilt;
  int result = kNoVolumeBuilt;
  if (Lock(ctx, ctx.keptHandle) != 0) {
    if (Dismount(ctx, ctx.keptHandle) != 0) {
      DispatchTransfer io(ctx);
      if (layout != 4) {
        result = BuildFat(ctx, secondary, c);
      } else if (c < kFloppySectors) {
        // The floppy image has a fixed size: on a smaller volume it would run past the end.
        result = kBuildTooSmall;
      } else {
        result = writeFloppyImage(ctx, io, static_cast<uint8_t>(secondary), 0);
      }
    }
    Unlock(ctx, ctx.keptHandle);
  }
  CloseKept(ctx);
  ctx.platform.VolumesRewritten(secondary);
  NT_AreaRefresh(ctx, secondary);
  NT_AreaSelect(ctx, primary, 1);
  return result;
}

// The password announcement of drives without the device-object commands. The status poll
// follows the password block even when that block failed.
bool AnnouncePassword(Context& ctx) {
  const bool written = WritePassword(ctx, false) == 0;
  const bool polled = PollStatus(ctx) == 0;
  return written && polled;
}

// Drives with the device-object commands log in with the PIN on the kept handle instead.
int LoginWithPin(Context& ctx) {
  std::array<uint8_t, 16> pinBlock{};
  std::copy(ctx.secure.pin.begin(), ctx.secure.pin.end(), pinBlock.begin());
  DeviceObject device(ctx);
  device.BindVolume(0, ctx.keptHandle);
  return device.SecureLogin(0, pinBlock.data(), static_cast<uint16_t>(pinBlock.size()));
}

// TEST UNIT READY up to ten times 500 ms apart, then once more for the verdict.
bool UnitBecomesReady(Context& ctx) {
  int ready = NT_TestUnitReady(ctx, 100);
  for (int retries = 0; ready != 0 && retries < 10; ++retries) {
    ctx.platform.Sleep(500);
    ready = NT_TestUnitReady(ctx, 100);
  }
  return NT_TestUnitReady(ctx, 100) == 0;
}

// Inside the locked, dismounted secure volume: open it, build it, close it again.
int BuildSecureVolume(Context& ctx, char primary) {
  if (!ctx.areaCommands && !AnnouncePassword(ctx)) return kSecureFailed;
  if (!UnitBecomesReady(ctx)) return kSecureFailed;
  // A secure area without a capacity is not built; the area is still closed below.
  const uint32_t c = WaitCapacity(ctx, primary);
  int r = c != 0 ? BuildFat(ctx, primary, c + 1) : kNoVolumeBuilt;
  FillPasswordBlock(ctx, 0);
  ctx.currentLetter = primary;
  if (!ctx.areaCommands && !AnnouncePassword(ctx)) r = kSecureFailed;
  return r;
}

// The secure volume on the primary volume's address, framed by the password (or PIN).
int SecureSequence(Context& ctx, char primary, int primaryResult) {
  FillPasswordBlock(ctx, 16);
  ctx.currentLetter = primary;
  OpenKept(ctx, primary);
  if (ctx.keptHandle == kInvalidHandle) return kNoVolumeBuilt;
  // Stays "not built" unless the volume is locked and dismounted and the build runs.
  int r = kNoVolumeBuilt;
  if (Lock(ctx, ctx.keptHandle) != 0) {
    if (Dismount(ctx, ctx.keptHandle) != 0) {
      if (ctx.areaCommands) {
        const int login = LoginWithPin(ctx);
        if (login != 0) {
          // A refused login ends the sequence at once, without selecting the area.
          Unlock(ctx, ctx.keptHandle);
          CloseKept(ctx);
          return login;
        }
      }
      r = BuildSecureVolume(ctx, primary);
    }
    Unlock(ctx, ctx.keptHandle);
  }
  CloseKept(ctx);
  NT_AreaSelect(ctx, primary, 0);
  return r != 0 ? r : primaryResult;
}

}  // namespace

void FillPasswordBlock(Context& ctx, size_t offset) {
  std::fill(ctx.commandBuffer.begin(), ctx.commandBuffer.begin() + 512, uint8_t{0});
  std::copy(ctx.secure.password.begin(), ctx.secure.password.end(),
            ctx.commandBuffer.begin() + static_cast<long>(offset));
}

void StopRundll(Context& ctx) {
  for (const ProcessEntry& p : ctx.platform.ListProcesses()) {
    if (!IsRundll(p.exeName)) continue;
    ctx.platform.TerminateProcess(p.pid);
    ctx.platform.Sleep(10);
  }
}

int SetUpVolumes(Context& ctx, size_t deviceIndex, uint8_t layout) {
  const DeviceEntry entry = ctx.deviceTable.at(deviceIndex);
  if (ctx.transportMode != kModePassThrough) {
    // The ASPI and private-driver forms arrive with their back ends.
    return kNoVolumeBuilt;
  }
  // Every volume the layout calls for must be built: one that is not fails the whole set-up,
  // whatever a later volume gives.
  int primary = kNoVolumeBuilt;
  if (layout != 13 && entry.primaryLetter != 0) {
    primary = BuildPrimary(ctx, entry.primaryLetter, primary);
  }
  StopRundll(ctx);
  if (layout == 3 || layout == 255) return primary;
  if (layout == 8) return SecureSequence(ctx, entry.primaryLetter, primary);
  // Layouts 4, 7 and 13 always have a second volume; others only when the drive shows one.
  const bool secondaryWanted =
      entry.secondaryLetter != 0 || layout == 4 || layout == 7 || layout == 13;
  int secondary = kNoVolumeBuilt;
  if (entry.secondaryLetter != 0) {
    secondary = BuildSecondary(ctx, entry.primaryLetter, entry.secondaryLetter, layout);
  }
  if (layout != 13 && primary != 0) return primary;
  return secondaryWanted ? secondary : primary;
}

}  // namespace llf
