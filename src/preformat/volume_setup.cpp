#include "preformat/volume_setup.h"

#include "common/controller_record.h"
#include "fat/build_table.h"
#include "fat/fat_area_writer.h"
#include "fat/volume_plan.h"
#include "transport/dispatch.h"
#include "transport/pass_through.h"
#include "transport/transport.h"

namespace llf {
namespace {

// A FAT32 volume's cluster size follows the flash configuration of a freshly read controller
// record (read through pass-through whatever the transport); when the read fails, the record
// already in the shared buffer serves. FAT12 and FAT16 volumes do not need it.
uint8_t FlashConfigFor(Context& ctx, uint64_t sectors) {
  if (SelectFatType(sectors) == 32) NT_ReadInfo(ctx, nullptr);
  return ctx.commandBuffer[rec::kFlashConfig];
}

// The volume builder over the dispatch layer's sector transfers.
class FatVolumeWriter final : public VolumeWriter {
 public:
  explicit FatVolumeWriter(Context& ctx) : ctx_(ctx), io_(ctx) {}
  int BuildFat(SectorAddress at, uint64_t sectors) override {
    // A partition table cannot reach past 2 TiB; a drive that may be larger is told so.
    if (sectors >= kMbrLimitSectors) ctx_.driveBeyondMbrLimit = true;
    return buildTable(ctx_, io_, at.device, at.unit, 0, sectors, kStepAll,
                      FlashConfigFor(ctx_, sectors));
  }
  int WriteFloppy(SectorAddress at, uint64_t sectors) override {
    // The floppy image has a fixed size: on a smaller volume it would run past the end.
    if (sectors < kFloppySectors) return kBuildTooSmall;
    return writeFloppyImage(ctx_, io_, at.device, at.unit);
  }

 private:
  Context& ctx_;
  DispatchTransfer io_;
};

}  // namespace

int SetUpVolumes(Context& ctx, size_t deviceIndex, Layout layout) {
  const DeviceEntry entry = ctx.deviceTable.at(deviceIndex);
  FatVolumeWriter writer(ctx);
  return CurrentTransport(ctx).SetUpVolumes(ctx, entry, layout, writer);
}

}  // namespace llf
