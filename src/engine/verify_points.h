#pragma once
// Where verification writes into a volume's data area, and what it writes there.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace llf {

// Up to `count` distinct sectors of [first, last], in ascending order: the first and the
// last, pairs p and p - 2^k for every power of two below the grid's spacing, and the rest
// in columns at a random offset, spaced by a power of two that gives each column 16 to 31
// rows. A drive that keeps only its first R sectors (R a power of two) and stores sector x
// at x mod R thereby lands points on one another for any R below the area's length: the
// pairs for small R, the columns for large ones, most of them for the sizes counterfeit
// drives are made with. Fewer than `count` only when the area is smaller.
std::vector<uint64_t> ChooseVerifyPoints(uint64_t first, uint64_t last, uint32_t count,
                                         std::mt19937_64& random);

// The pattern of one point: a marker, the run's random value and the sector number, then
// bytes drawn from SHA-256 over both, so a drive can neither guess nor compress it.
using SectorBytes = std::array<uint8_t, 512>;
void FillPattern(uint64_t runValue, uint64_t lba, std::span<uint8_t, 512> out);
// The sector whose pattern (of this run) `data` holds exactly; nullopt for anything else.
std::optional<uint64_t> PatternOwner(uint64_t runValue, std::span<const uint8_t, 512> data);

}  // namespace llf
