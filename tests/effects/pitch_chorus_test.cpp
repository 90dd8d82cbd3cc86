#include "effects/pitch_chorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mod_dyn_test_util.h"
// After the helpers: its qrvn::testing would hide ::testing from them.
#include "common/sanitizer_build.h"

namespace qrvn::dsp {
namespace {
using namespace testutil;

constexpr double kPi = 3.14159265358979323846;

TEST(PitchChorus, ProcessBeforePreparePassesAudioUnchanged) {
  PitchChorus pc;
  const double params[8] = {1.0, 0.0, 0.3, 0.6, 1.0, 0.5, 1.0, 1.0};
  SetAll(pc, params);
  pc.Reset();  // clearing empty lines must be harmless too
  const Stereo in = Noise(5000, 0.8);
  ExpectBitIdentical(RunFx(pc, in), in);
}

TEST(PitchChorus, PrepareSizesLinesAndHonoursDelaysSetBefore) {
  EXPECT_EQ(PitchChorus::LineLengthFor(48000.0), 28256);
  PitchChorus pc;
  EXPECT_EQ(pc.VoiceA().ratio, 1.0);  // detune is stored only until P0 is set
  pc.SetParam(2, 0.02);             // 10 ms before Prepare
  pc.Prepare(48000.0);
  EXPECT_EQ(pc.VoiceA().line.size(), 28256u);
  EXPECT_NEAR(pc.VoiceA().delay, 480.0, 1e-9);
  EXPECT_NEAR(pc.VoiceB().delay, 1200.0, 1e-9);  // construction default 25 ms
  EXPECT_EQ(pc.VoiceA().tapA, 1024.0);
  EXPECT_EQ(pc.VoiceA().phaseB, 0.5);

  // Lines grow for a higher rate and never shrink for a lower one.
  pc.Prepare(96000.0);
  EXPECT_EQ(pc.VoiceB().line.size(), static_cast<size_t>(PitchChorus::LineLengthFor(96000.0)));
  pc.Prepare(44100.0);
  EXPECT_EQ(pc.VoiceB().line.size(), static_cast<size_t>(PitchChorus::LineLengthFor(96000.0)));
  EXPECT_NEAR(pc.VoiceA().delay, 441.0, 1e-9);
}

TEST(PitchChorus, CentredPitchKeepsTheTapsAtTheWindowOffsetPlusTheVoiceDelay) {
  PitchChorus pc;
  // No detune, no modulation, no feedback, full mix; delays 10 ms and 20 ms.
  const double params[8] = {0.5, 0.5, 0.02, 0.04, 0.0, 0.5, 0.0, 1.0};
  SetAll(pc, params);
  pc.Prepare(48000.0);
  const Stereo out = RunFx(pc, Impulse(4000));
  const auto peakAt = [](const std::vector<double>& v) {
    return std::max_element(v.begin(), v.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
           v.begin();
  };
  EXPECT_EQ(peakAt(out.l), 1024 + 480);
  EXPECT_EQ(peakAt(out.r), 1024 + 960);
  // The read windows weight the tap: phase (n + 1) / 2048 for window A,
  // half a window later for B.
  const int n = 1504;
  const double pa = (n + 1) / 2048.0;
  double pb = 0.5 + pa;
  if (pb >= 1.0) pb -= 1.0;
  EXPECT_NEAR(out.l[n], std::sin(kPi * pa) + std::sin(kPi * pb), 1e-9);
  // At full mix the dry signal is gone (cos(pi / 2) is 6e-17).
  EXPECT_NEAR(out.l[0], 0.0, 1e-15);
  EXPECT_NEAR(out.l[1000], 0.0, 1e-15);
}

// Magnitude of one frequency in a stretch of signal (a single DFT bin).
double Magnitude(const std::vector<double>& v, size_t from, double hz, double rate) {
  double re = 0.0, im = 0.0;
  for (size_t i = from; i < v.size(); ++i) {
    const double ph = 2.0 * kPi * hz * static_cast<double>(i) / rate;
    re += v[i] * std::cos(ph);
    im += v[i] * std::sin(ph);
  }
  return std::hypot(re, im) / static_cast<double>(v.size() - from);
}

TEST(PitchChorus, DetuneShiftsEachVoiceByUpToFiftyCents) {
  PitchChorus pc;
  // A +50 cents, B -50 cents, no delay, no modulation, full mix.
  const double params[8] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 1.0};
  SetAll(pc, params);
  pc.Prepare(48000.0);
  const size_t n = 48000 * 4;
  Stereo in{std::vector<double>(n), std::vector<double>(n)};
  for (size_t i = 0; i < n; ++i) in.l[i] = in.r[i] = std::sin(2.0 * kPi * 440.0 * i / 48000.0);
  const Stereo out = RunFx(pc, in);
  // Two grain streams half a 2048-sample window apart put the output on
  // lines 440 + k x 46.875 Hz; shifting the pitch up tilts the energy to the
  // upper side line, shifting it down to the lower one.
  const double upper = 440.0 + 48000.0 / 1024.0;
  const double lower = 440.0 - 48000.0 / 1024.0;
  EXPECT_GT(Magnitude(out.l, 48000, upper, 48000.0), 2.0 * Magnitude(out.l, 48000, lower, 48000.0));
  EXPECT_GT(Magnitude(out.r, 48000, lower, 48000.0), 2.0 * Magnitude(out.r, 48000, upper, 48000.0));

  // Centred pitch: no tilt.
  PitchChorus centred;
  const double flat[8] = {0.5, 0.5, 0.0, 0.0, 0.0, 0.5, 0.0, 1.0};
  SetAll(centred, flat);
  centred.Prepare(48000.0);
  const Stereo c = RunFx(centred, in);
  EXPECT_NEAR(Magnitude(c.l, 48000, upper, 48000.0) / Magnitude(c.l, 48000, lower, 48000.0), 1.0, 0.02);
}

// The widest left-right difference in dB of a held sine (peak 0.5) at MIDI
// note `note` through the effect, over every 250 ms window (hop 125 ms) of
// the 2.5 s after the first half second (more than a turn of the default
// modulation, 0.5 Hz).
double WidestShortWindowDifferenceDb(PitchChorus& pc, int note) {
  constexpr int kFrom = 24000, kLength = kFrom + 120000, kWindow = 12000, kHop = 6000;
  pc.Reset();
  const double hz = 440.0 * std::exp2((note - 69) / 12.0);
  std::vector<double> left(kLength), right(kLength);
  for (int n = 0; n < kLength; ++n) left[n] = right[n] = 0.5 * std::sin(2.0 * kPi * hz * n / 48000.0);
  pc.ProcessBlock(left.data(), right.data(), kLength);
  double widest = 0.0;
  for (int a = kFrom; a + kWindow <= kLength; a += kHop) {
    double sl = 0.0, sr = 0.0;
    for (int n = a; n < a + kWindow; ++n) {
      sl += left[n] * left[n];
      sr += right[n] * right[n];
    }
    widest = std::max(widest, std::fabs(10.0 * std::log10(sl / sr)));
  }
  return widest;
}

// Each side is the dry note plus its own voice, which reads the note about
// 21 ms late (the window tap) plus its own delay: for a pure tone each side
// is a comb filter with its own teeth, so at one pitch voice A cancels the
// note on the left while voice B adds to it on the right. How far the sides
// part is set by how loud the voices are against the dry note: at the
// editor's defaults (Mix 50%, the voices as loud as the note) a held sine
// lies far to one side; at Mix 15% or less it stays within 6 dB between the
// channels in every quarter second from C2 to C6, whatever the delays.
TEST(PitchChorus, HeldSineLeansByTheCombOfEachSide) {
  struct Case {
    const char* what;
    double params[8];
    double limitDb;  // 0: only reported
  };
  const Case cases[] = {
      {"the editor's defaults (Mix 50%)", {0.59, 0.41, 0.0, 0.05, 0.1, 0.481, 0.0, 0.5}, 0.0},
      {"the defaults at Mix 30%", {0.59, 0.41, 0.0, 0.05, 0.1, 0.481, 0.0, 0.3}, 0.0},
      {"the defaults at Mix 15%", {0.59, 0.41, 0.0, 0.05, 0.1, 0.481, 0.0, 0.15}, 6.0},
      {"Mix 15%, 50 cents apart, delays 0 and 500 ms, full depth", {1.0, 0.0, 0.0, 1.0, 1.0, 0.6, 0.0, 0.15}, 6.0},
  };
  for (const Case& c : cases) {
    PitchChorus pc;
    SetAll(pc, c.params);
    pc.Prepare(48000.0);
    double widest = 0.0;
    int widestNote = 0;
    for (int note = 36; note <= 84; note += qrvn::testing::kSanitizerBuild ? 4 : 1) {
      const double d = WidestShortWindowDifferenceDb(pc, note);
      if (c.limitDb > 0.0) {
        EXPECT_LT(d, c.limitDb) << c.what << ", note " << note;
      }
      if (d > widest) widest = d, widestNote = note;
    }
    std::printf("Pitch Chorus, %s: largest channel difference over 250 ms %.1f dB (note %d)\n", c.what, widest,
                widestNote);
  }
}

}  // namespace
}  // namespace qrvn::dsp
