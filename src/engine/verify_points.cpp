/*
 * Picks the sectors of an area to probe, makes the 512 bytes each one gets, and tells from bytes
 * read back whose pattern they are. FillPattern derives everything from the run value and the
 * sector number, so PatternOwner needs no table of what was written: it takes the sector number
 * out of the data, builds that pattern again and compares. No state is kept between calls except
 * in the generator passed in, which advances as points are drawn.
 */
#include "engine/verify_points.h"

#include <algorithm>
#include <set>

#include "common/bytes.h"
#include "common/sha256.h"

namespace llf {
namespace {

constexpr std::array<uint8_t, 8> kMarker = {'L', 'L', 'F', 'V', 'E', 'R', 'F', 'Y'};
constexpr size_t kHeaderBytes = 24;  // marker, run value, sector number

uint64_t Below(std::mt19937_64& random, uint64_t n) {
  // With n at 0 the bound n - 1 would wrap, so 0 and 1 both give 0 without a draw.
  return n <= 1 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
}

void PutLe64(std::span<uint8_t> out, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe64(std::span<const uint8_t> in, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{in[at + i]} << (8 * i);
  return v;
}

}  // namespace

std::vector<uint64_t> ChooseVerifyPoints(uint64_t first, uint64_t last, uint32_t count,
                                         std::mt19937_64& random) {
  if (last < first || count == 0) return {};
  const uint64_t length = last - first + 1;
  std::set<uint64_t> points;
  if (length <= count) {
    for (uint64_t lba = first; lba <= last; ++lba) points.insert(lba);
    return {points.begin(), points.end()};
  }
  points.insert(first);
  if (count > 1) points.insert(last);
  // Doubled until fewer than 32 spacings fit: 320 sectors give 16, hence columns of 20 rows. Below
  // 32 sectors it stays 1 and the pair loop does not run.
  uint64_t spacing = 1;
  while (spacing * 32 <= length) spacing *= 2;
  // Pairs a power of two apart, the largest first: they find the folds below the spacing.
  for (uint64_t step = spacing / 2; step >= 1 && points.size() + 2 <= count; step /= 2) {
    // Drawn from first + step up to last, so that high - step cannot fall before first.
    const uint64_t high = first + step + Below(random, length - step);
    points.insert(high);
    points.insert(high - step);
  }
  // Columns: the same offset in every row, so rows a multiple of the fold apart collide.
  for (uint32_t attempts = 0; points.size() < count && attempts < 4 * count; ++attempts) {
    // An offset may repeat an earlier column and add nothing to the set, hence the cap on
    // attempts.
    const uint64_t offset = Below(random, spacing);
    for (uint64_t lba = first + offset; lba <= last && points.size() < count; lba += spacing) {
      points.insert(lba);
    }
  }
  // A crowded area: the rest from its start.
  for (uint64_t lba = first; points.size() < count && lba <= last; ++lba) points.insert(lba);
  return {points.begin(), points.end()};
}

void FillPattern(uint64_t runValue, uint64_t lba, std::span<uint8_t, 512> out) {
  std::copy(kMarker.begin(), kMarker.end(), out.begin());
  PutLe64(out, 8, runValue);
  PutLe64(out, 16, lba);
  const std::span<const uint8_t> header(out.data(), kHeaderBytes);
  // The 488 bytes after the header take 15 whole digests and 8 bytes of a sixteenth; the block
  // index makes them differ.
  for (size_t at = kHeaderBytes, block = 0; at < out.size(); at += 32, ++block) {
    Sha256Stream stream;
    stream.Update(header);
    const std::array<uint8_t, 4> index = {static_cast<uint8_t>(block), 0, 0, 0};
    stream.Update(index);
    const Sha256Digest d = stream.Finish();
    const std::span<uint8_t> to = out.subspan(at, std::min<size_t>(d.size(), out.size() - at));
    std::copy_n(d.begin(), to.size(), to.begin());
  }
}

std::optional<uint64_t> PatternOwner(uint64_t runValue, std::span<const uint8_t, 512> data) {
  if (!std::equal(kMarker.begin(), kMarker.end(), data.begin())) return std::nullopt;
  if (GetLe64(data, 8) != runValue) return std::nullopt;
  // The owner may be another sector than the one read, which is how a fold shows.
  const uint64_t lba = GetLe64(data, 16);
  SectorBytes expected{};
  FillPattern(runValue, lba, expected);
  if (!std::equal(expected.begin(), expected.end(), data.begin())) return std::nullopt;
  return lba;
}

}  // namespace llf
