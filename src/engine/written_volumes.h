#pragma once
// What the volume builder wrote, as far as verification needs it: each volume's address,
// size and plan, and a digest of every sector that carries structure (partition table, boot
// records, the first and last sector of each FAT copy, the root area or root cluster, the
// floppy image's boot sector). A few hundred digests per volume whatever its size: nothing
// of the volume itself is kept.
#include <cstdint>
#include <vector>

#include "common/sector_writer.h"
#include "common/sha256.h"
#include "fat/volume_plan.h"
#include "transport/transport.h"

namespace llf {

// What a structure sector belongs to; the report and the failure line name it.
enum class StructurePart : uint8_t { PartitionTable, BootRecord, Fat, Root, FloppyBoot };

struct StructureSector {
  uint32_t lba = 0;  // on the volume's address
  StructurePart part = StructurePart::PartitionTable;
  bool written = false;
  Sha256Digest digest{};
};

enum class VolumeKind : uint8_t { Fat, Floppy, Secure };

struct WrittenVolume {
  SectorAddress at;
  VolumeKind kind = VolumeKind::Fat;
  bool primary = true;   // the drive's first volume (else its second)
  uint64_t sectors = 0;  // as the volume's READ CAPACITY gave them
  VolumePlan plan;       // FAT volumes
  int buildResult = 0;
  std::vector<StructureSector> structures;

  // The sectors verification writes its points into: the FAT volume's data area, without
  // the FAT32 root cluster. Empty (first > last) when there is none.
  uint64_t PointsFirst() const;
  uint64_t PointsLast() const;
};

struct WrittenVolumes {
  std::vector<WrittenVolume> volumes;
};

// The structure sectors of a planned FAT volume (at LBA 0 of its address), in LBA order.
std::vector<StructureSector> FatStructures(const VolumePlan& plan);
// The floppy image's boot sector.
std::vector<StructureSector> FloppyStructures();

// Passes every write on and notes the digest of each structure sector written.
class RecordingWriter final : public SectorWriter {
 public:
  RecordingWriter(SectorWriter& inner, WrittenVolume& volume) : inner_(inner), volume_(volume) {}
  int WriteSectors(uint32_t device, uint32_t unit, uint32_t lba, uint32_t count,
                   const uint8_t* data) override;

 private:
  SectorWriter& inner_;
  WrittenVolume& volume_;
};

}  // namespace llf
