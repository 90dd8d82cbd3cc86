#include "effects/phaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

// The phaser written out directly from its definition, one side at a time
// with the library's exp2, sin and cos and the sums in their written order.
// The phaser computes both sides together, with its own sine and cosine and
// the sums regrouped; it must follow this to rounding level.
struct ReferencePhaser {
  double rate, inc, depth, fb, centre, q, mix, pole, lpc, phase[2];
  int n;
  double x1[2][6] = {}, x2[2][6] = {}, y1[2][6] = {}, y2[2][6] = {}, last[2] = {}, dcX[2] = {}, dcY[2] = {},
         lp[2] = {};
  ReferencePhaser(const double (&p)[8], double r) : rate(r) {
    const double twoPi = 2.0 * std::numbers::pi;
    inc = twoPi * 0.05 * std::pow(200.0, p[0]) / rate;
    depth = p[1];
    fb = 0.97 * p[2];
    n = Phaser::kStageChoices[static_cast<int>(std::round(3.0 * p[3]))];
    centre = 200.0 * std::pow(20.0, p[4]);
    phase[0] = 0.0;
    phase[1] = p[5] >= 0.5 ? std::numbers::pi : 0.0;
    mix = p[6];
    q = 0.5 * std::pow(8.0, p[7]);
    pole = std::exp(-twoPi * 140.0 / rate);
    lpc = 1.0 - std::exp(-twoPi * 9000.0 / rate);
  }
  void Process(double& left, double& right) {
    const double twoPi = 2.0 * std::numbers::pi;
    double* io[2] = {&left, &right};
    double tri[2];
    for (int s = 0; s < 2; ++s) {
      tri[s] = std::fabs(phase[s] / twoPi - 0.5) * 4.0 - 1.0;
      phase[s] += inc;
      if (phase[s] >= twoPi) phase[s] -= twoPi;
    }
    for (int s = 0; s < 2; ++s) {
      double f = centre * std::exp2(3.0 * depth * tri[s]);
      f = std::min(std::max(f, 20.0), 0.45 * rate);
      const double w0 = twoPi * f / rate;
      const double alpha = std::sin(w0) / (2.0 * q);
      const double a = (1.0 - alpha) / (1.0 + alpha);
      const double b = -(a + 1.0) * std::cos(w0);
      dcY[s] = pole * dcY[s] + last[s] - dcX[s];
      dcX[s] = last[s];
      lp[s] = lp[s] + (dcY[s] - lp[s]) * lpc;
      double x = SoftClip(lp[s] * fb) + *io[s];
      for (int k = 0; k < n; ++k) {
        const double y = a * x + b * x1[s][k] + x2[s][k] - b * y1[s][k] - a * y2[s][k];
        x2[s][k] = x1[s][k];
        x1[s][k] = x;
        y2[s][k] = y1[s][k];
        y1[s][k] = y;
        x = y;
      }
      last[s] = x;
      *io[s] = (x + *io[s]) / 2.0 * mix + (1.0 - mix) * *io[s];
    }
  }
};

TEST(Phaser, FollowsTheDirectFormulationToRoundingLevel) {
  const double settings[][8] = {
      {0.5, 0.8, 0.8, 1.0, 0.5, 1.0, 1.0, 0.5},  // stereo, six sections, strong feedback
      {0.9, 1.0, 1.0, 0.5, 1.0, 0.0, 0.7, 1.0},  // mono, sweep reaching the 0.45 x rate limit
      {0.2, 1.0, 0.3, 0.0, 0.0, 1.0, 1.0, 0.0},  // sweep reaching the 20 Hz floor
  };
  for (const auto& params : settings) {
    for (double rate : {48000.0, 22050.0}) {
      Phaser p;
      SetAll(p, params);
      p.Prepare(rate);
      ReferencePhaser ref(params, rate);
      const Stereo in = Noise(60000, 0.8, 77);
      for (size_t i = 0; i < in.l.size(); ++i) {
        double l = in.l[i], r = in.r[i], rl = l, rr = r;
        p.Process(l, r);
        ref.Process(rl, rr);
        ASSERT_NEAR(l, rl, 1e-9) << rate << " P0 " << params[0] << " sample " << i;
        ASSERT_NEAR(r, rr, 1e-9) << rate << " P0 " << params[0] << " sample " << i;
      }
    }
  }
}

TEST(Phaser, StageChoiceGivesTwoThreeFourOrSixSections) {
  struct Case { double v; int sections; };
  const Case cases[] = {{0.0, 2},     {0.16, 2}, {0.17, 3}, {1.0 / 3.0, 3}, {0.5, 4},
                        {0.6, 4},     {0.83, 4}, {0.84, 6}, {1.0, 6},       {-0.3, 2},
                        {1.7, 6}};
  for (const Case& c : cases) {
    Phaser p;
    p.SetParam(3, c.v);
    EXPECT_EQ(p.Sections(), c.sections) << "P3 = " << c.v;
  }
  EXPECT_EQ(Phaser().Sections(), 2);  // construction default
}

TEST(Phaser, SectionCountChangesTheSoundOnlyAcrossChoices) {
  auto render = [](double stages) {
    Phaser p;
    const double params[8] = {0.4, 0.8, 0.5, stages, 0.4, 1.0, 1.0, 0.6};
    SetAll(p, params);
    p.Prepare(48000.0);
    return RunFx(p, Noise(4000, 0.5));
  };
  ExpectBitIdentical(render(0.5), render(0.6));  // both 4 sections
  const Stereo two = render(0.0), six = render(1.0);
  double diff = 0.0;
  for (size_t i = 0; i < two.l.size(); ++i) diff += std::fabs(two.l[i] - six.l[i]);
  EXPECT_GT(diff, 10.0);
}

TEST(Phaser, FullMixWithoutFeedbackPassesDcAtUnityGain) {
  // Each all-pass section has unit gain at DC, so (y + x) / 2 settles to x.
  Phaser p;
  const double params[8] = {0.5, 1.0, 0.0, 1.0, 0.5, 0.0, 1.0, 1.0};
  SetAll(p, params);
  p.Prepare(48000.0);
  Stereo in{std::vector<double>(96000, 0.5), std::vector<double>(96000, -0.25)};
  const Stereo out = RunFx(p, in);
  EXPECT_NEAR(out.l.back(), 0.5, 1e-6);
  EXPECT_NEAR(out.r.back(), -0.25, 1e-6);
}

TEST(Phaser, SweepIsClampedBelowNyquistAtLowSampleRates) {
  // Centre 4000 Hz swept three octaves up would pass Nyquist at 8000 Hz and
  // turn the all-pass sections unstable without the 0.45 x rate limit.
  Phaser p;
  const double params[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  SetAll(p, params);
  p.Prepare(8000.0);
  const Stereo out = RunFx(p, Noise(80000, 1.0));
  double peak = 0.0;
  for (size_t i = 0; i < out.l.size(); ++i) peak = std::max({peak, std::fabs(out.l[i]), std::fabs(out.r[i])});
  EXPECT_TRUE(std::isfinite(peak));
  EXPECT_LT(peak, 50.0);
}

TEST(Phaser, StereoSwitchMovesTheRightLfoHalfACycle) {
  Phaser p;
  const double params[8] = {0.6, 1.0, 0.3, 0.5, 0.5, 0.0, 1.0, 0.5};
  SetAll(p, params);
  p.Prepare(48000.0);
  Stereo in = Noise(4000, 0.5);
  in.r = in.l;
  Stereo out = RunFx(p, in);
  for (size_t i = 0; i < out.l.size(); ++i) ASSERT_EQ(out.l[i], out.r[i]) << "sample " << i;
  p.SetParam(5, 1.0);
  out = RunFx(p, in);
  double diff = 0.0;
  for (size_t i = 0; i < out.l.size(); ++i) diff += std::fabs(out.l[i] - out.r[i]);
  EXPECT_GT(diff, 1.0);
}

}  // namespace
}  // namespace qrvn::dsp
