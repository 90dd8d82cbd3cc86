#include "effects/delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace qrvn::dsp {
namespace {

std::vector<double> Noise(std::size_t n, double amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> out(n);
  for (double& x : out) x = dist(gen);
  return out;
}

// Normalised value that selects note-value index i.
double NoteParam(int i) { return i / 11.0; }

// A prepared delay at 48 kHz and 120 bpm, fully wet, width 1, no feedback.
Delay WetDelay() {
  Delay d;
  d.Prepare(48000.0);
  d.SetTempo(120.0);
  d.SetParam(6, 0.5);  // width 1
  d.SetParam(7, 1.0);  // mix 1
  return d;
}

// Feeds an impulse of 1 on both sides, then silence; returns both outputs.
void Impulse(Delay& d, int length, std::vector<double>& left, std::vector<double>& right) {
  left.assign(static_cast<std::size_t>(length), 0.0);
  right.assign(static_cast<std::size_t>(length), 0.0);
  for (int i = 0; i < length; ++i) {
    double l = i == 0 ? 1.0 : 0.0, r = l;
    d.Process(l, r);
    left[static_cast<std::size_t>(i)] = l;
    right[static_cast<std::size_t>(i)] = r;
  }
}

TEST(DelayState, ConstructionAndPrepareSizes) {
  Delay d;
  EXPECT_EQ(d.Tempo(), 120.0);
  EXPECT_FALSE(d.FreeMode());
  EXPECT_EQ(d.NoteIndex(), 3);
  EXPECT_EQ(d.FreeTimeMs(), 350.0);
  EXPECT_FALSE(d.PingPong());
  EXPECT_EQ(d.Feedback(), 0.0);
  EXPECT_EQ(d.DampingCoefficient(), 1.0);
  EXPECT_EQ(d.Width(), 1.0);
  EXPECT_EQ(d.Mix(), 0.0);
  EXPECT_EQ(d.DryGain(), 1.0);
  EXPECT_EQ(d.WetGain(), 0.0);
  EXPECT_EQ(d.LineLength(), 0);
  EXPECT_EQ(d.CurrentDelay(), 0.0);
  EXPECT_EQ(d.CrossfadeLength(), 0);

  // Before the first Prepare the delay passes audio untouched.
  double l = 0.25, r = -0.5;
  d.Process(l, r);
  EXPECT_EQ(l, 0.25);
  EXPECT_EQ(r, -0.5);

  struct Case { double rate; int length; int xfade; double delay; };
  const Case cases[] = {
      {48000.0, 120000, 960, 6000.0},  // 1/16 at 120 bpm
      {8000.0, 20000, 160, 1000.0},
      {192000.0, 480000, 3840, 24000.0},
      {10.0, 64, 1, 1.25},
      {-1.0, 120000, 960, 6000.0},
  };
  for (const Case& k : cases) {
    Delay p;
    p.Prepare(k.rate);
    EXPECT_EQ(p.LineLength(), k.length) << k.rate;
    EXPECT_EQ(p.CrossfadeLength(), k.xfade) << k.rate;
    EXPECT_DOUBLE_EQ(p.CurrentDelay(), k.delay) << k.rate;
    EXPECT_EQ(p.PreviousDelay(), p.CurrentDelay());
    EXPECT_EQ(p.CrossfadePosition(), p.CrossfadeLength());
  }
}

TEST(DelayState, SettingsBeforePrepareAreUsedByIt) {
  Delay d;
  d.SetParam(0, 1.0);   // free
  d.SetParam(2, 0.0);   // 1 ms
  d.SetParam(5, 0.0);   // tone 500 Hz
  d.Prepare(48000.0);
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 48.0);
  EXPECT_EQ(d.CrossfadePosition(), d.CrossfadeLength());
  EXPECT_DOUBLE_EQ(d.DampingCoefficient(), 1.0 - std::exp(-2.0 * std::numbers::pi * 500.0 / 48000.0));
  // The tone is kept as a frequency across a new rate.
  d.Prepare(96000.0);
  EXPECT_DOUBLE_EQ(d.DampingCoefficient(), 1.0 - std::exp(-2.0 * std::numbers::pi * 500.0 / 96000.0));
}

TEST(DelayEcho, QuarterNoteAt120BpmLands24000SamplesLater) {
  Delay d = WetDelay();
  d.SetParam(1, NoteParam(9));  // 1 beat
  EXPECT_EQ(d.NoteIndex(), 9);
  EXPECT_EQ(d.CurrentDelay(), 24000.0);
  // The re-time crossfade from 6000 runs over silence; let it finish.
  EXPECT_EQ(d.CrossfadePosition(), 0);
  d.Reset();
  std::vector<double> l, r;
  Impulse(d, 60000, l, r);
  for (int i = 1; i < 60000; ++i) {
    const double expected = i == 24000 ? 1.0 : 0.0;
    ASSERT_EQ(l[static_cast<std::size_t>(i)], expected) << "sample " << i;
    ASSERT_EQ(r[static_cast<std::size_t>(i)], expected) << "sample " << i;
  }
  // At full mix no dry signal remains.
  EXPECT_NEAR(l[0], 0.0, 1e-16);
}

TEST(DelayEcho, NoteValuesAndFreeTimesInSamples) {
  struct Case { double p0, p1, p2; double samples; };
  const Case cases[] = {
      {0.0, NoteParam(0), 0.0, 1500.0},     // 1/64
      {0.0, NoteParam(2), 0.0, 4000.0},     // 1/16T
      {0.0, NoteParam(11), 0.0, 48000.0},   // 1/2
      {0.0, 1.7, 0.0, 48000.0},             // clamps to 1/2
      {1.0, 0.0, 0.0, 48.0},                // 1 ms
      {1.0, 0.0, 1.0, 96000.0},             // 2000 ms
      {1.0, 0.0, 1.7, 96000.0},
      {1.0, 0.0, 0.5, std::sqrt(2000.0) * 48.0},
      {0.49, NoteParam(6), 1.0, 12000.0},   // still synced: 1/8
      {0.5, NoteParam(6), 1.0, 96000.0},    // free from 0.5
  };
  for (const Case& k : cases) {
    Delay d;
    d.Prepare(48000.0);
    d.SetParam(1, k.p1);
    d.SetParam(2, k.p2);
    d.SetParam(0, k.p0);
    EXPECT_DOUBLE_EQ(d.CurrentDelay(), k.samples) << k.p0 << " " << k.p1 << " " << k.p2;
  }
  // Longer than the line: 2 beats at 30 bpm (4 s) plays at N - 4.
  Delay d;
  d.Prepare(48000.0);
  d.SetParam(1, NoteParam(11));
  d.SetTempo(30.0);
  EXPECT_EQ(d.CurrentDelay(), 120000.0 - 4.0);
}

TEST(DelayEcho, TempoChangeCrossfadesAtEqualPowerOver20ms) {
  Delay d = WetDelay();
  d.SetParam(1, NoteParam(9));
  d.Reset();
  // A ramp makes every read position recognisable.
  auto input = [](int t) { return t * 1e-5; };
  int t = 0;
  for (; t < 50000; ++t) {
    double l = input(t), r = l;
    d.Process(l, r);
  }
  d.SetTempo(60.0);
  EXPECT_EQ(d.Tempo(), 60.0);
  EXPECT_EQ(d.PreviousDelay(), 24000.0);
  EXPECT_EQ(d.CurrentDelay(), 48000.0);
  EXPECT_EQ(d.CrossfadePosition(), 0);
  EXPECT_EQ(d.CrossfadeLength(), 960);
  for (int k = 0; k < 2000; ++k, ++t) {
    double l = input(t), r = l;
    d.Process(l, r);
    double expected = input(t - 48000);
    if (k < 960) {
      const double theta = k / 960.0 * std::numbers::pi / 2.0;
      expected = input(t - 24000) * std::cos(theta) + input(t - 48000) * std::sin(theta);
    }
    ASSERT_NEAR(l, expected, 1e-12) << "crossfade sample " << k;
    ASSERT_NEAR(r, expected, 1e-12) << "crossfade sample " << k;
  }

  // A change below 1e-6 bpm, and tempos that are not > 0, change nothing.
  for (double bpm : {60.0 + 5e-7, 0.0, -120.0, std::nan("")}) {
    d.SetTempo(bpm);
    EXPECT_EQ(d.Tempo(), 60.0);
    EXPECT_EQ(d.CurrentDelay(), 48000.0);
    EXPECT_EQ(d.CrossfadePosition(), 960);
  }
}

TEST(DelayEcho, ReTimeFollowsOnlyTheActiveTimeSource) {
  Delay d;
  d.Prepare(48000.0);
  d.SetParam(0, 1.0);  // free, 350 ms
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 16800.0);
  d.SetTempo(90.0);  // free mode: tempo does not re-time
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 16800.0);
  d.SetParam(1, NoteParam(9));  // note value ignored in free mode
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 16800.0);

  d.SetParam(0, 0.0);  // synced: 1 beat at 90 bpm
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 32000.0);
  d.SetParam(2, 0.2);  // free time ignored in synced mode
  EXPECT_DOUBLE_EQ(d.CurrentDelay(), 32000.0);

  // A re-time by less than a sample changes nothing, not even the crossfade.
  d.SetParam(0, 1.0);
  const double before = d.CurrentDelay();
  for (int i = 0; i < 2000; ++i) {
    double l = 0.0, r = 0.0;
    d.Process(l, r);
  }
  ASSERT_EQ(d.CrossfadePosition(), d.CrossfadeLength());
  d.SetParam(2, 0.2 + 1e-6);
  EXPECT_EQ(d.CurrentDelay(), before);
  EXPECT_EQ(d.CrossfadePosition(), d.CrossfadeLength());
}

TEST(DelayPingPong, SingleEchoLeftThenAlternatingWithFeedback) {
  {
    Delay d = WetDelay();
    d.SetParam(3, 1.0);  // ping-pong
    d.Reset();
    std::vector<double> l, r;
    Impulse(d, 20000, l, r);  // 1/16 = 6000 samples
    for (int i = 1; i < 20000; ++i) {
      ASSERT_EQ(l[static_cast<std::size_t>(i)], i == 6000 ? 1.0 : 0.0) << i;
      ASSERT_EQ(r[static_cast<std::size_t>(i)], 0.0) << i;
    }
  }
  {
    Delay d = WetDelay();
    d.SetParam(3, 1.0);
    d.SetParam(4, 1.0 / 0.95 * 0.5);  // feedback 0.5
    d.Reset();
    std::vector<double> l, r;
    Impulse(d, 25000, l, r);
    EXPECT_NEAR(l[6000], 1.0, 1e-15);
    EXPECT_EQ(r[6000], 0.0);
    EXPECT_EQ(l[12000], 0.0);
    EXPECT_NEAR(r[12000], 0.5, 1e-15);
    EXPECT_NEAR(l[18000], 0.25, 1e-15);
    EXPECT_EQ(r[18000], 0.0);
    EXPECT_NEAR(r[24000], 0.125, 1e-15);
  }
  {
    // Width 0 puts the same echo on both sides.
    Delay d = WetDelay();
    d.SetParam(3, 1.0);
    d.SetParam(4, 0.5);
    d.SetParam(6, 0.0);
    d.Reset();
    std::vector<double> l, r;
    Impulse(d, 25000, l, r);
    for (int i = 1; i < 25000; ++i) ASSERT_EQ(l[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)]);
    EXPECT_NEAR(l[6000], 0.5, 1e-15);
  }
}

TEST(DelayMix, EqualPowerGains) {
  Delay d;
  d.SetParam(7, 0.5);
  EXPECT_DOUBLE_EQ(d.DryGain(), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(d.WetGain(), std::sqrt(0.5));
  d.SetParam(7, 1.7);
  EXPECT_EQ(d.WetGain(), 1.0);
  EXPECT_NEAR(d.DryGain(), 0.0, 1e-16);
}

// Blocks give exactly what single samples give, also across tempo changes
// that crossfade mid-block, with echoes shorter than a block, and at a low
// rate where the lines (20000 samples at 8 kHz) wrap inside the run. A
// stretch of silence longer than the line brings an echo without feedback
// to rest, in blocks at the same sample as one sample at a time.
TEST(DelayBlocks, BlocksMatchSingleSamplesThroughCrossfadesAndShortEchoes) {
  struct Case {
    const char* name;
    double rate;
    double params[8];
    bool rests;  // comes to rest in the silence
  };
  const Case cases[] = {
      {"synced ping-pong", 48000.0, {0.0, NoteParam(3), 0.5, 1.0, 0.7, 0.4, 0.8, 0.6}, false},
      {"short free echo", 48000.0, {1.0, 0.0, 0.0, 0.0, 0.9, 0.8, 0.5, 0.5}, false},
      {"8 kHz, wrapping lines", 8000.0, {0.0, NoteParam(6), 0.5, 0.0, 0.3, 0.6, 0.4, 0.7}, false},
      {"8 kHz ping-pong, no feedback", 8000.0, {0.0, NoteParam(9), 0.5, 1.0, 0.0, 1.0, 0.6, 0.5}, true},
  };
  constexpr int kLength = 90000;
  constexpr int kQuietFrom = 40000, kQuietTo = 75000;  // longer than the line at 8 kHz
  const std::vector<double> noise = Noise(2 * kLength, 0.5, 11);
  auto input = [&](int i, int side) {
    return i >= kQuietFrom && i < kQuietTo ? 0.0 : noise[static_cast<std::size_t>(2 * i + side)];
  };
  for (const Case& c : cases) {
    Delay blocks;
    Delay samples;
    for (Delay* d : {&blocks, &samples}) {
      d->Prepare(c.rate);
      d->SetTempo(120.0);
      for (int k = 0; k < 8; ++k) d->SetParam(k, c.params[k]);
    }
    std::vector<double> bl(kLength), br(kLength);
    for (int i = 0; i < kLength; ++i) {
      bl[static_cast<std::size_t>(i)] = input(i, 0);
      br[static_cast<std::size_t>(i)] = input(i, 1);
    }
    bool rested = false;
    for (int start = 0, b = 0; start < kLength; start += 700, ++b) {
      // A tempo change every few blocks starts a crossfade inside the next one
      // (none while quiet, so the lines can come to rest).
      const bool quiet = start >= kQuietFrom && start < kQuietTo;
      const double tempo = b % 3 == 2 && !quiet ? 90.0 + 10.0 * (b % 7) : 0.0;
      const int n = std::min(700, kLength - start);
      if (tempo > 0.0) blocks.SetTempo(tempo);
      blocks.ProcessBlock(bl.data() + start, br.data() + start, n);
      if (tempo > 0.0) samples.SetTempo(tempo);
      for (int i = start; i < start + n; ++i) {
        double l = input(i, 0);
        double r = input(i, 1);
        samples.Process(l, r);
        ASSERT_EQ(bl[static_cast<std::size_t>(i)], l) << c.name << " sample " << i;
        ASSERT_EQ(br[static_cast<std::size_t>(i)], r) << c.name << " sample " << i;
      }
      ASSERT_EQ(blocks.AtRest(), samples.AtRest()) << c.name << " block " << b;
      rested = rested || samples.AtRest();
    }
    if (c.rests) {
      EXPECT_TRUE(rested) << c.name;
    }
  }
}

TEST(DelayParams, OutOfRangeValuesActAsTheRangeEnds) {
  const auto in = Noise(30000, 1.0, 9);
  for (int pattern = 0; pattern < 2; ++pattern) {
    SCOPED_TRACE(testing::Message() << "pattern " << pattern);
    Delay wild;
    Delay tame;
    wild.Prepare(48000.0);
    tame.Prepare(48000.0);
    for (int i = 0; i < 8; ++i) {
      const bool high = ((i + pattern) % 2) == 0;
      wild.SetParam(i, high ? 1.7 : -0.3);
      tame.SetParam(i, high ? 1.0 : 0.0);
    }
    // Mix must be audible in both patterns.
    wild.SetParam(7, 1.7);
    tame.SetParam(7, 1.0);
    EXPECT_EQ(wild.CurrentDelay(), tame.CurrentDelay());
    EXPECT_EQ(wild.DampingCoefficient(), tame.DampingCoefficient());
    EXPECT_EQ(wild.Feedback(), tame.Feedback());
    for (std::size_t i = 0; i < in.size(); ++i) {
      double a1 = in[i], b1 = in[(i * 3) % in.size()];
      double a2 = a1, b2 = b1;
      wild.Process(a1, b1);
      tame.Process(a2, b2);
      ASSERT_EQ(a1, a2) << i;
      ASSERT_EQ(b1, b2) << i;
    }
  }
}

}  // namespace
}  // namespace qrvn::dsp
