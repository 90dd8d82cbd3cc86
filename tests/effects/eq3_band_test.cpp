#include "effects/eq3_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/simd_path_restore.h"
#include "mod_dyn_test_util.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

double Db(double gain) { return 20.0 * std::log10(std::fabs(gain)); }

// Gain of one section at DC (z = 1) and at Nyquist (z = -1).
double DcGain(const StereoBiquad& s) { return (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2); }
double NyquistGain(const StereoBiquad& s) { return (s.b0 - s.b1 + s.b2) / (1.0 - s.a1 + s.a2); }

TEST(EQ, BandGainMapsMinus36ToPlus12WithZeroAtHalf) {
  struct Case { double v, db; };
  const Case cases[] = {{0.0, -36.0}, {0.25, -18.0}, {0.5, 0.0}, {0.75, 6.0},
                        {1.0, 12.0},  {-0.3, -36.0}, {1.7, 12.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(EqGainDbFromNormalized(c.v), c.db) << "v = " << c.v;
}

TEST(EQ, EachShelfSectionCarriesAThirdOfTheBandGain) {
  for (double v : {0.0, 0.25, 0.75, 1.0}) {
    const double g = EqGainDbFromNormalized(v);
    EQ3Band eq;
    eq.SetParam(0, v);
    eq.SetParam(4, v);
    eq.Prepare(48000.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(Db(DcGain(eq.Section(i))), g / 3.0, 1e-9) << "low section " << i << " v " << v;
      EXPECT_NEAR(Db(NyquistGain(eq.Section(i))), 0.0, 1e-9);
      EXPECT_NEAR(Db(NyquistGain(eq.Section(4 + i))), g / 3.0, 1e-9) << "high section " << i;
      EXPECT_NEAR(Db(DcGain(eq.Section(4 + i))), 0.0, 1e-9);
    }
  }
}

TEST(EQ, MeasuredBandGainsMatchTheBandSetting) {
  struct Case { double v, db; };
  const Case cases[] = {{0.0, -36.0}, {0.25, -18.0}, {0.75, 6.0}, {1.0, 12.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v = " << c.v);
    // Low band at 500 Hz: DC settles to the low gain.
    EQ3Band low;
    low.SetParam(0, c.v);
    low.SetParam(1, 1.0);
    low.Prepare(48000.0);
    Stereo dc{std::vector<double>(48000, 1.0), std::vector<double>(48000, 1.0)};
    EXPECT_NEAR(Db(RunFx(low, dc).l.back()), c.db, 1e-6);

    // High band: the Nyquist tone (+1, -1, ...) gets the high gain.
    EQ3Band high;
    high.SetParam(4, c.v);
    high.Prepare(48000.0);
    Stereo nyq{std::vector<double>(4800), std::vector<double>(4800)};
    for (size_t i = 0; i < nyq.l.size(); ++i) nyq.l[i] = nyq.r[i] = (i % 2 == 0) ? 1.0 : -1.0;
    EXPECT_NEAR(Db(RunFx(high, nyq).r.back()), c.db, 1e-6);

    // Mid band at 1000 Hz (P3 = 0.5): the peak of a 1000 Hz sine gets the mid gain.
    EQ3Band mid;
    mid.SetParam(2, c.v);
    mid.SetParam(3, 0.5);
    mid.Prepare(48000.0);
    EXPECT_DOUBLE_EQ(mid.MidFreqHz(), 1000.0);
    const size_t n = 48000;
    Stereo sine{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) sine.l[i] = sine.r[i] = std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 48000.0);
    const Stereo out = RunFx(mid, sine);
    double peak = 0.0;
    for (size_t i = n - 480; i < n; ++i) peak = std::max(peak, std::fabs(out.l[i]));
    EXPECT_NEAR(Db(peak), c.db, 1e-3);
  }
}

TEST(EQ, ZeroDecibelBandsPassTheSignalBitForBit) {
  EQ3Band eq;
  const double params[8] = {0.5, 0.2, 0.5, 0.9, 0.5, 0.4, 0.0, 1.0};
  SetAll(eq, params);
  eq.Prepare(44100.0);
  const Stereo in = Noise(20000, 0.9);
  ExpectBitIdentical(RunFx(eq, in), in);
  EQ3Band fresh;  // construction: every section passes its input
  ExpectBitIdentical(RunFx(fresh, in), in);
}

TEST(EQ, FrequencyAboveTheLimitIsDesignedAtPoint45OfTheRate) {
  // At 22050 Hz both 12000 Hz and 10978 Hz lie above 9922.5 Hz.
  EQ3Band a, b;
  a.SetParam(4, 1.0);
  a.SetParam(5, 1.0);
  b.SetParam(4, 1.0);
  b.SetParam(5, 0.95);
  a.Prepare(22050.0);
  b.Prepare(22050.0);
  EXPECT_DOUBLE_EQ(a.HighFreqHz(), 12000.0);
  for (int i = 4; i < 7; ++i) {
    EXPECT_EQ(a.Section(i).b0, b.Section(i).b0);
    EXPECT_EQ(a.Section(i).a1, b.Section(i).a1);
    EXPECT_EQ(a.Section(i).a2, b.Section(i).a2);
  }
  // Below the limit the frequency is honoured.
  EQ3Band c;
  c.SetParam(4, 1.0);
  c.SetParam(5, 0.5);
  c.Prepare(22050.0);
  EXPECT_NE(a.Section(4).a1, c.Section(4).a1);
}

// The block path leaves the flush of tiny values out of its sections until
// it would change a value, then runs those steps again with it. Through a
// tail that dies away past the flush (values of about 1e-30 and below,
// then exact zeros), blocks of any length on every instruction set give
// the bits one sample at a time gives.
TEST(EQ, BlocksGiveTheBitsOfOneSampleAtATimeWhereTheTailIsFlushed) {
  const double params[8] = {0.8, 0.5, 0.3, 0.5, 0.7, 0.5, 0.0, 0.0};
  const auto prepared = [&params] {
    EQ3Band eq;
    SetAll(eq, params);
    eq.Prepare(48000.0);
    return eq;
  };
  Stereo in = Noise(4000, 10.0, 31);
  in.l.resize(24000, 0.0);
  in.r.resize(24000, 0.0);
  // A quiet stretch late in the tail: values near the flush's threshold
  // arrive from outside as well as from the decay.
  for (size_t i = 15000; i < 15100; ++i) in.l[i] = (i % 2 ? 1.0 : -1.0) * 3e-31 * static_cast<double>(i - 14999);
  EQ3Band one = prepared();
  const Stereo ref = RunFx(one, in);
  bool tiny = false;
  for (double v : ref.l) tiny = tiny || (v != 0.0 && std::fabs(v) < 1e-29);
  ASSERT_TRUE(tiny) << "the tail never came near the flush";
  ASSERT_EQ(ref.l.back(), 0.0);
  ASSERT_EQ(ref.r.back(), 0.0);

  qrvn::test::ForEachSimdPath([&](const char* path) {
    for (int block : {13, 64, 512, 4096}) {
      SCOPED_TRACE(::testing::Message() << path << ", blocks of " << block);
      EQ3Band eq = prepared();
      Stereo out = in;
      for (size_t i = 0; i < out.l.size(); i += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), out.l.size() - i));
        eq.ProcessBlock(out.l.data() + i, out.r.data() + i, n);
      }
      ExpectBitIdentical(out, ref);
    }
  });
}

}  // namespace
}  // namespace qrvn::dsp
