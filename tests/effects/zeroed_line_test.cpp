#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "effects/zeroed_line.h"

namespace qrvn::dsp {
namespace {

bool AllZero(const ZeroedLine& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != 0.0) return false;
  }
  return true;
}

// Making a line resident writes to every page of it, and must leave every
// value as it was: a fresh line all zeros, a used one bit for bit, also at
// the first bytes of each page (where the write lands) and for lines that do
// not fill their last page.
TEST(ZeroedLine, MakeResidentKeepsWhatTheLineHolds) {
  for (std::size_t size : {std::size_t{40000}, std::size_t{120000}, std::size_t{100}}) {
    ZeroedLine fresh(size);
    fresh.MakeResident();
    EXPECT_TRUE(AllZero(fresh)) << size;

    ZeroedLine used(size);
    std::vector<double> want(size);
    for (std::size_t i = 0; i < size; ++i) want[i] = (i % 512 == 0 || i % 7 == 0) ? -1.5 - 0.25 * double(i) : 0.0;
    want[size - 1] = 5e-310;  // a subnormal in the last page
    for (std::size_t i = 0; i < size; ++i) used[i] = want[i];
    used.MakeResident();
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(used[i]), std::bit_cast<uint64_t>(want[i])) << size << " at " << i;
    }
  }
}

TEST(ZeroedLine, StartsAtZeroAndEveryClearOrReallocationZeroesAgain) {
  // Small lines come from the allocator, large ones are mapped: both paths.
  for (std::size_t size : {std::size_t{100}, std::size_t{40000}}) {
    ZeroedLine line(size);
    ASSERT_EQ(line.size(), size);
    EXPECT_TRUE(AllZero(line));
    line[0] = 1.0;
    line[size - 1] = -2.0;
    line.data()[size / 2] = 3.0;
    line.Clear();
    EXPECT_TRUE(AllZero(line)) << size;
    // Clearing twice in a row, and the same size again, still leave zeros.
    line[3] = 4.0;
    line.Allocate(size);
    EXPECT_TRUE(AllZero(line)) << size;
    line[5] = 5.0;
    line.Allocate(size * 2);
    ASSERT_EQ(line.size(), size * 2);
    EXPECT_TRUE(AllZero(line)) << size;

    ZeroedLine moved(std::move(line));
    EXPECT_EQ(moved.size(), size * 2);
    EXPECT_TRUE(line.empty());
    moved[7] = 6.0;
    ZeroedLine other;
    other = std::move(moved);
    EXPECT_EQ(other[7], 6.0);
    other.Clear();
    EXPECT_TRUE(AllZero(other));
    other.Allocate(0);
    EXPECT_TRUE(other.empty());
  }
}

TEST(ZeroPageLine, ReadsZeroIndexesLikeAnArrayAndKeepsItsContentsWhenMadeResident) {
  ZeroPageLine<8192> line;
  static_assert(ZeroPageLine<8192>::size() == 8192);
  for (std::size_t i = 0; i < line.size(); ++i) ASSERT_EQ(line[i], 0.0) << i;
  line[0] = 1.0;
  line.data()[8191] = -2.0;
  line.MakeResident();
  const ZeroPageLine<8192>& view = line;
  EXPECT_EQ(view[0], 1.0);
  EXPECT_EQ(view.data()[8191], -2.0);
  EXPECT_EQ(view[4096], 0.0);
  line.fill(0.0);
  for (std::size_t i = 0; i < line.size(); ++i) ASSERT_EQ(view[i], 0.0) << i;
}

}  // namespace
}  // namespace qrvn::dsp
