// The preformat request on the pass-through transport: the one command that needs the volume
// taken away from the file system around it.
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/controller_record.h"
#include "common/text_format.h"
#include "transport/command_set.h"
#include "transport/pass_through/pass_through.h"

namespace llf {
namespace {

constexpr size_t kRdFirstSpare = 31;  // "RD" record, 16-bit little-endian

// The preformat's own handle: opened for it alone (nothing the system caches is left
// unwritten), without the kept handle and the removable-drive test, closed directly on every
// way out.
class PreformatVolume {
 public:
  PreformatVolume(Context& ctx, char letter) : ctx_(ctx) {
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return;
    handle_ = ctx.platform.OpenDrive(letter, OpenPurpose::kPreformat);
    if (handle_ != kInvalidHandle) ctx.NoteVolumeOpened(handle_, std::string(1, letter));
  }
  ~PreformatVolume() { Close(); }
  PreformatVolume(const PreformatVolume&) = delete;
  PreformatVolume& operator=(const PreformatVolume&) = delete;
  Handle get() const { return handle_; }
  void Close() {
    if (handle_ != kInvalidHandle) {
      ctx_.NoteVolumeClosed(handle_);
      ctx_.platform.CloseDrive(handle_);
    }
    handle_ = kInvalidHandle;
  }

 private:
  Context& ctx_;
  Handle handle_ = kInvalidHandle;
};

// The preformat's locked handle carries every command up to the erase (as the kept handle),
// so none of them reaches the drive outside the lock that guards them.
// A caller's own kept handle is put back after.
class KeptForPreformat {
 public:
  KeptForPreformat(Context& ctx, Handle handle) : ctx_(ctx), before_(ctx.passThrough.keptHandle) {
    ctx_.passThrough.keptHandle = handle;
  }
  ~KeptForPreformat() { ctx_.passThrough.keptHandle = before_; }
  KeptForPreformat(const KeptForPreformat&) = delete;
  KeptForPreformat& operator=(const KeptForPreformat&) = delete;

 private:
  Context& ctx_;
  Handle before_;
};

// On the locked handle, which carries each of them as the kept handle: the patched info
// block, then the two records PREFORMAT takes its spare count and signature choice from.
// The refusal's code when the system refused the info block because it keeps the drive:
// PREFORMAT would be refused the same way.
std::optional<int> PrepareOnLockedVolume(Context& ctx, Handle handle,
                                         std::span<uint8_t> patchedInfo, PreformatRequest& sent) {
  KeptForPreformat kept(ctx, handle);
  if (!patchedInfo.empty()) {
    // Its result is not looked at: the preformat goes on either way.
    (void)PtWriteInfo(ctx, ctx.discovery.currentLetter, patchedInfo);
    if (ctx.passThrough.changeRefused) return FailureCode(ctx.passThrough.refusal);
  }
  // A block that could not be read gives no spare count and no signature choice.
  uint16_t spare1 = 0;
  if (const std::optional<InfoBlock> rd = ReadInfoBlock(ctx, "RD")) {
    spare1 = Le16(*rd, kRdFirstSpare);
  }
  bool altSignature = false;
  if (const std::optional<InfoBlock> record = ReadInfoBlock(ctx, nullptr)) {
    altSignature = (*record)[rec::kSignatureChoice] == 'T';
  }
  ctx.Diagnostic(Format("%d blocks, spare 0: %d, spare 1: %d, one plane? %s\n", sent.blockCount,
                        spare1, sent.spare2, sent.onePlane ? "true" : "false"));
  sent.useAltSignature = altSignature;
  sent.spare1 = spare1;
  return std::nullopt;
}

// The status byte when carried, else the error code, each also on standard error.
int Reported(Context& ctx, const ScsiOutcome& o) {
  if (o.carried) {
    ctx.platform.StdErr(Format("SCSI status: %d", o.status));
    return o.status;
  }
  ctx.platform.StdErr(Format("Error code: %d", static_cast<int>(o.error.code)));
  return FailureCode(o.error);
}

}  // namespace

int PtPreformat(Context& ctx, const PreformatRequest& request, std::span<uint8_t> patchedInfo) {
  PreformatVolume volume(ctx, ctx.discovery.currentLetter);
  if (volume.get() == kInvalidHandle) return 1;

  // A volume the system will not give up is in use: changing the drive under whatever holds
  // it would lose their data and ours. The format ends here, before its first change (the
  // engine reports a refused change as a failure), with the drive as it was.
  if (!Lock(ctx, volume.get())) {
    ctx.passThrough.changeRefused = true;
    ctx.Diagnostic("Preformat: the volume cannot be locked, nothing changed\n");
    return 1;
  }

  PreformatRequest sent = request;
  if (const std::optional<int> refused =
          PrepareOnLockedVolume(ctx, volume.get(), patchedInfo, sent)) {
    (void)Unlock(ctx, volume.get());  // closing the handle lets the volume go in any case
    return *refused;
  }

  // The request goes out whether or not the volume is ejected.
  if (Dismount(ctx, volume.get()) && AllowRemoval(ctx, volume.get())) {
    (void)Eject(ctx, volume.get());
  }

  const ScsiOutcome o = SendCommand(ctx, volume.get(), Preformat(sent), {}, DataPath::kStaged);

  (void)Unlock(ctx, volume.get());  // closing the handle lets the volume go in any case
  volume.Close();
  return Reported(ctx, o);
}

}  // namespace llf
