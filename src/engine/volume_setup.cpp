#include "engine/volume_setup.h"

#include "common/controller_record.h"
#include "fat/fat_volume_builder.h"
#include "fat/fat_area_writer.h"
#include "fat/volume_plan.h"
#include "transport/dispatch/dispatch.h"
#include "transport/pass_through/pass_through.h"
#include "transport/transport.h"

namespace llf {
namespace {

// A FAT32 volume's cluster size follows the flash configuration of a freshly read controller
// record (read through pass-through whatever the transport); when that read fails, the record
// read earlier in the run serves. FAT12 and FAT16 take no hint: nothing is read for them.
uint8_t FlashConfigFor(Context& ctx, uint64_t sectors, uint8_t flashConfigAsRead) {
  if (SelectFatType(sectors) != 32) return flashConfigAsRead;
  const std::optional<InfoBlock> record = ReadInfoBlock(ctx, nullptr);
  return record ? (*record)[rec::kFlashConfig] : flashConfigAsRead;
}

bool SameAddress(SectorAddress a, SectorAddress b) {
  return a.device == b.device && a.unit == b.unit;
}

// The volume builder over the dispatch layer's sector transfers; what it writes is noted in
// `written` when there is one.
class FatVolumeWriter final : public VolumeWriter {
 public:
  FatVolumeWriter(Context& ctx, SectorAddress primary, WrittenVolumes* written,
                  uint8_t flashConfigAsRead)
      : ctx_(ctx),
        io_(ctx),
        primary_(primary),
        written_(written),
        flashConfigAsRead_(flashConfigAsRead) {}
  int BuildFat(SectorAddress at, uint64_t sectors) override {
    // A partition table cannot reach past 2 TiB; a drive that may be larger is told so.
    if (sectors >= kMbrLimitSectors) ctx_.engine.driveBeyondMbrLimit = true;
    const uint8_t flashConfig = FlashConfigFor(ctx_, sectors, flashConfigAsRead_);
    WrittenVolume* volume = Note(at, sectors, VolumeKind::Fat);
    if (volume == nullptr) {
      return BuildFatVolume({io_, ctx_.platform, ctx_}, at.device, at.unit, 0, sectors, kStepAll,
                            flashConfig);
    }
    volume->plan = PlanVolume(sectors, ClusterSizeHint(flashConfig));
    volume->structures = FatStructures(volume->plan);
    RecordingWriter recording(io_, *volume);
    volume->buildResult = BuildFatVolume({recording, ctx_.platform, ctx_}, at.device, at.unit, 0,
                                         sectors, kStepAll, flashConfig);
    return volume->buildResult;
  }
  int WriteFloppy(SectorAddress at, uint64_t sectors) override {
    // The floppy image has a fixed size: on a smaller volume it would run past the end.
    if (sectors < kFloppySectors) return kBuildTooSmall;
    WrittenVolume* volume = Note(at, sectors, VolumeKind::Floppy);
    if (volume == nullptr) return WriteFloppyImage(io_, at.device, at.unit);
    volume->structures = FloppyStructures();
    RecordingWriter recording(io_, *volume);
    volume->buildResult = WriteFloppyImage(recording, at.device, at.unit);
    return volume->buildResult;
  }

 private:
  WrittenVolume* Note(SectorAddress at, uint64_t sectors, VolumeKind kind) {
    if (written_ == nullptr) return nullptr;
    WrittenVolume volume;
    volume.at = at;
    volume.kind = kind;
    volume.primary = SameAddress(at, primary_);
    volume.sectors = sectors;
    written_->volumes.push_back(volume);
    return &written_->volumes.back();
  }

  Context& ctx_;
  DispatchSectorWriter io_;
  SectorAddress primary_;
  WrittenVolumes* written_;
  uint8_t flashConfigAsRead_;
};

}  // namespace

CommandResult SetUpVolumes(Context& ctx, size_t deviceIndex, Layout layout, WrittenVolumes* written,
                           std::span<const uint8_t> recordAsRead) {
  const DeviceEntry entry = ctx.discovery.deviceTable.at(deviceIndex);
  if (written != nullptr) written->volumes.clear();
  const uint8_t flashConfigAsRead =
      recordAsRead.size() > rec::kFlashConfig ? recordAsRead[rec::kFlashConfig] : uint8_t{0};
  FatVolumeWriter writer(ctx, CurrentTransport(ctx).PrimaryAddress(ctx, entry), written,
                         flashConfigAsRead);
  const CommandResult result = CurrentTransport(ctx).SetUpVolumes(ctx, entry, layout, writer);
  // Every transport builds the secure volume last, behind its password at the public
  // volume's address: once the password closes it, it cannot be read back.
  if (written != nullptr && layout == Layout::Secure && !written->volumes.empty()) {
    written->volumes.back().kind = VolumeKind::Secure;
  }
  return result;
}

}  // namespace llf
