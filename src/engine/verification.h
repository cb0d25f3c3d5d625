#pragma once
// Verification after the format: through the confirmed drive only (found again first, as
// every later probe does), each volume's structures are read back and compared with the
// digests of what was written, and points across each FAT volume's data area are written
// with a pattern of this run, flushed, read back, classified and given back what they held.
#include <cstdint>

#include "engine/written_volumes.h"
#include "transport/context.h"

namespace llf {

enum class VerifyVerdict : uint8_t {
  Good,
  DriveNotFound,        // the confirmed drive was not found again; nothing was sent to it
  PointsOverwritten,    // points read back another point's pattern: the drive folds
  StructureUnreadable,  // a structure sector could not be read back
  StructureChanged,     // a structure sector read back other than written
  PointsChanged,        // points read back neither their pattern nor another's
  PointsUnreadable,     // points could not be read (or written)
};

// Which structures were read back, for the report.
struct VerifiedParts {
  bool partitionTable = false;
  bool bootRecords = false;
  bool fats = false;
  bool root = false;
  bool floppyBoot = false;

  bool& operator[](StructurePart part) {
    switch (part) {
      case StructurePart::PartitionTable:
        return partitionTable;
      case StructurePart::BootRecord:
        return bootRecords;
      case StructurePart::Fat:
        return fats;
      case StructurePart::Root:
        return root;
      case StructurePart::FloppyBoot:
        return floppyBoot;
    }
    return partitionTable;
  }
  bool operator[](StructurePart part) const { return const_cast<VerifiedParts&>(*this)[part]; }
};

// Every structure, in the order the report and the JSON output name them.
inline constexpr StructurePart kStructureParts[] = {StructurePart::PartitionTable,
                                                    StructurePart::BootRecord, StructurePart::Fat,
                                                    StructurePart::Root, StructurePart::FloppyBoot};

struct VerifyOutcome {
  VerifyVerdict verdict = VerifyVerdict::Good;
  VerifiedParts parts;
  // Of those, the ones with a sector that did not read back as written (or not at all).
  VerifiedParts notAsWritten;
  uint32_t points = 0;
  uint32_t good = 0;
  uint32_t overwritten = 0;
  uint32_t changed = 0;
  uint32_t unreadable = 0;
  // The first structure sector found wrong, and the volume it is on.
  StructurePart failedPart = StructurePart::PartitionTable;
  uint64_t failedSector = 0;
  bool failedOnPrimary = true;
  // The first point found unreadable or changed.
  uint64_t firstBadPoint = 0;
  // What the overwritten points say of the drive: the sectors it really holds (the greatest
  // common divisor of the distances between points that landed on one another), and the
  // sectors the volume reports.
  uint64_t holdsSectors = 0;
  uint64_t reportsSectors = 0;
  // What verification cost: commands sent and bytes moved each way.
  uint32_t commands = 0;
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
};

// Verifies the volumes the format wrote. `runValue` is the run's random value (the
// platform's); the point positions are drawn from it too.
VerifyOutcome VerifyFormat(Context& ctx, const WrittenVolumes& written, uint32_t points,
                           uint64_t runValue);

}  // namespace llf
