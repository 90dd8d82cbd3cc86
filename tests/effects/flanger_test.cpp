#include "effects/flanger.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

// Depth 0, no feedback, full mix, normal colour, no through-zero: the
// impulse response is half the dry impulse plus half of it at the base delay.
void SetPlainTap(Flanger& f, double manual) {
  const double p[8] = {0.3, 0.0, 0.0, manual, 0.0, 1.0, 0.0, 0.0};
  SetAll(f, p);
}

TEST(Flanger, ImpulseTapSitsAtTheBaseDelayButNeverCloserThanTwoSamples) {
  struct Case { double manual, rate; int tap; };
  const Case cases[] = {
      {0.0, 48000.0, 24},   // 0.5 ms
      {1.0, 48000.0, 576},  // 12 ms
      {1.0, 44100.0, 529},  // 12 ms = 529.2 samples: the tap falls between samples
      {0.0, 1000.0, 2},     // 0.5 samples: clamped to 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " rate " << c.rate);
    Flanger f;
    SetPlainTap(f, c.manual);
    f.Prepare(c.rate);
    const Stereo out = RunFx(f, Impulse(1000));
    EXPECT_DOUBLE_EQ(out.l[0], 0.5);
    EXPECT_DOUBLE_EQ(out.r[0], 0.5);
    if (c.rate == 44100.0) {
      // Between samples 529 and 530 the Hermite read spreads the tap.
      EXPECT_GT(out.l[529], 0.3);
      EXPECT_GT(out.l[530], 0.05);
      continue;
    }
    for (int i = 1; i < 1000; ++i) {
      const double expected = i == c.tap ? 0.5 : 0.0;
      ASSERT_NEAR(out.l[i], expected, 1e-12) << "sample " << i;
      ASSERT_NEAR(out.r[i], expected, 1e-12) << "sample " << i;
    }
  }
}

TEST(Flanger, InvertedColourNegatesTheSweptTap) {
  Flanger f;
  SetPlainTap(f, 0.0);
  f.SetParam(6, 1.0);
  f.Prepare(48000.0);
  const Stereo out = RunFx(f, Impulse(100));
  EXPECT_DOUBLE_EQ(out.l[0], 0.5);
  EXPECT_NEAR(out.l[24], -0.5, 1e-12);
}

TEST(Flanger, ThroughZeroAtFullMixReplacesTheDrySignalWithTheFixedTap) {
  // Depth 0: the swept read and the fixed tap coincide at the base delay;
  // normal colour doubles it, inverted colour cancels it.
  for (const auto& [colour, expected] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    Flanger f;
    SetPlainTap(f, 0.0);
    f.SetParam(6, colour);
    f.SetParam(7, 1.0);
    f.Prepare(48000.0);
    const Stereo out = RunFx(f, Impulse(100));
    EXPECT_EQ(out.l[0], 0.0) << "no dry signal at colour " << colour;
    for (int i = 1; i < 100; ++i)
      ASSERT_NEAR(out.l[i], i == 24 ? expected : 0.0, 1e-12) << "sample " << i << " colour " << colour;
  }
}

TEST(Flanger, FeedbackAddsARecirculatedEcho) {
  Flanger dry;
  SetPlainTap(dry, 0.0);
  dry.Prepare(48000.0);
  Flanger fed;
  SetPlainTap(fed, 0.0);
  fed.SetParam(2, 1.0);
  fed.Prepare(48000.0);
  const Stereo a = RunFx(dry, Impulse(200));
  const Stereo b = RunFx(fed, Impulse(200));
  double energyA = 0.0, energyB = 0.0;
  for (int i = 40; i < 60; ++i) {
    energyA += a.l[i] * a.l[i];
    energyB += b.l[i] * b.l[i];
  }
  EXPECT_EQ(energyA, 0.0);
  EXPECT_GT(energyB, 1e-3);  // second pass around the 24-sample loop
}

TEST(Flanger, StereoSwitchMovesTheRightLfoHalfACycle) {
  Flanger f;
  const double p[8] = {0.5, 1.0, 0.0, 0.5, 0.0, 1.0, 0.0, 0.0};
  SetAll(f, p);
  f.Prepare(48000.0);
  Stereo in = Noise(4000, 0.5);
  in.r = in.l;  // mono input
  Stereo out = RunFx(f, in);
  for (size_t i = 0; i < out.l.size(); ++i) ASSERT_EQ(out.l[i], out.r[i]) << "mono LFO, sample " << i;

  f.SetParam(4, 1.0);
  out = RunFx(f, in);
  double diff = 0.0;
  for (size_t i = 0; i < out.l.size(); ++i) diff += std::fabs(out.l[i] - out.r[i]);
  EXPECT_GT(diff, 1.0);

  // Off again realigns both LFOs; after the lines refill, both sides agree.
  f.SetParam(4, 0.0);
  f.Reset();
  out = RunFx(f, in);
  for (size_t i = 0; i < out.l.size(); ++i) ASSERT_EQ(out.l[i], out.r[i]) << "realigned, sample " << i;
}

TEST(Flanger, ManualSetBeforePrepareIsHonoured) {
  Flanger f;
  f.SetParam(3, 1.0);
  f.Prepare(96000.0);
  EXPECT_DOUBLE_EQ(f.BaseDelaySamples(), 12.0 * 0.001 * 96000.0);
}

TEST(Flanger, ProcessBeforePrepareStaysFinite) {
  Flanger f;
  f.SetParam(5, 1.0);
  const Stereo out = RunFx(f, Noise(20000, 1.0));
  for (size_t i = 0; i < out.l.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i]));
}

}  // namespace
}  // namespace qrvn::dsp
