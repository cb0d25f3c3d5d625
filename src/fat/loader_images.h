#pragma once
// Sector images of our boot loaders with their template fields, assembled from
// src/fat/loader/*.asm by scripts/regen_loader.sh.
#include <array>
#include <cstdint>

namespace llf {

extern const std::array<uint8_t, 512> kMbrTemplate;
extern const std::array<uint8_t, 512> kFatBootTemplate;     // FAT12 and FAT16
extern const std::array<uint8_t, 1536> kFat32BootTemplate;  // boot, FSInfo, loader sector
extern const std::array<uint8_t, 512> kFloppyBootTemplate;

}  // namespace llf
