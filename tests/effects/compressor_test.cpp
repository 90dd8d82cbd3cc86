#include "effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// P1 for a ratio: 19 v^2 + 1 = ratio.
double RatioParam(double ratio) { return std::sqrt((ratio - 1.0) / 19.0); }

Stereo Constant(size_t n, double value) {
  return Stereo{std::vector<double>(n, value), std::vector<double>(n, value)};
}

TEST(Compressor, MakeUpIsHalfTheFullScaleReductionAtMost18Db) {
  struct Case { double thresh, ratioParam, makeupDb; };
  const Case cases[] = {
      {0.0, 1.0, 18.0},                 // -60 dB at 20:1 would give 28.5 dB
      {0.5, RatioParam(4.0), 11.25},    // -30 dB at 4:1
      {0.8, RatioParam(2.0), 3.0},      // -12 dB at 2:1
      {1.0, 1.0, 0.0},                  // threshold 0 dB
      {0.0, 0.0, 0.0},                  // ratio 1: slope 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P0 " << c.thresh << " P1 " << c.ratioParam);
    Compressor comp;
    const double p[8] = {c.thresh, c.ratioParam, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0};
    SetAll(comp, p);
    comp.Prepare(48000.0);
    EXPECT_NEAR(comp.MakeupDb(), c.makeupDb, 1e-9);
    // Far below the threshold (hard knee) only the make-up applies.
    const Stereo out = RunFx(comp, Constant(100, 1e-5));
    EXPECT_NEAR(out.l.back() / 1e-5, DbToGain(c.makeupDb), 1e-9);
  }
}

TEST(Compressor, ParameterMappings) {
  Compressor c;
  EXPECT_EQ(c.ThresholdDb(), -12.0);  // construction defaults
  EXPECT_EQ(c.Ratio(), 4.0);
  EXPECT_EQ(c.KneeDb(), 6.0);
  c.SetParam(0, 0.25);
  EXPECT_DOUBLE_EQ(c.ThresholdDb(), -45.0);
  c.SetParam(1, 1.0);
  EXPECT_DOUBLE_EQ(c.Ratio(), 20.0);
  c.SetParam(2, 0.0);
  EXPECT_DOUBLE_EQ(c.AttackMs(), 0.1);
  c.SetParam(2, 1.0);
  EXPECT_DOUBLE_EQ(c.AttackMs(), 200.0);
  c.SetParam(3, 0.0);
  EXPECT_DOUBLE_EQ(c.ReleaseMs(), 5.0);
  c.SetParam(3, 1.0);
  EXPECT_DOUBLE_EQ(c.ReleaseMs(), 1000.0);
  c.SetParam(6, 0.5);
  EXPECT_DOUBLE_EQ(c.KneeDb(), 12.0);
  const double modes[][2] = {{0.0, 0}, {0.16, 0}, {1.0 / 6.0, 1}, {0.5, 2}, {0.84, 3}, {1.0, 3}};
  for (const auto& m : modes) {
    c.SetParam(5, m[0]);
    EXPECT_EQ(c.CharacterIndex(), static_cast<int>(m[1])) << "P5 = " << m[0];
  }
}

TEST(Compressor, StaticCurveAboveAHardKneeThreshold) {
  // Threshold -20 dB, 4:1, hard knee: a 0 dBFS level is 20 dB over, reduced
  // by 15 dB, with 7.5 dB make-up: -7.5 dB out.
  Compressor c;
  const double p[8] = {40.0 / 60.0, RatioParam(4.0), 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
  SetAll(c, p);
  c.Prepare(48000.0);
  const Stereo out = RunFx(c, Constant(4800, 1.0));
  EXPECT_NEAR(20.0 * std::log10(out.l.back()), -7.5, 1e-6);
  EXPECT_NEAR(20.0 * std::log10(out.r.back()), -7.5, 1e-6);
}

TEST(Compressor, SoftKneeReducesGraduallyAroundTheThreshold) {
  // Threshold -20, 4:1, knee 12 dB: at the threshold r = 0.75 x 6^2 / 24 =
  // 1.125 dB; 6 dB or more below it, nothing.
  struct Case { double levelDb, reductionDb; };
  const Case cases[] = {{-20.0, 1.125}, {-26.5, 0.0}, {-14.0, 0.75 * 12.0 * 12.0 / 24.0}, {-10.0, 7.5}};
  for (const Case& k : cases) {
    Compressor c;
    const double p[8] = {40.0 / 60.0, RatioParam(4.0), 0.0, 0.0, 1.0, 0.0, 0.5, 0.0};
    SetAll(c, p);
    c.Prepare(48000.0);
    const double in = DbToGain(k.levelDb);
    const Stereo out = RunFx(c, Constant(4800, in));
    EXPECT_NEAR(20.0 * std::log10(out.l.back() / in), 7.5 - k.reductionDb, 1e-6) << "level " << k.levelDb;
  }
}

TEST(Compressor, HardKneeReducesNothingAtExactlyTheThreshold) {
  Compressor c;
  const double p[8] = {1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};  // threshold 0 dB, 20:1
  SetAll(c, p);
  c.Prepare(48000.0);
  const Stereo at = RunFx(c, Constant(1000, 1.0));
  for (double v : at.l) ASSERT_EQ(v, 1.0);
  const Stereo over = RunFx(c, Constant(1000, 2.0));
  EXPECT_LT(over.l.back(), 1.2);
}

TEST(Compressor, RatioOneLeavesOnlyTheCharacterCurve) {
  const Stereo in = Noise(5000, 0.9);
  for (double mode : {0.0, 1.0 / 3.0}) {  // Clean and Opto: untouched
    Compressor c;
    const double p[8] = {0.0, 0.0, 0.3, 0.3, 1.0, mode, 0.3, 0.0};
    SetAll(c, p);
    c.Prepare(48000.0);
    ExpectBitIdentical(RunFx(c, in), in);
  }
  // FET and Vari-Mu still shape the signal, and keep silence silent.
  const double fet[8] = {0.0, 0.0, 0.3, 0.3, 1.0, 2.0 / 3.0, 0.3, 0.0};
  const double vari[8] = {0.0, 0.0, 0.3, 0.3, 1.0, 1.0, 0.3, 0.0};
  for (const auto* p : {&fet, &vari}) {
    Compressor c;
    SetAll(c, *p);
    c.Prepare(48000.0);
    double l = 0.5, r = -0.5;
    c.Process(l, r);
    const double expectedL = (*p)[5] == 1.0 ? 0.5 - 0.072 * 0.25
                                            : (std::tanh(1.2 * 0.58) - std::tanh(0.096)) / 1.2;
    EXPECT_DOUBLE_EQ(l, expectedL);
    EXPECT_NE(r, -0.5);
    double zl = 0.0, zr = 0.0;
    c.Process(zl, zr);
    EXPECT_EQ(zl, 0.0);
    EXPECT_EQ(zr, 0.0);
  }
}

TEST(Compressor, OptoReleasesMoreSlowlyAfterLongCompression) {
  // Two seconds of heavy compression, then a quiet signal: the Opto's slow
  // envelope holds the gain down longer than the Clean character.
  auto gainAfter = [](double mode) {
    Compressor c;
    const double p[8] = {0.5, 1.0, 0.0, 0.3, 1.0, mode, 0.0, 0.0};
    SetAll(c, p);
    c.Prepare(48000.0);
    RunFx(c, Constant(96000, 1.0));
    const Stereo out = RunFx(c, Constant(9600, 1e-3));  // 200 ms
    return out.l.back() / 1e-3;
  };
  const double clean = gainAfter(0.0);
  const double opto = gainAfter(1.0 / 3.0);
  EXPECT_NEAR(clean, DbToGain(0.95 * 30.0 / 2.0), 0.01);  // fully recovered to the make-up
  EXPECT_LT(opto, 0.5 * clean);
}

}  // namespace
}  // namespace qrvn::dsp
