#pragma once
// Entry points of the volume builder: one primary partition with an empty FAT12, FAT16 or
// FAT32 volume on a blank drive of totalSectors sectors.
//
// flashConfig is byte 396 of the controller information record (rec::kFlashConfig); it
// sets the FAT32 cluster size. The caller refreshes the record (READ_INFO without selector
// on the current, else the alternate drive letter, through pass-through) right before the
// build and passes the byte of the fresh record, or of the record it already held when that
// read fails. FAT12 and FAT16 volumes do not use it.
//
// stepMask: 0x01 partition table, 0x02 boot region, 0x04 or 0x08 FATs and root area; the
// format passes 0x0F. Results: 0, the codes of build_result.h, or the writer's code of
// the first failing write.
#include <cstdint>

#include "common/diagnostic_log.h"
#include "common/sector_writer.h"
#include "common/serial_source.h"
#include "fat/build_result.h"

namespace llf {

inline constexpr uint32_t kStepPartitionTable = 0x01;
inline constexpr uint32_t kStepBootRegion = 0x02;
inline constexpr uint32_t kStepFatAndRoot = 0x0C;
inline constexpr uint32_t kStepAll = 0x0F;

// What the builder needs from around it: where its sectors go, where the boot region's
// serial number comes from, and where its diagnostic lines go.
struct FatBuildEnv {
  SectorWriter& writer;
  SerialSource& serials;
  DiagnosticLog& log;
};

int BuildFatVolume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                   uint64_t totalSectors, uint32_t stepMask, uint8_t flashConfig);

int BuildFat12Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask);
int BuildFat16Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask);
int BuildFat32Volume(const FatBuildEnv& env, uint32_t device, uint32_t unit, uint32_t baseLba,
                     uint64_t totalSectors, uint32_t stepMask, uint8_t flashConfig);

}  // namespace llf
