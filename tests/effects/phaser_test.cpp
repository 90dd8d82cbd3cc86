#include "effects/phaser.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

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

TEST(Phaser, MixZeroIsBitIdentical) {
  Phaser p;
  const double params[8] = {0.8, 1.0, 1.0, 1.0, 0.3, 1.0, 0.0, 1.0};
  SetAll(p, params);
  p.Prepare(48000.0);
  ExpectMixZeroIdentity(p);
}

TEST(Phaser, OutOfRangeParametersActAsTheirLimits) {
  const double base[8] = {0.4, 0.6, 0.8, 0.4, 0.3, 0.6, 0.7, 0.6};
  ExpectOutOfRangeClamps([] { return std::make_unique<Phaser>(); }, base);
}

TEST(Phaser, SilenceAfterResetIsExactSilence) {
  Phaser p;
  const double params[8] = {0.6, 1.0, 1.0, 1.0, 0.5, 1.0, 1.0, 1.0};
  SetAll(p, params);
  p.Prepare(48000.0);
  ExpectSilenceAfterReset(p);
}

TEST(Phaser, LongTailAfterLoudBurstStaysFiniteAndNormal) {
  // Lowest centre, sharpest sections and full feedback: the slowest decay.
  Phaser p;
  const double params[8] = {0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0};
  SetAll(p, params);
  p.Prepare(48000.0);
  ExpectCleanTail(p, 40.0, true);
}

}  // namespace
}  // namespace qrvn::dsp
