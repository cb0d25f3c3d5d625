#pragma once
// Writing of the FAT copies and the root area, and of the fixed 1.44 MB floppy image.
#include <cstdint>

#include "common/diagnostic_log.h"
#include "common/sector_writer.h"

namespace llf {

// Largest run of sectors written by one transfer of FAT or root data.
inline constexpr uint32_t kMaxSecNo = 64;
inline constexpr uint32_t kFloppySectors = 2880;
inline constexpr uint32_t kFloppyChunkSectors = 72;

// Writes both FAT copies (F sectors each, from LBA `offset`) with their reserved entries and
// clears rootSizeInSectors sectors after them; what it writes goes to `log` as diagnostic
// lines. Returns 0, the first failing write's code, or kBuildNoMemory when the FAT buffer
// cannot be had. Memory use does not grow with F.
int ClearFatArea(SectorWriter& writer, DiagnosticLog& log, uint32_t device, uint32_t unit,
                 uint32_t offset, int fatType, uint32_t fatSiz, uint32_t rootSizeInSectors);

// Writes the 2,880 sectors of the floppy image from LBA 0, nothing else.
int WriteFloppyImage(SectorWriter& writer, uint32_t device, uint32_t unit);

}  // namespace llf
