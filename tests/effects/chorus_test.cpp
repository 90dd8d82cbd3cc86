/*
 * Checks how three stereo chorus effects turn parameters in the range 0 to 1 and a sample rate
 * into delays, depths, LFO steps, filter coefficients and gains, and then what they do to audio.
 * Parameters are set before Prepare in some tests and after it in others, because both orders must
 * reach the derived values. Process works in place on one left and right pair, so the loops load
 * fresh input for every call. The studio chorus is also held to a plain reference model within a
 * tolerance, and its block output to recorded hashes. No state is shared between tests; each
 * builds its own effects.
 */
#include "effects/chorus.h"
#include "sample_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qrvn::dsp {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A fixed seed repeats the same samples on every run, which the recorded hashes further down
// depend on. Different seeds give the two channels unrelated signals.
std::vector<double> Noise(std::size_t n, double amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> out(n);
  for (double& x : out) x = dist(gen);
  return out;
}

using test::HashSample;

// ---------------------------------------------------------------------------
// Synth Chorus

TEST(ChorusSynth, ConstructionDefaults) {
  SynthChorus c;
  EXPECT_EQ(c.SampleRate(), 48000.0);
  EXPECT_EQ(c.Model(), 0);
  EXPECT_EQ(c.Mode(), 0);
  EXPECT_EQ(c.Width(), 1.0);
  EXPECT_EQ(c.Mix(), 1.0);
  // 7.2 ms at 48 kHz: 0.0072 x 48000 = 345.6. The normaliser, both filter coefficients and the LFO
  // step below are plain starting values that hold only until Prepare derives the real ones.
  EXPECT_EQ(c.DelaySamples(), 345.6);
  EXPECT_EQ(c.Depth(), 0.16);
  EXPECT_EQ(c.Normaliser(), 1.0);
  EXPECT_EQ(c.InputLowPassCoefficient(), 0.5);
  EXPECT_EQ(c.OutputLowPassCoefficient(), 0.5);
  EXPECT_EQ(c.LfoIncrement(), 0.0);
}

TEST(ChorusSynth, ModelRowsGiveTheirDelayLfoAndFilters) {
  struct Row { double p0, p1, lfoHz, delaySec, depth, wet, input, inLp, outLp, widthFactor; };
  // Row order matters: the row index is model x 3 + mode, so model 1 with mode 0.5 (the middle
  // one) is row 4.
  const Row rows[] = {
      {0.0, 0.0, 0.51, 0.0072, 0.16, 0.86, 1.18, 7200, 5200, 1.0},
      {0.0, 0.5, 0.86, 0.0067, 0.24, 0.94, 1.24, 7200, 5200, 1.0},
      {0.0, 1.0, 7.1, 0.0058, 0.12, 0.72, 1.12, 7600, 5600, 1.04},
      {1.0, 0.0, 0.6, 0.0066, 0.18, 0.88, 1.1, 8400, 6300, 1.08},
      {1.0, 0.5, 1.08, 0.0061, 0.28, 1.0, 1.14, 8500, 6500, 1.14},
      {1.0, 1.0, 6.7, 0.0053, 0.15, 0.8, 1.08, 9000, 7000, 1.16},
  };
  // Direct gain of each row, in the same order as the rows. It enters only the normaliser.
  const double directs[] = {0.92, 0.9, 0.95, 0.9, 0.88, 0.92};
  for (double rate : {48000.0, 96000.0}) {
    for (int r = 0; r < 6; ++r) {
      SynthChorus c;
      c.SetParam(0, rows[r].p0);
      c.SetParam(1, rows[r].p1);
      c.SetParam(2, 0.75);  // width 1.5
      c.Prepare(rate);
      SCOPED_TRACE(testing::Message() << "row " << r << " rate " << rate);
      EXPECT_EQ(c.Model() * 3 + c.Mode(), r);
      EXPECT_DOUBLE_EQ(c.DelaySamples(), rows[r].delaySec * rate);
      EXPECT_DOUBLE_EQ(c.Depth(), rows[r].depth);
      EXPECT_DOUBLE_EQ(c.LfoIncrement(), kTwoPi * rows[r].lfoHz / rate);
      // One-pole coefficient 1 - exp(-2 pi f / rate). For 7200 Hz at 48 kHz this is 1 -
      // exp(-0.942), about 0.61; at 96 kHz the same cutoff needs a smaller value.
      EXPECT_DOUBLE_EQ(c.InputLowPassCoefficient(), 1.0 - std::exp(-kTwoPi * rows[r].inLp / rate));
      EXPECT_DOUBLE_EQ(c.OutputLowPassCoefficient(), 1.0 - std::exp(-kTwoPi * rows[r].outLp / rate));
      // The normaliser is one over the wet gain plus the direct gain. Row 0: 1.5 x 1.18 x 0.86 +
      // 0.92 = 2.442, so about 0.409. The max with 1 stops a narrow width from lowering the wet
      // term and so raising the output gain.
      const double norm =
          1.0 / (std::max(rows[r].widthFactor * 1.5, 1.0) * rows[r].input * rows[r].wet + directs[r]);
      EXPECT_DOUBLE_EQ(c.Normaliser(), norm);
    }
  }
  SynthChorus c;
  c.Prepare(48000.0);
  EXPECT_NEAR(c.DelaySamples(), 345.6, 1e-9);  // 7.2 ms
}

TEST(ChorusSynth, ChoiceThresholdsRoundHalfAway) {
  struct Case { int index; double v; int model, mode; };
  // Two models use round(v) and three modes round(2v), after clamping to 0..1. Mode 0.25 gives
  // 0.5, which must go up to 1; rounding half to even would give 0 here.
  const Case cases[] = {
      {0, 0.49, 0, 0}, {0, 0.5, 1, 0}, {0, 1.7, 1, 0}, {0, -0.3, 0, 0},
      {1, 0.24, 0, 0}, {1, 0.25, 0, 1}, {1, 0.75, 0, 2}, {1, 1.7, 0, 2}, {1, -0.3, 0, 0},
  };
  for (const Case& k : cases) {
    SynthChorus c;
    c.SetParam(k.index, k.v);
    EXPECT_EQ(c.Model(), k.model) << "P" << k.index << "=" << k.v;
    EXPECT_EQ(c.Mode(), k.mode) << "P" << k.index << "=" << k.v;
  }
}

TEST(ChorusSynth, ZeroWidthAtFullMixGivesEqualSides) {
  SynthChorus c;
  c.Prepare(48000.0);
  c.SetParam(2, 0.0);
  c.SetParam(3, 1.0);
  // The sides get unrelated noise, so equal outputs can only come from the effect itself and not
  // from equal inputs.
  const auto l = Noise(20000, 1.0, 1);
  const auto r = Noise(20000, 1.0, 2);
  double energy = 0.0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    double a = l[i], b = r[i];
    c.Process(a, b);
    ASSERT_EQ(a, b) << "sample " << i;
    energy += a * a;
  }
  // Silence on both sides would also pass the equality check, so some output energy is required.
  EXPECT_GT(energy, 1.0);
}

// ---------------------------------------------------------------------------
// Studio Chorus

TEST(ChorusStudio, ConstructionDefaults) {
  StudioChorus c;
  EXPECT_EQ(c.Mode(), 0);
  EXPECT_EQ(c.Width(), 1.0);
  EXPECT_DOUBLE_EQ(c.Level(), std::pow(10.0, -0.5));
  // This starting delay is not the one mode 0 gets: once prepared at 48 kHz, mode 0 has 10 ms, or
  // 480 samples.
  EXPECT_EQ(c.DelaySamples(), 360.0);
  EXPECT_EQ(c.DepthSamples(), 96.0);
  EXPECT_EQ(c.LfoIncrement(), 0.0);
}

TEST(ChorusStudio, ModesGiveTheirDelayDepthRateAndLevel) {
  struct Case { double p0; int mode; double delay, depth, lfoHz, db; };
  // Delay and depth are in samples at 48 kHz. The mode is round(3v) after clamping: 5/6 gives 2.5
  // and goes up to 3, while 0.01 less gives 2.47 and stays at 2. Modes 2 and 3 differ only in
  // level.
  const Case cases[] = {
      {0.0, 0, 480.0, 96.0, 0.25, -10.0},
      {1.0 / 3.0, 1, 360.0, 120.0, 0.25, -10.0},
      {2.0 / 3.0, 2, 360.0, 72.0, 0.5, -10.0},
      {5.0 / 6.0 - 0.01, 2, 360.0, 72.0, 0.5, -10.0},
      {5.0 / 6.0, 3, 360.0, 72.0, 0.5, -5.5},
      {1.7, 3, 360.0, 72.0, 0.5, -5.5},
      {-0.3, 0, 480.0, 96.0, 0.25, -10.0},
  };
  for (const Case& k : cases) {
    StudioChorus c;
    c.Prepare(48000.0);
    c.SetParam(0, k.p0);
    SCOPED_TRACE(testing::Message() << "P0 " << k.p0);
    EXPECT_EQ(c.Mode(), k.mode);
    EXPECT_DOUBLE_EQ(c.DelaySamples(), k.delay);
    EXPECT_DOUBLE_EQ(c.DepthSamples(), k.depth);
    EXPECT_DOUBLE_EQ(c.LfoIncrement(), kTwoPi * k.lfoHz / 48000.0);
    EXPECT_DOUBLE_EQ(c.Level(), std::pow(10.0, k.db / 20.0));
  }
}

// The studio chorus written out directly: per channel the filters, the
// compander and a line read swept by asin(sin(phase)) x 2 / pi. The effect
// computes both channels together and the triangle piecewise; it must follow
// this closely (the piecewise triangle is exact where asin(sin) rounds off
// the very tips, by well under a millionth of a sample).
struct ReferenceStudio {
  // The length is a power of two, so an index wraps with & 4095.
  std::vector<double> line[2] = {std::vector<double>(4096, 0.0), std::vector<double>(4096, 0.0)};
  int w = 0;
  double hpIn[2] = {}, hp[2] = {}, pre[2] = {}, post[2] = {}, env[2] = {}, phase = 0.0;
  double hpC, lpC, att, rel, delay, depth, inc, level, width;
  ReferenceStudio(double rate, double delaySec, double depthSec, double lfoHz, double db, double widthParam) {
    hpC = std::exp(-kTwoPi * 80.0 / rate);
    lpC = 1.0 - std::exp(-kTwoPi * 9000.0 / rate);
    // The envelope rises with a 3 ms time constant and falls with a 90 ms one.
    att = std::exp(-1.0 / (0.003 * rate));
    rel = std::exp(-1.0 / (0.09 * rate));
    delay = rate * delaySec;
    depth = rate * depthSec;
    inc = kTwoPi * lfoHz / rate;
    level = std::pow(10.0, db / 20.0);
    width = 2.0 * widthParam;
  }
  // Sets tiny values to exactly zero, so that the recursive states come to rest instead of
  // decaying on through ever smaller numbers.
  static double Flush(double x) { return std::fabs(x) < 1e-30 ? 0.0 : x; }
  double Channel(int c, double x, double d) {
    // First-order high-pass at 80 Hz. With constant input x - hpIn is zero, so the state just
    // shrinks by hpC per sample, about 0.9895 at 48 kHz.
    hp[c] = Flush((x + hp[c] - hpIn[c]) * hpC);
    hpIn[c] = x;
    pre[c] = Flush(pre[c] + (hp[c] - pre[c]) * lpC);
    const double lvl = std::fabs(pre[c]);
    const double k = env[c] < lvl ? att : rel;
    env[c] = Flush((1.0 - k) * lvl + k * env[c]);
    // The compander divides by g before the line and multiplies by g after it. An envelope of 1
    // gives sqrt(2.6), about 1.61. The read uses the present g, not the one in force when the
    // delayed sample was written, so level changes do not cancel exactly.
    const double g = std::sqrt(1.0 + 1.6 * env[c]);
    line[c][w] = pre[c] * 1.18 / g;
    double p = w - d;
    // One correction is enough because the delay is shorter than the line: w = 0 and d = 480 read
    // at 3616.
    if (p < 0.0) p += 4096.0;
    const int i = static_cast<int>(std::floor(p));
    const double f = p - i;
    // Linear interpolation between two neighbours. The masks matter at the end of the line, where
    // index 4095 has index 0 as its neighbour.
    const double r = (1.0 - f) * line[c][i & 4095] + f * line[c][(i + 1) & 4095];
    post[c] = Flush(post[c] + (r - post[c]) * lpC);
    return post[c] * g / 1.18;
  }
  void Process(double& l, double& r) {
    // The triangle runs from -1 to 1 and reaches 1 at phase pi / 2; depth scales it to samples.
    const double tri = std::asin(std::sin(phase)) * 2.0 / std::numbers::pi * depth;
    phase += inc;
    if (phase >= kTwoPi) phase -= kTwoPi;
    // The two channels are swept in opposite directions, so one delay grows while the other
    // shrinks by the same amount.
    const double a = Channel(0, l, delay + tri);
    const double b = Channel(1, r, delay - tri);
    // Advance only after both channels have run, because they write at the same position.
    w = (w + 1) & 4095;
    const double mid = (a + b) * 0.5 * 0.8;
    const double side = (a - b) * 0.5 * width * 1.8;
    // The dry signal is added at full gain, and level scales only the wet part. Both outputs use a
    // and b, which were taken before l is overwritten.
    l = (mid + side) * level + l;
    r = (mid - side) * level + r;
  }
};

TEST(ChorusStudio, FollowsTheDirectFormulation) {
  struct Case { double p0, p1, delaySec, depthSec, lfoHz, db; };
  const Case cases[] = {{0.0, 0.5, 0.01, 0.002, 0.25, -10.0},
                        {2.0 / 3.0, 1.0, 0.0075, 0.0015, 0.5, -10.0},
                        {1.0, 0.25, 0.0075, 0.0015, 0.5, -5.5}};
  for (const Case& k : cases) {
    StudioChorus c;
    c.Prepare(48000.0);
    c.SetParam(0, k.p0);
    c.SetParam(1, k.p1);
    ReferenceStudio ref(48000.0, k.delaySec, k.depthSec, k.lfoHz, k.db, k.p1);
    const std::vector<double> inL = Noise(300000, 0.9, 5), inR = Noise(300000, 0.9, 6);  // > 1 LFO cycle
    for (std::size_t n = 0; n < inL.size(); ++n) {
      double l = inL[n], r = inR[n], rl = l, rr = r;
      c.Process(l, r);
      ref.Process(rl, rr);
      ASSERT_NEAR(l, rl, 1e-6) << "P0 " << k.p0 << " sample " << n;
      ASSERT_NEAR(r, rr, 1e-6) << "P0 " << k.p0 << " sample " << n;
    }
  }
}

// The block path's exact bits, recorded: a rework for speed must leave every
// sample as it was (the formulation above only bounds the difference).
// Noise, then silence for the tails, in blocks of uneven sizes, at three
// rates and in every mode.
TEST(ChorusStudio, BlockRenderKeepsItsRecordedBits) {
  struct Case {
    double p0, p1, rate;
    uint64_t hash;
  };
  const Case cases[] = {
      {0.0, 0.5, 48000.0, 0x63b36531a19476d4ull},
      {1.0 / 3.0, 1.0, 48000.0, 0xfd982a7c98a9f42bull},
      {2.0 / 3.0, 0.0, 44100.0, 0xf9d49b19a820cf23ull},
      {1.0, 0.75, 96000.0, 0x03ac9438656c43d3ull},
  };
  const std::vector<double> inL = Noise(40000, 0.9, 11), inR = Noise(40000, 0.9, 12);
  constexpr int kTotal = 120000;
  // Uneven sizes move the block borders around. None may exceed the 512 samples the buffers hold.
  constexpr int kSizes[] = {512, 37, 200, 1, 64};
  for (const Case& k : cases) {
    StudioChorus c;
    c.Prepare(k.rate);
    c.SetParam(0, k.p0);
    c.SetParam(1, k.p1);
    uint64_t hash = test::kHashStart;
    std::vector<double> l(512), r(512);
    for (int at = 0, turn = 0; at < kTotal; ++turn) {
      // Trims the last block: 147 rounds of 814 samples reach 119658, so the final block is 342
      // instead of 512.
      const int n = std::min(kSizes[turn % 5], kTotal - at);
      for (int i = 0; i < n; ++i) {
        const auto s = static_cast<std::size_t>(at + i);
        l[static_cast<std::size_t>(i)] = s < inL.size() ? inL[s] : 0.0;
        r[static_cast<std::size_t>(i)] = s < inR.size() ? inR[s] : 0.0;
      }
      c.ProcessBlock(l.data(), r.data(), n);
      for (int i = 0; i < n; ++i) {
        // The hash depends on order: left then right, sample by sample. Changing this changes
        // every recorded value.
        HashSample(hash, l[static_cast<std::size_t>(i)]);
        HashSample(hash, r[static_cast<std::size_t>(i)]);
      }
      at += n;
    }
    // On a mismatch the message prints the new hash in hex, in the form used in the table.
    EXPECT_EQ(hash, k.hash) << std::hex << "P0 " << k.p0 << " rate " << k.rate << ": 0x" << hash;
  }
}

// The centre delay plus the sweep must stay inside the 4096-sample line at
// every sample rate, including ones where 10 ms alone exceeds the line.
TEST(ChorusStudio, ReadStaysInsideTheLineAtAnySampleRate) {
  for (double rate : {8000.0, 44100.0, 192000.0, 384000.0, 768000.0, 1.0e7}) {
    for (double p0 : {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}) {
      StudioChorus c;
      c.SetParam(0, p0);
      c.SetParam(1, 1.0);
      c.Prepare(rate);
      SCOPED_TRACE(testing::Message() << "rate " << rate << " P0 " << p0);
      // At 768 kHz, 10 ms is already 7680 samples, so the effect has to limit the delay and depth
      // here.
      EXPECT_GE(c.DelaySamples() - c.DepthSamples(), -4092.0);
      EXPECT_LE(c.DelaySamples() + c.DepthSamples(), 4092.0);
      EXPECT_GE(c.DepthSamples(), 0.0);
    }
  }
  // At the ends of the usual range nothing is cut: 192 kHz mode 1 sweeps
  // 1440 +- 480 samples, 8 kHz mode 0 sweeps 80 +- 16.
  StudioChorus hi;
  hi.SetParam(0, 1.0 / 3.0);
  hi.Prepare(192000.0);
  EXPECT_DOUBLE_EQ(hi.DelaySamples(), 1440.0);
  EXPECT_DOUBLE_EQ(hi.DepthSamples(), 480.0);
  StudioChorus lo;
  lo.Prepare(8000.0);
  EXPECT_DOUBLE_EQ(lo.DelaySamples(), 80.0);
  EXPECT_DOUBLE_EQ(lo.DepthSamples(), 16.0);

  // Running at those rates with full width gives a finite, present wet signal.
  for (double rate : {8000.0, 192000.0, 768000.0}) {
    StudioChorus c;
    c.SetParam(0, 1.0 / 3.0);
    c.SetParam(1, 1.0);
    c.Prepare(rate);
    // Half a second of noise at each rate, fed with opposite signs so that the input is pure side
    // signal.
    const auto in = Noise(static_cast<std::size_t>(rate / 2), 1.0, 3);
    double wet = 0.0;
    for (double x : in) {
      double l = x, r = -x;
      c.Process(l, r);
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
      // The dry signal passes at gain 1, so l - x leaves just the wet part.
      wet += (l - x) * (l - x);
    }
    EXPECT_GT(wet, 1.0) << "rate " << rate;
  }
}

TEST(ChorusStudio, DryAlwaysPassesAndConstantInputSettles) {
  StudioChorus c;
  c.Prepare(48000.0);
  c.SetParam(0, 1.0);
  c.SetParam(1, 1.0);
  double maxDiff = 0.0;
  for (int i = 0; i < 48000 * 3; ++i) {
    double l = 0.5, r = 0.5;
    c.Process(l, r);
    // The first two seconds let the high-pass decay; only the third is measured.
    if (i >= 48000 * 2) maxDiff = std::max({maxDiff, std::fabs(l - 0.5), std::fabs(r - 0.5)});
  }
  // The wet part is high-passed, so a constant input passes with only a
  // decaying addition.
  EXPECT_LT(maxDiff, 1e-6);
}

// ---------------------------------------------------------------------------
// Digital Chorus

TEST(ChorusDigital, ConstructionDefaults) {
  DigitalChorus c;
  EXPECT_EQ(c.RateHz(), 0.5);
  EXPECT_EQ(c.DepthSamples(), 200.0);
  EXPECT_EQ(c.BaseDelaySamples(), 350.0);
  EXPECT_EQ(c.Mix(), 0.0);
  EXPECT_EQ(c.Feedback(), 0.0);
  EXPECT_EQ(c.Width(), 1.0);
  EXPECT_EQ(c.Voices(), 2);
  EXPECT_EQ(c.Spread(), 0.3);
  // Phases are spaced out by Prepare or Reset, not by construction.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.Phase(i), 0.0);
    EXPECT_EQ(c.Increment(i), 0.0);
  }
}

TEST(ChorusDigital, RangesAndDepthAt48k) {
  DigitalChorus c;
  c.Prepare(48000.0);
  EXPECT_DOUBLE_EQ(c.BaseDelaySamples(), 336.0);
  c.SetParam(0, 0.0);
  EXPECT_DOUBLE_EQ(c.RateHz(), 0.05);
  c.SetParam(0, 1.0);
  EXPECT_DOUBLE_EQ(c.RateHz(), 6.0);
  c.SetParam(0, 0.5);
  // The rate is exponential, 0.05 x 120^v, so the midpoint is about 0.55 Hz and not the arithmetic
  // middle.
  EXPECT_DOUBLE_EQ(c.RateHz(), 0.05 * std::sqrt(120.0));
  c.SetParam(1, 1.0);
  EXPECT_DOUBLE_EQ(c.DepthSamples(), 720.0);  // 15 ms; the cap 8192 - 336 - 4 does not bite
  c.SetParam(3, 1.0);
  EXPECT_DOUBLE_EQ(c.Feedback(), 0.7);
  c.SetParam(2, 1.0);
  EXPECT_DOUBLE_EQ(c.Width(), 2.0);

  // Base delay is 7 ms but never more than 4096 samples.
  DigitalChorus fast;
  fast.Prepare(768000.0);
  EXPECT_DOUBLE_EQ(fast.BaseDelaySamples(), 4096.0);
  fast.SetParam(1, 1.0);
  // 15 ms at 768 kHz would be 11520 samples, so here the cap decides and leaves 4092.
  EXPECT_DOUBLE_EQ(fast.DepthSamples(), 8192.0 - 4096.0 - 4.0);
}

TEST(ChorusDigital, VoiceIncrementsSpreadAroundTheRate) {
  DigitalChorus c;
  c.Prepare(48000.0);
  c.SetParam(0, 1.0);  // 6 Hz
  c.SetParam(5, 1.0);  // 4 voices
  c.SetParam(6, 1.0);  // full spread
  const double w = kTwoPi * 6.0 / 48000.0;
  EXPECT_EQ(c.Voices(), 4);
  // The voices sit evenly from -5 % to +5 %: voice i has the factor 1 + 0.05 x (2i / 3 - 1), so
  // voice 1 gets about 0.9833.
  const double factors[4] = {0.95, 1.0 - 0.05 / 3.0, 1.0 + 0.05 / 3.0, 1.05};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.Increment(i), w * factors[i], 1e-15) << "voice " << i;

  c.SetParam(5, 0.0);  // one voice: every increment is the plain rate
  EXPECT_EQ(c.Voices(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.Increment(i), w);

  struct Case { double v; int voices; };
  // The voice count is round(3v) + 1 after clamping: 1/6 gives 0.5, rounds to 1 and makes two
  // voices.
  for (const Case& k : {Case{1.0 / 6.0 - 1e-9, 1}, Case{1.0 / 6.0, 2}, Case{0.5, 3}, Case{-0.3, 1},
                        Case{1.7, 4}}) {
    c.SetParam(5, k.v);
    EXPECT_EQ(c.Voices(), k.voices) << "P5 " << k.v;
  }
}

TEST(ChorusDigital, VoiceChangeKeepsPhasesAndResetSpacesThem) {
  DigitalChorus c;
  c.SetParam(5, 1.0);
  c.Prepare(48000.0);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.Phase(i), kTwoPi * i / 4.0);
  // Silence is enough, as the phases advance whatever the input is.
  for (int i = 0; i < 1000; ++i) {
    double l = 0.0, r = 0.0;
    c.Process(l, r);
  }
  const double p0 = c.Phase(0);
  EXPECT_NE(p0, 0.0);
  c.SetParam(5, 0.5);  // 3 voices: phases keep running
  EXPECT_EQ(c.Phase(0), p0);
  c.Reset();
  // Reset divides the turn by the current voice count but fills all four phases. Voice 3 of 3
  // therefore lands on a full 2 pi, not wrapped to 0.
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.Phase(i), kTwoPi * i / 3.0);
  c.SetParam(5, 0.0);
  c.Reset();
  // With a single voice there is no spacing, and all four phases are zero.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Phase(i), 0.0);
}

// With a constant input every voice reads the same value, so the wet level
// shows how the voices are summed: one voice as is, four divided by 2.
TEST(ChorusDigital, WetSumScalesWithVoiceCount) {
  struct Case { double p5; double wet; };
  for (const Case& k : {Case{0.0, 1.0}, Case{1.0 / 3.0, 2.0 / std::sqrt(2.0)}, Case{1.0, 2.0}}) {
    DigitalChorus c;
    c.Prepare(48000.0);
    c.SetParam(5, k.p5);
    c.SetParam(4, 1.0);  // mix 1
    c.SetParam(2, 0.5);  // width 1
    c.SetParam(1, 1.0);
    double l = 0.0, r = 0.0;
    // The longest read is 336 + 720 = 1056 samples back, so after 4000 samples every voice reads
    // only ones.
    for (int i = 0; i < 4000; ++i) {
      l = 1.0;
      r = 1.0;
      c.Process(l, r);
    }
    EXPECT_NEAR(l, k.wet, 1e-12) << "P5 " << k.p5;
    EXPECT_NEAR(r, k.wet, 1e-12) << "P5 " << k.p5;
  }
}

TEST(ChorusDigital, PrepareKeepsDepthInTime) {
  DigitalChorus c;
  c.Prepare(48000.0);
  c.SetParam(1, 1.0);
  c.Prepare(96000.0);
  // The depth is kept as 15 ms, so doubling the rate doubles the 720 samples.
  EXPECT_DOUBLE_EQ(c.DepthSamples(), 1440.0);
}

// ---------------------------------------------------------------------------
// All three

TEST(ChorusAll, BadSampleRatePreparesAs48k) {
  // NaN needs its own case because every ordered comparison with it is false, so a test for rate
  // <= 0 would not catch it. HUGE_VAL stands for infinity, which is greater than 0 and also has to
  // be rejected.
  for (double bad : {0.0, -44100.0, std::nan(""), HUGE_VAL}) {
    SynthChorus s;
    s.Prepare(bad);
    EXPECT_EQ(s.SampleRate(), 48000.0);
    StudioChorus t;
    t.Prepare(bad);
    EXPECT_EQ(t.SampleRate(), 48000.0);
    DigitalChorus d;
    d.Prepare(bad);
    EXPECT_EQ(d.SampleRate(), 48000.0);
  }
}

}  // namespace
}  // namespace qrvn::dsp
