#include "effects/pitch_chorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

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
  // Window A starts at the far end of its travel, unheard; B in the middle.
  EXPECT_EQ(pc.VoiceA().phaseB, 0.5);
  EXPECT_EQ(pc.VoiceA().tapB, PitchChorus::kWindowTap);
  EXPECT_EQ(pc.VoiceA().tapA, PitchChorus::kWindowTap + PitchChorus::kWindowTravel / 2.0);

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
  const Stereo out = RunFx(pc, Impulse(5000));
  const auto peakAt = [](const std::vector<double>& v) {
    return std::max_element(v.begin(), v.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
           v.begin();
  };
  const int tap = static_cast<int>(PitchChorus::kWindowTap);
  EXPECT_EQ(peakAt(out.l), tap + 480);
  EXPECT_EQ(peakAt(out.r), tap + 960);
  // The windows stand still: window B alone, in the middle of its travel,
  // is heard, so the voice is the input delayed, at its own level.
  EXPECT_NEAR(out.l[tap + 480], 1.0, 1e-12);
  EXPECT_NEAR(out.r[tap + 960], 1.0, 1e-12);
  for (int n = 0; n < static_cast<int>(out.l.size()); ++n) {
    if (n != tap + 480) {
      ASSERT_NEAR(out.l[n], 0.0, 1e-12) << n;
    }
  }
}

// The strongest frequency of v[from, from + count), in cents from `hz`
// (within +-80 cents): a fine DFT of the Hann-windowed stretch, moved down
// by hz and summed in blocks of 16 samples first (the band searched is a
// few tens of hertz wide), on a grid of half cents and then of 0.02 cents.
double PeakCents(const std::vector<double>& v, size_t from, size_t count, double hz, double rate) {
  constexpr size_t kBlock = 16;
  std::vector<std::complex<double>> blocks(count / kBlock);
  for (size_t i = 0; i < blocks.size() * kBlock; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
    blocks[i / kBlock] += v[from + i] * hann * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
  }
  const auto level = [&](double cents) {
    const double offset = hz * (std::exp2(cents / 1200.0) - 1.0);
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * offset * kBlock / rate);
    std::complex<double> at = 1.0, sum = 0.0;
    for (const std::complex<double>& b : blocks) {
      sum += b * at;
      at *= turn;
    }
    return std::abs(sum);
  };
  double best = 0.0;
  for (double step : {0.5, 0.02}) {
    const double from = step == 0.5 ? -80.0 : best - 0.5;
    const double to = step == 0.5 ? 80.0 : best + 0.5;
    double top = -1.0;
    for (double c = from; c <= to + 1e-9; c += step) {
      const double l = level(c);
      if (l > top) top = l, best = c;
    }
  }
  return best;
}

// With the effect wet only, no delay and no modulation, each side sounds a
// held sine at its own Pitch (A on the left, B on the right), at an even
// level: each tap lands a whole number of periods behind the other, so the
// crossfades neither comb nor lose or gain a period; after a silence the
// taps land again on the new note, not where the last one left them.
TEST(PitchChorus, EachSideSoundsDetunedByItsPitch) {
  constexpr double kRate = 48000.0;
  constexpr size_t kCount = 192000;
  struct Case {
    int note;
    double cents;  // A this much up, B as much down
    bool afterAnother;  // 1 s of a note a fifth higher and 1 s of silence first
  };
  const Case cases[] = {{36, 50.0, false}, {36, 25.0, false}, {36, 0.0, false}, {60, 50.0, false},
                        {60, 25.0, false}, {60, 0.0, false},  {84, 50.0, false}, {84, 25.0, false},
                        {84, 0.0, false},  {60, 25.0, true}};
  for (const Case& c : cases) {
    // The sanitizer build runs every Pitch at C4 and the widest at C2 and C6.
    if (qrvn::testing::kSanitizerBuild && c.note != 60 && c.cents != 50.0) continue;
    PitchChorus pc;
    const double params[8] = {0.5 + c.cents / 100.0, 0.5 - c.cents / 100.0, 0.0, 0.0, 0.0, 0.5, 0.0, 1.0};
    SetAll(pc, params);
    pc.Prepare(kRate);
    const double hz = 440.0 * std::exp2((c.note - 69) / 12.0);
    const size_t start = c.afterAnother ? 96000 : 0;
    const size_t kFrom = start + 24000;
    const size_t n = kFrom + kCount;
    std::vector<double> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      left[i] = right[i] = i >= start ? 0.5 * std::sin(2.0 * kPi * hz * (t - start / kRate))
                                      : (i < start / 2 ? 0.5 * std::sin(2.0 * kPi * 1.5 * hz * t) : 0.0);
    }
    pc.ProcessBlock(left.data(), right.data(), static_cast<int>(n));
    const double peakA = PeakCents(left, kFrom, kCount, hz, kRate);
    const double peakB = PeakCents(right, kFrom, kCount, hz, kRate);
    // The quietest and loudest 50 ms of each side.
    double spreadDb = 0.0;
    for (const std::vector<double>* side : {&left, &right}) {
      double lo = 1e300, hi = 0.0;
      for (size_t a = kFrom; a + 2400 <= n; a += 2400) {
        double e = 0.0;
        for (size_t i = a; i < a + 2400; ++i) e += (*side)[i] * (*side)[i];
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
      spreadDb = std::max(spreadDb, 10.0 * std::log10(hi / lo));
    }
    std::printf("Pitch Chorus at note %d%s, Pitch A %+g and B %+g cent: left %+.1f, right %+.1f cent, level within %.2f dB\n",
                c.note, c.afterAnother ? " after another" : "", c.cents, -c.cents, peakA, peakB, spreadDb);
    EXPECT_NEAR(peakA, c.cents, 1.0) << "note " << c.note;
    EXPECT_NEAR(peakB, -c.cents, 1.0) << "note " << c.note;
    EXPECT_LT(spreadDb, 1.0) << "note " << c.note;
  }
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

// Each side is the dry note plus its own voice, detuned from it: the two
// beat, slowly at low notes (at the defaults, 9 cents, under once every
// 2 s at C2), each side at its own moments, so over a quarter second the
// sides part as far as a beat goes deep. How deep is set by how loud the
// voices are against the dry note: at the editor's defaults (Mix 50%, the
// voices as loud as the note) a side all but cancels at the bottom of its
// beat; at Mix 15% or less the sides stay within 6 dB of each other in
// every quarter second from C2 to C6, whatever the delays.
TEST(PitchChorus, HeldSinePartsOverAQuarterSecondAsDeepAsItBeats) {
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
