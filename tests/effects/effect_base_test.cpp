/*
 * Checks the helpers that effects share: soft clipping, parameter mapping, knob layout and note
 * tables, flushing of tiny values, and sine and cosine. Scalar functions are held to literals or
 * to the standard library. The two-lane versions are then held to the scalar ones, so a change to
 * a scalar function must be mirrored in its two-lane twin.
 */
#include "effects/effect_base.h"
#include "effects/fx_knob_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace qrvn::dsp {
namespace {

TEST(SoftClip, MatchesTanhApproximationAndSaturates) {
  struct Case { double x, expected, tol; };
  // A tolerance of 0.0 demands equality, so at 9.3 the curve must have reached exactly 1, not
  // merely come close.
  const Case cases[] = {
      {0.0, 0.0, 0.0},     {1.0, 0.7616, 5e-5}, {-1.0, -0.7616, 5e-5},
      {9.3, 1.0, 0.0},     {-9.3, -1.0, 0.0},   {0.5, std::tanh(0.5), 1e-6},
      {2.0, std::tanh(2.0), 1e-6},
  };
  for (const Case& c : cases) EXPECT_NEAR(SoftClip(c.x), c.expected, c.tol) << "x=" << c.x;
}

TEST(ParamMapping, ClampsAndRoundsChoicesHalfAwayFromZero) {
  EXPECT_EQ(ClampParam(-0.3), 0.0);
  EXPECT_EQ(ClampParam(1.7), 1.0);
  // NaN fails every ordered comparison, so a clamp built from plain comparisons could let it
  // through; here it has to become 0.
  EXPECT_EQ(ClampParam(std::nan("")), 0.0);
  // 0.5 / (n - 1) is the first value that selects the next choice.
  EXPECT_EQ(ParamChoice(0.5 / 3.0, 4), 1);
  EXPECT_EQ(ParamChoice(0.5 / 3.0 - 1e-9, 4), 0);
  EXPECT_EQ(ParamChoice(1.7, 4), 3);
  EXPECT_EQ(ParamChoice(-1.0, 4), 0);
  EXPECT_DOUBLE_EQ(ParamExp(0.0, 0.1, 10.0), 0.1);
  EXPECT_DOUBLE_EQ(ParamExp(1.0, 0.1, 10.0), 10.0);
  EXPECT_EQ(SanitizeSampleRate(-1.0), 48000.0);
  EXPECT_EQ(SanitizeSampleRate(std::nan("")), 48000.0);
  EXPECT_EQ(SanitizeSampleRate(96000.0), 96000.0);
}

TEST(FxKnobLayout, DelayShowsSyncedOrFreeTimeByMode) {
  // Parameter 0 decides which of knobs 1 and 2 shows: 0.3 shows knob 1, 0.6 shows knob 2.
  double params[8] = {0.3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(FxKnobVisible(4, 1, params));
  EXPECT_FALSE(FxKnobVisible(4, 2, params));
  params[0] = 0.6;
  EXPECT_FALSE(FxKnobVisible(4, 1, params));
  EXPECT_TRUE(FxKnobVisible(4, 2, params));
  EXPECT_TRUE(FxKnobVisible(4, 0, params));
}

TEST(FxKnobLayout, RowsHoldTheirKnobCountsAndOrder) {
  const int counts[13] = {0, 4, 2, 7, 8, 8, 8, 6, 7, 4, 8, 8, 6};
  for (int t = 0; t < 13; ++t) EXPECT_EQ(FxKnobLayout[t].knobCount, counts[t]) << "type " << t;
  // An entry's position is the knob's place in the row, while paramOffset says which parameter it
  // edits: the compressor's first knob edits parameter 5.
  const int compressor[7] = {5, 0, 1, 6, 2, 3, 4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(FxKnobLayout[8].knobs[i].paramOffset, compressor[i]);
  const int digital[7] = {0, 1, 5, 6, 2, 3, 4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(FxKnobLayout[3].knobs[i].paramOffset, digital[i]);
  // Entries past the knob count hold offset 0 and no condition.
  EXPECT_EQ(FxKnobLayout[9].knobs[5].paramOffset, 0);
  EXPECT_LT(FxKnobLayout[9].knobs[5].condParam, 0);
  // Index 4 is the first past type 9's four knobs, so the answer must be false without reading the
  // null params.
  EXPECT_FALSE(FxKnobVisible(9, 4, nullptr));
}

TEST(FxNoteValues, BeatsPerIndex) {
  EXPECT_DOUBLE_EQ(kFxNoteValues[0], 0.0625);
  EXPECT_DOUBLE_EQ(kFxNoteValues[2], 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(kFxNoteValues[9], 1.0);
  EXPECT_DOUBLE_EQ(kFxNoteValues[11], 2.0);
  EXPECT_STREQ(kFxNoteLabels[5], "1/16.");
}

}  // namespace
}  // namespace qrvn::dsp

namespace qrvn::dsp {
namespace {

// EXPECT_EQ on doubles treats 0.0 and -0.0 as equal and NaN as unequal to itself; comparing the
// raw bits settles both cases.
uint64_t BitsOf(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The two-lane versions must compute in each lane exactly what the scalar
// versions compute, bit for bit, signed zeros and NaN included.
TEST(Stereo2, FlushAndSoftClipMatchTheScalarVersionsBitForBit) {
  std::vector<double> xs = {0.0, -0.0, 1e-31, -1e-31, 1e-30, -1e-30, 9.99e-31, 1.0000001e-30, 4.9e-324,
                            -4.9e-324, 1.0, -1.0, 9.2, -9.2, 9.2000001, -9.2000001, 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = -2000; i <= 2000; ++i) xs.push_back(i * 0.00731);
  for (size_t i = 0; i < xs.size(); ++i) {
    const double a = xs[i];
    // Reading the list from its far end puts unrelated values in the two lanes, so a result that
    // leaks from one lane into the other shows up. The first pair is 0.0 with 14.62.
    const double b = xs[xs.size() - 1 - i];
    const Stereo2 f = FlushDenormal2(Stereo2{a, b});
    EXPECT_EQ(BitsOf(f[0]), BitsOf(FlushDenormal(a))) << a;
    EXPECT_EQ(BitsOf(f[1]), BitsOf(FlushDenormal(b))) << b;
    const Stereo2 c = SoftClip2(Stereo2{a, b});
    EXPECT_EQ(BitsOf(c[0]), BitsOf(SoftClip(a))) << a;
    EXPECT_EQ(BitsOf(c[1]), BitsOf(SoftClip(b))) << b;
  }
}

// Within about an ulp of the library over the whole range, quadrant
// boundaries and both ends included.
TEST(SinCosUpToPi, MatchesTheLibraryOverZeroToPi) {
  const double pi = std::numbers::pi;
  // The nextafter entries sit one step below pi/4 and one step above 3*pi/4, so both sides of each
  // boundary are covered.
  std::vector<double> xs = {0.0, pi / 4.0, pi / 2.0, 3.0 * pi / 4.0, pi, std::nextafter(pi / 4.0, 0.0),
                            std::nextafter(3.0 * pi / 4.0, 4.0), 1e-300, 1e-8};
  for (int i = 0; i <= 200000; ++i) xs.push_back(pi * i / 200000.0);
  double worst = 0.0;
  for (double x : xs) {
    double s, c;
    SinCosUpToPi(x, s, c);
    worst = std::max({worst, std::fabs(s - std::sin(x)), std::fabs(c - std::cos(x))});
    // This bound is absolute and just above 2^-52 (about 2.22e-16), so it says little about
    // relative accuracy where the result is near zero.
    ASSERT_LE(std::fabs(s - std::sin(x)), 2.3e-16) << x;
    ASSERT_LE(std::fabs(c - std::cos(x)), 2.3e-16) << x;
  }
  // The two-lane version gives the same values lane by lane.
  for (size_t i = 0; i < xs.size(); ++i) {
    const double a = xs[i];
    const double b = xs[xs.size() - 1 - i];
    Stereo2 s2, c2;
    SinCosUpToPi2(Stereo2{a, b}, s2, c2);
    double sa, ca, sb, cb;
    SinCosUpToPi(a, sa, ca);
    SinCosUpToPi(b, sb, cb);
    // Unlike the BitsOf comparisons, this accepts 0.0 against -0.0.
    ASSERT_EQ(s2[0], sa) << a;
    ASSERT_EQ(c2[0], ca) << a;
    ASSERT_EQ(s2[1], sb) << b;
    ASSERT_EQ(c2[1], cb) << b;
  }
  // Zero must be exact: the bound above would also accept a cosine one step below 1.
  double s0, c0;
  SinCosUpToPi(0.0, s0, c0);
  EXPECT_EQ(s0, 0.0);
  EXPECT_EQ(c0, 1.0);
  EXPECT_GT(worst, 0.0);  // it is an approximation, not the library itself
}

}  // namespace
}  // namespace qrvn::dsp
