// Where verification writes, and what: points that a fold at any power of two below the
// area's length lands on one another, and a pattern that names its own sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/verify_points.h"

namespace llf {
namespace {

// Some two points share their sector modulo `fold`: a drive that stores x at x mod fold
// puts one on the other.
bool FoldCollides(const std::vector<uint64_t>& points, uint64_t fold) {
  std::set<uint64_t> seen;
  for (uint64_t p : points) {
    if (!seen.insert(p % fold).second) return true;
  }
  return false;
}

TEST(VerifyPoints, EveryPowerOfTwoFoldBelowTheAreaLandsPointsOnOneAnother) {
  struct Area {
    uint64_t first, last;
    uint32_t count;
  };
  for (const Area a : {Area{8672, 999999, 576}, Area{8672, 999999, 4}, Area{40, 2879, 16},
                       Area{16384, (uint64_t{1} << 32) - 1, 576}, Area{10, 41, 8}}) {
    SCOPED_TRACE(std::to_string(a.first) + ".." + std::to_string(a.last) + " x" +
                 std::to_string(a.count));
    std::mt19937_64 random(42);
    const std::vector<uint64_t> points = ChooseVerifyPoints(a.first, a.last, a.count, random);
    const uint64_t length = a.last - a.first + 1;
    EXPECT_EQ(points.size(), std::min<uint64_t>(a.count, length));
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
    EXPECT_EQ(std::set<uint64_t>(points.begin(), points.end()).size(), points.size());
    EXPECT_EQ(points.front(), a.first);
    EXPECT_EQ(points.back(), a.last);
    // With room for the pairs (two points per power of two), each fold is caught.
    if (a.count < 70) continue;
    for (uint64_t fold = 1; fold < length; fold *= 2) {
      EXPECT_TRUE(FoldCollides(points, fold)) << fold;
    }
  }
}

// A quarter-size counterfeit: most points land on another, as the columns are laid out.
TEST(VerifyPoints, AQuarterFoldOverwritesMostPoints) {
  std::mt19937_64 random(7);
  const std::vector<uint64_t> points = ChooseVerifyPoints(8672, 1048575, 576, random);
  std::set<uint64_t> places;
  for (uint64_t p : points) places.insert(p % 262144);
  EXPECT_LT(places.size(), points.size() / 2);
}

TEST(VerifyPoints, PatternNamesItsSectorAndNothingElseMatches) {
  SectorBytes a{};
  SectorBytes b{};
  FillPattern(0x1234, 5000, a);
  FillPattern(0x1234, 5001, b);
  EXPECT_EQ(PatternOwner(0x1234, a), 5000u);
  EXPECT_EQ(PatternOwner(0x1234, b), 5001u);
  // Another run's value, a flipped bit, zeros: nobody's.
  EXPECT_EQ(PatternOwner(0x1235, a), std::nullopt);
  SectorBytes flipped = a;
  flipped[300] ^= 0x10;
  EXPECT_EQ(PatternOwner(0x1234, flipped), std::nullopt);
  EXPECT_EQ(PatternOwner(0x1234, SectorBytes{}), std::nullopt);
  // No run of repeated bytes for a drive to compress: the body differs sector to sector.
  EXPECT_FALSE(std::equal(a.begin() + 24, a.end(), b.begin() + 24));
}

}  // namespace
}  // namespace llf
