/*
 * Checks the distortion effect in three stages: the static curve function by itself, the mapping
 * from normalized knob values to gains and curve index, and finished audio. The audio stage sets
 * all eight parameters, runs noise through the effect and expects each output sample to be the
 * input times one known gain.
 */
#include "effects/distortion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

TEST(Distortion, CurvesShapeAsNamed) {
  struct Case { int curve; double x, y; };
  // Curve 3 needs both signs and zero because its halves differ: 1 gives tanh(1.2), but -1 gives
  // tanh(-0.7).
  const Case cases[] = {
      {0, 2.0, 1.0},           {0, -3.0, -1.0},          {0, 0.25, 0.25},
      {1, 1.0, std::tanh(1.0)}, {1, -2.0, std::tanh(-2.0)},
      {2, 1.0, 0.5},           {2, -3.0, -0.75},
      {3, 1.0, std::tanh(1.2)}, {3, -1.0, std::tanh(-0.7)}, {3, 0.0, 0.0},
      {4, 1.0, 1.0 / std::sqrt(2.0)}, {4, -2.0, -2.0 / std::sqrt(5.0)},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Distortion::Shape(c.curve, c.x), c.y) << "curve " << c.curve << " x " << c.x;
}

TEST(Distortion, DriveAndOutputGains) {
  Distortion d;
  EXPECT_EQ(d.CurveIndex(), 1);  // construction: Overdrive, drive 2, output 1, mix 1
  EXPECT_EQ(d.Drive(), 2.0);
  EXPECT_EQ(d.Output(), 1.0);
  EXPECT_EQ(d.Mix(), 1.0);

  struct Case { double v, outputDb; };
  // The dB slope halves at the middle: 48 dB per unit of knob below 0.5, 24 above, so 0.25 gives
  // -12 and 0.75 gives +6.
  const Case outputs[] = {{0.0, -24.0}, {0.25, -12.0}, {0.5, 0.0}, {0.75, 6.0}, {1.0, 12.0}};
  for (const Case& c : outputs) {
    d.SetParam(2, c.v);
    EXPECT_NEAR(20.0 * std::log10(d.Output()), c.outputDb, 1e-12) << "P2 = " << c.v;
  }
  d.SetParam(1, 0.0);
  EXPECT_EQ(d.Drive(), 1.0);
  d.SetParam(1, 1.0);
  EXPECT_NEAR(20.0 * std::log10(d.Drive()), 36.0, 1e-12);
  d.SetParam(1, 0.5);
  EXPECT_NEAR(20.0 * std::log10(d.Drive()), 18.0, 1e-12);

  // Curve choice rounds half away from zero: 0.125 is the first value of curve 1.
  d.SetParam(0, 0.1249);
  EXPECT_EQ(d.CurveIndex(), 0);
  d.SetParam(0, 0.125);
  EXPECT_EQ(d.CurveIndex(), 1);
  d.SetParam(0, 1.0);
  EXPECT_EQ(d.CurveIndex(), 4);
}

TEST(Distortion, MeasuredGainThroughTheClipCurve) {
  // Clip curve, drive 1, mix 1: a signal within -1..1 comes out scaled by
  // the output gain only; at 0 dB it passes unchanged.
  struct Case { double outputV, gain; };
  const Case cases[] = {{0.5, 1.0}, {0.0, std::pow(10.0, -24.0 / 20.0)}, {1.0, std::pow(10.0, 12.0 / 20.0)}};
  const Stereo in = Noise(2000, 0.99);
  for (const Case& c : cases) {
    // A new effect for each gain keeps state from the previous run out of the comparison.
    Distortion d;
    const double p[8] = {0.0, 0.0, c.outputV, 1.0, 0, 0, 0, 0};
    SetAll(d, p);
    const Stereo out = RunFx(d, in);
    for (size_t i = 0; i < in.l.size(); ++i) {
      ASSERT_DOUBLE_EQ(out.l[i], in.l[i] * c.gain) << "sample " << i;
      ASSERT_DOUBLE_EQ(out.r[i], in.r[i] * c.gain) << "sample " << i;
    }
    // ASSERT_DOUBLE_EQ accepts a difference of up to 4 ULPs; unity gain must match exactly.
    if (c.outputV == 0.5) ExpectBitIdentical(out, in);
  }
}

}  // namespace
}  // namespace qrvn::dsp
