// What every effect type owes, run over every class of EffectClasses: a type
// is tested here by being registered. Each check runs over settings taken
// from the type's knob row (its defaults, every knob at 0, every knob at 1,
// two seeded random settings) and over the hard settings an effect's own
// tests found (kHardSettings, optional for a new type):
// - silence after Reset is exact silence;
// - a parameter outside 0..1 (or NaN) acts exactly as the range's end;
// - a loud burst leaves a tail that stays finite, never subnormal, and dies
//   away (a hard setting's tail ends in exact zeros);
// - at mix 0 the input passes bit for bit, also right after full wet;
// - the chain's shortcut for an effect at rest (skip silent blocks, advance
//   its LFOs) gives what processing them gives;
// - any block length gives exactly what one sample at a time gives;
// - at its defaults a held note and a held chord, the same on both inputs,
//   come out within 1.5 dB between left and right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "effects/effect_chain.h"
#include "effects/fx_knob_layout.h"
#include "mod_dyn_test_util.h"
// After the helpers: its qrvn::testing would hide ::testing from them.
#include "common/sanitizer_build.h"

namespace qrvn::dsp {
namespace {

using testutil::BitEqual;
using testutil::Noise;
using testutil::Stereo;

// The type number of an effect class: its place in EffectClasses, plus 1.
template <class Fx, class Tuple>
struct ClassIndex;
template <class Fx, class... Ts>
struct ClassIndex<Fx, std::tuple<Ts...>> {
  static constexpr int value = [] {
    int at = 0;
    bool found = false;
    ((found = found || std::is_same_v<Fx, Ts>, at += found ? 0 : 1), ...);
    return at;
  }();
};
template <class Fx>
constexpr int kTypeOf = ClassIndex<Fx, EffectClasses>::value + 1;

template <class Tuple>
struct AsTestTypes;
template <class... Ts>
struct AsTestTypes<std::tuple<Ts...>> {
  using type = ::testing::Types<Ts...>;
};

struct Setting {
  std::string name;
  double knobs[kNumFxParams];
  double rate = 48000.0;
  double tailSeconds = 0.0;  // > 0: the tail must end in exact zeros within it
};

// Settings an effect's own tests found hardest: the loudest, the slowest to
// decay, every mode of a mode switch, the highest rates.
struct HardSetting {
  EffectType type;
  double knobs[kNumFxParams];
  double rate;
  double tailSeconds;
};
constexpr double kThird = 1.0 / 3.0;
const HardSetting kHardSettings[] = {
    {EffectType::SynthChorus, {1.0, 0.5, 1.0, 1.0, 0, 0, 0, 0}, 48000.0, 20.0},
    {EffectType::SynthChorus, {1.0, 0.5, 1.0, 1.0, 0, 0, 0, 0}, 192000.0, 20.0},
    {EffectType::StudioChorus, {kThird, 1.0, 0, 0, 0, 0, 0, 0}, 48000.0, 20.0},
    {EffectType::StudioChorus, {kThird, 1.0, 0, 0, 0, 0, 0, 0}, 192000.0, 20.0},
    {EffectType::DigitalChorus, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0}, 48000.0, 20.0},
    {EffectType::DigitalChorus, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0}, 192000.0, 20.0},
    // Free short times (one fractional), ping-pong or not, damped or not, 95 % feedback.
    {EffectType::Delay, {1.0, 0.0, 0.3, 0.0, 1.0, 1.0, 1.0, 0.7}, 48000.0, 30.0},
    {EffectType::Delay, {1.0, 0.0, 0.3, 1.0, 1.0, 0.0, 1.0, 0.7}, 48000.0, 30.0},
    {EffectType::Delay, {1.0, 0.0, 0.05, 1.0, 1.0, 0.4, 1.0, 0.7}, 48000.0, 30.0},
    {EffectType::Delay, {1.0, 0.0, 0.3, 0.0, 1.0, 1.0, 1.0, 0.7}, 192000.0, 30.0},
    {EffectType::Delay, {1.0, 0.0, 0.3, 1.0, 1.0, 0.0, 1.0, 0.7}, 192000.0, 30.0},
    {EffectType::Delay, {1.0, 0.0, 0.05, 1.0, 1.0, 0.4, 1.0, 0.7}, 192000.0, 30.0},
    {EffectType::Delay, {0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6}, 48000.0, 0.0},
    {EffectType::Delay, {0.0, 0.0, 0.5, 1.0, 1.0, 0.3, 1.0, 0.5}, 48000.0, 0.0},
    // Lowest centre, sharpest sections and full feedback: the slowest decay.
    {EffectType::Phaser, {0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0}, 48000.0, 40.0},
    {EffectType::Phaser, {0.6, 1.0, 1.0, 1.0, 0.5, 1.0, 1.0, 1.0}, 48000.0, 0.0},
    {EffectType::Phaser, {0.8, 1.0, 1.0, 1.0, 0.3, 1.0, 0.5, 1.0}, 48000.0, 0.0},
    {EffectType::Phaser, {0.4, 0.6, 0.8, 0.4, 0.3, 0.6, 0.7, 0.6}, 48000.0, 0.0},
    {EffectType::Flanger, {0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0}, 48000.0, 20.0},
    {EffectType::Flanger, {0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0}, 48000.0, 20.0},
    {EffectType::Flanger, {0.7, 1.0, 1.0, 0.6, 1.0, 0.5, 1.0, 1.0}, 48000.0, 0.0},
    {EffectType::Flanger, {0.4, 0.6, 0.8, 0.3, 0.6, 0.7, 0.6, 0.6}, 48000.0, 0.0},
    // Lowest shelf frequency with full boost: the slowest-decaying poles.
    {EffectType::EQ, {1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 96000.0, 20.0},
    {EffectType::EQ, {1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0}, 48000.0, 0.0},
    {EffectType::EQ, {0.3, 0.6, 0.8, 0.4, 0.2, 0.6, 0.5, 0.5}, 48000.0, 0.0},
    // Each mode (P5) at the hardest threshold, ratio and attack.
    {EffectType::Compressor, {0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0}, 48000.0, 20.0},
    {EffectType::Compressor, {0.0, 1.0, 0.0, 1.0, 1.0, kThird, 1.0, 0.0}, 48000.0, 20.0},
    {EffectType::Compressor, {0.0, 1.0, 0.0, 1.0, 1.0, 2 * kThird, 1.0, 0.0}, 48000.0, 20.0},
    {EffectType::Compressor, {0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0}, 48000.0, 20.0},
    {EffectType::Compressor, {0.0, 1.0, 0.5, 1.0, 1.0, 0.0, 1.0, 0.0}, 48000.0, 0.0},
    {EffectType::Compressor, {0.1, 1.0, 0.2, 0.4, 0.5, kThird, 0.5, 0.0}, 48000.0, 0.0},
    {EffectType::Compressor, {0.3, 0.6, 0.4, 0.3, 0.7, 0.4, 0.5, 0.5}, 48000.0, 0.0},
    // Each curve at full drive and output.
    {EffectType::Distortion, {0.0, 1.0, 1.0, 1.0, 0, 0, 0, 0}, 48000.0, 0.0},
    {EffectType::Distortion, {0.25, 1.0, 1.0, 1.0, 0, 0, 0, 0}, 48000.0, 0.0},
    {EffectType::Distortion, {0.5, 1.0, 1.0, 1.0, 0, 0, 0, 0}, 48000.0, 0.0},
    {EffectType::Distortion, {0.75, 1.0, 1.0, 0.5, 0, 0, 0, 0}, 48000.0, 2.0},
    {EffectType::Distortion, {1.0, 1.0, 1.0, 1.0, 0, 0, 0, 0}, 48000.0, 0.0},
    {EffectType::Distortion, {0.3, 0.6, 0.4, 0.7, 0.5, 0.5, 0.5, 0.5}, 48000.0, 0.0},
    // Shortest loop and full feedback: the most recirculations per second.
    {EffectType::PitchChorus, {1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0}, 48000.0, 30.0},
    {EffectType::PitchChorus, {0.9, 0.1, 0.1, 0.2, 1.0, 0.8, 1.0, 1.0}, 48000.0, 0.0},
    {EffectType::PitchChorus, {0.9, 0.1, 0.3, 0.7, 1.0, 0.8, 1.0, 0.5}, 48000.0, 0.0},
    {EffectType::PitchChorus, {0.4, 0.6, 0.01, 0.02, 0.6, 0.5, 0.6, 0.7}, 48000.0, 0.0},
    // Each mode (P0) with the longest decay, no damping, full diffusion and tone.
    {EffectType::Reverb, {0.0, 0.2, 1.0, 0.0, 1.0, 1.0, 1.0, 0.6}, 48000.0, 0.0},
    {EffectType::Reverb, {0.5, 0.2, 1.0, 0.0, 1.0, 1.0, 1.0, 0.6}, 48000.0, 0.0},
    {EffectType::Reverb, {1.0, 0.2, 1.0, 0.0, 1.0, 1.0, 1.0, 0.6}, 48000.0, 0.0},
};

const FxKnobRow& RowOf(int type) { return FxKnobLayout[type]; }

// The settings every type is checked with, from its knob row.
std::vector<Setting> TableSettings(int type) {
  const FxKnobRow& row = RowOf(type);
  std::vector<Setting> out;
  Setting defaults{"defaults", {}};
  for (int i = 0; i < row.knobCount; ++i) defaults.knobs[row.knobs[i].paramOffset] = row.knobs[i].defaultValue;
  out.push_back(defaults);
  Setting low{"every knob at 0", {}};
  out.push_back(low);
  Setting high{"every knob at 1", {}};
  std::fill(std::begin(high.knobs), std::end(high.knobs), 1.0);
  out.push_back(high);
  std::mt19937 rng(static_cast<uint32_t>(1000 + type));
  std::uniform_real_distribution<double> any(0.0, 1.0);
  for (int n = 0; n < 2; ++n) {
    Setting random{"random " + std::to_string(n), {}};
    for (double& k : random.knobs) k = any(rng);
    out.push_back(random);
  }
  return out;
}

std::vector<Setting> AllSettings(int type) {
  std::vector<Setting> out = TableSettings(type);
  int n = 0;
  for (const HardSetting& h : kHardSettings) {
    if (static_cast<int>(h.type) != type) continue;
    Setting s{"hard " + std::to_string(n++), {}, h.rate, h.tailSeconds};
    std::copy(std::begin(h.knobs), std::end(h.knobs), std::begin(s.knobs));
    out.push_back(s);
  }
  return out;
}

std::string Describe(const Setting& s) {
  std::string text = s.name + " at " + std::to_string(static_cast<int>(s.rate)) + " Hz: {";
  for (int k = 0; k < kNumFxParams; ++k) text += (k ? ", " : "") + std::to_string(s.knobs[k]);
  return text + "}";
}

// The parameter of the knob that balances dry and wet ("mix"; the Synth
// Chorus calls it "amount"), or -1 for a type without one.
int MixParam(int type) {
  const FxKnobRow& row = RowOf(type);
  for (int i = 0; i < row.knobCount; ++i) {
    const std::string_view key = row.knobs[i].key;
    if (key == "mix" || key == "amount") return row.knobs[i].paramOffset;
  }
  return -1;
}

template <class Fx>
std::unique_ptr<Fx> Make(const double* knobs, double rate) {
  auto fx = std::make_unique<Fx>();
  // As the chain chooses a type: prepared, cleared, then its knobs loaded.
  fx->Prepare(rate);
  fx->Reset();
  for (int k = 0; k < kNumFxParams; ++k) fx->SetParam(k, knobs[k]);
  return fx;
}

void Run(EffectBase& fx, Stereo& s, int block = 512) {
  const int n = static_cast<int>(s.l.size());
  for (int i = 0; i < n; i += block) fx.ProcessBlock(s.l.data() + i, s.r.data() + i, std::min(block, n - i));
}

Stereo Silence(size_t n) { return Stereo{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)}; }

// Noise, silence, noise, silence: in the silence every tail and line can run out.
Stereo BurstsAndSilence(double rate, double silenceSeconds) {
  const size_t burst = static_cast<size_t>(0.2 * rate);
  const size_t quiet = static_cast<size_t>(silenceSeconds * rate);
  const Stereo noise = Noise(2 * burst, 0.5, 99);
  Stereo s = Silence(2 * burst + quiet + static_cast<size_t>(rate));
  std::copy_n(noise.l.begin(), burst, s.l.begin());
  std::copy_n(noise.r.begin(), burst, s.r.begin());
  std::copy_n(noise.l.begin() + static_cast<long>(burst), burst, s.l.begin() + static_cast<long>(burst + quiet));
  std::copy_n(noise.r.begin() + static_cast<long>(burst), burst, s.r.begin() + static_cast<long>(burst + quiet));
  return s;
}

template <class Fx>
class EffectContract : public ::testing::Test {
 protected:
  static constexpr int kType = kTypeOf<Fx>;
};

struct TypeName {
  template <class Fx>
  static std::string GetName(int) {
    return FxKnobLayout[kTypeOf<Fx>].key;
  }
};

using Registered = AsTestTypes<EffectClasses>::type;
TYPED_TEST_SUITE(EffectContract, Registered, TypeName);

// After a loud burst and Reset, silence in gives exact silence out.
TYPED_TEST(EffectContract, SilenceAfterResetIsExactSilence) {
  for (const Setting& s : AllSettings(TestFixture::kType)) {
    for (double rate : {s.rate, 2.0 * s.rate}) {
      SCOPED_TRACE(Describe(s) + " prepared at " + std::to_string(static_cast<int>(rate)));
      auto fx = Make<TypeParam>(s.knobs, rate);
      Stereo loud = Noise(20000, 4.0);
      Run(*fx, loud);
      fx->Reset();
      // Longer than the longest line (the Delay's 2 s).
      Stereo out = Silence(static_cast<size_t>(2.5 * rate));
      Run(*fx, out);
      for (size_t i = 0; i < out.l.size(); ++i) {
        ASSERT_TRUE(out.l[i] == 0.0 && out.r[i] == 0.0) << "sample " << i << ": " << out.l[i] << " " << out.r[i];
      }
    }
  }
}

// Every parameter set outside 0..1 behaves exactly as the range's end (NaN
// as 0), one index at a time, from every setting.
TYPED_TEST(EffectContract, ParametersOutsideTheRangeActAsItsEnds) {
  const Stereo in = Noise(6000, 0.7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> outside[] = {{-0.3, 0.0}, {1.7, 1.0}, {nan, 0.0}};
  for (const Setting& s : AllSettings(TestFixture::kType)) {
    for (int k = 0; k < kNumFxParams; ++k) {
      for (const auto& [wild, end] : outside) {
        SCOPED_TRACE(Describe(s) + ", P" + std::to_string(k) + " = " + std::to_string(wild));
        double a[kNumFxParams], b[kNumFxParams];
        std::copy(std::begin(s.knobs), std::end(s.knobs), a);
        std::copy(std::begin(s.knobs), std::end(s.knobs), b);
        a[k] = wild;
        b[k] = end;
        Stereo outA = in, outB = in;
        Run(*Make<TypeParam>(a, s.rate), outA);
        Run(*Make<TypeParam>(b, s.rate), outB);
        testutil::ExpectBitIdentical(outA, outB);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A loud burst, then silence: every sample of the tail is finite and never
// subnormal (the states are flushed rather than left to crawl down through
// the subnormal range), and the tail dies away: its last 5 seconds are
// quieter than its first 5. A hard setting's tail is exact zeros for its
// last second.
TYPED_TEST(EffectContract, TailAfterALoudBurstStaysFiniteNormalAndDiesAway) {
  for (const Setting& s : AllSettings(TestFixture::kType)) {
    SCOPED_TRACE(Describe(s));
    auto fx = Make<TypeParam>(s.knobs, s.rate);
    Stereo burst = Noise(static_cast<size_t>(0.2 * s.rate), 10.0, 777);
    Run(*fx, burst);
    const double seconds = s.tailSeconds > 0.0 ? s.tailSeconds : 20.0;
    Stereo tail = Silence(static_cast<size_t>(seconds * s.rate));
    Run(*fx, tail);
    const size_t five = static_cast<size_t>(5.0 * s.rate);
    double first = 0.0, last = 0.0;
    size_t lastNonZero = 0;
    for (size_t i = 0; i < tail.l.size(); ++i) {
      const double l = tail.l[i], r = tail.r[i];
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "sample " << i;
      ASSERT_NE(std::fpclassify(l), FP_SUBNORMAL) << "left sample " << i << " = " << l;
      ASSERT_NE(std::fpclassify(r), FP_SUBNORMAL) << "right sample " << i << " = " << r;
      if (i < five) first += l * l + r * r;
      if (i >= tail.l.size() - five) last += l * l + r * r;
      if (l != 0.0 || r != 0.0) lastNonZero = i;
    }
    EXPECT_TRUE(last == 0.0 || last < first) << "first 5 s " << first << ", last 5 s " << last;
    if (s.tailSeconds > 0.0) {
      EXPECT_LT(lastNonZero, tail.l.size() - static_cast<size_t>(s.rate)) << "still sounding in the last second";
    }
  }
}

// At mix 0 the signal passes bit for bit, from the start and right after a
// stretch at full wet has filled the effect's lines, through a tempo change.
TYPED_TEST(EffectContract, MixZeroPassesTheInputBitForBit) {
  const int mix = MixParam(TestFixture::kType);
  if (mix < 0) GTEST_SKIP() << "the type has no mix knob";
  const Stereo fill = Noise(4800, 1.0, 7);
  const Stereo in = Noise(20000, 0.9, 4242);
  for (const Setting& s : AllSettings(TestFixture::kType)) {
    for (bool filled : {false, true}) {
      SCOPED_TRACE(Describe(s) + (filled ? " after full wet" : " from the start"));
      double knobs[kNumFxParams];
      std::copy(std::begin(s.knobs), std::end(s.knobs), knobs);
      knobs[mix] = filled ? 1.0 : 0.0;
      auto fx = Make<TypeParam>(knobs, s.rate);
      if (filled) {
        Stereo wet = fill;
        Run(*fx, wet);
        fx->SetParam(mix, 0.0);
      }
      Stereo out = in;
      for (size_t i = 0; i < out.l.size(); ++i) {
        if (i == 5000) fx->SetTempo(97.0);  // a tempo-synced time crossfades
        fx->Process(out.l[i], out.r[i]);
      }
      testutil::ExpectBitIdentical(out, in);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The chain skips an effect at rest while its input is silent and advances
// what runs on in silence instead (EffectChain::ProcessBlock): over bursts
// and long silences that gives what processing every block gives. Effects
// without an LFO keep every sample; one whose LFO phase is moved in one step
// stays within 1e-7 of the output's peak (the limit for such changes is
// 1e-6 relative).
TYPED_TEST(EffectContract, SkippingSilenceAtRestKeepsTheOutput) {
  constexpr int kBlock = 512;
  for (const Setting& s : TableSettings(TestFixture::kType)) {
    SCOPED_TRACE(Describe(s));
    auto skipping = Make<TypeParam>(s.knobs, s.rate);
    auto plain = Make<TypeParam>(s.knobs, s.rate);
    Stereo a = BurstsAndSilence(s.rate, 20.0);
    Stereo b = a;
    const int n = static_cast<int>(a.l.size());
    int skipped = 0;
    for (int i = 0; i < n; i += kBlock) {
      const int count = std::min(kBlock, n - i);
      bool silent = true;
      for (int j = i; j < i + count; ++j) silent = silent && a.l[static_cast<size_t>(j)] == 0.0 && a.r[static_cast<size_t>(j)] == 0.0;
      if (silent && skipping->AtRest()) {
        skipping->AdvanceSilence(count);
        ++skipped;
      } else {
        skipping->ProcessBlock(a.l.data() + i, a.r.data() + i, count);
      }
      plain->ProcessBlock(b.l.data() + i, b.r.data() + i, count);
    }
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < a.l.size(); ++i) {
      peak = std::max({peak, std::fabs(b.l[i]), std::fabs(b.r[i])});
      worst = std::max({worst, std::fabs(a.l[i] - b.l[i]), std::fabs(a.r[i] - b.r[i])});
    }
    EXPECT_LE(worst, 1e-7 * peak) << "peak " << peak << ", " << skipped << " blocks skipped";
  }
}

// Any block length, shorter or longer than the effect's shortest line,
// gives exactly what one sample at a time gives.
TYPED_TEST(EffectContract, AnyBlockLengthGivesWhatOneSampleAtATimeGives) {
  for (const Setting& s : TableSettings(TestFixture::kType)) {
    const Stereo in = BurstsAndSilence(s.rate, 0.3);
    Stereo ref = in;
    auto one = Make<TypeParam>(s.knobs, s.rate);
    for (size_t i = 0; i < ref.l.size(); ++i) one->Process(ref.l[i], ref.r[i]);
    for (int block : {1, 7, 64, 333, 512, 4000, 9000}) {
      SCOPED_TRACE(Describe(s) + ", blocks of " + std::to_string(block));
      Stereo out = in;
      Run(*Make<TypeParam>(s.knobs, s.rate), out, block);
      testutil::ExpectBitIdentical(out, ref);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A held tone at MIDI note `note` with `harmonics` harmonics at 1/n, the
// same on both sides, its fundamental at -20 dBFS, added into `s`.
void AddHeldTone(Stereo& s, int note, int harmonics, double rate) {
  const double hz = 440.0 * std::exp2((note - 69) / 12.0);
  for (size_t i = 0; i < s.l.size(); ++i) {
    double x = 0.0;
    for (int h = 1; h <= harmonics && h * hz < 0.45 * rate; ++h)
      x += std::sin(2.0 * 3.14159265358979323846 * h * hz * static_cast<double>(i) / rate) / h;
    s.l[i] += 0.1 * x;
    s.r[i] += 0.1 * x;
  }
}

// At its defaults the effect keeps a centred note in the middle: a held
// note and a held chord come out within 1.5 dB between left and right over
// every 3.5 s, whenever in the effect's sweeps they start (every 0.5 s over
// the first 8 s of the hold, which is started with the effect). Only a
// stereo sweep meant to move the note between the sides may lean.
TYPED_TEST(EffectContract, DefaultsKeepAHeldNoteAndChordCentred) {
  constexpr double kRate = 48000.0;
  constexpr size_t kWindow = static_cast<size_t>(3.5 * kRate), kHop = static_cast<size_t>(0.5 * kRate);
  constexpr size_t kLength = kWindow + 16 * kHop;
  Setting defaults = TableSettings(TestFixture::kType)[0];
  // The Phaser's Stereo, on at its defaults, sweeps its sides half a cycle
  // apart: a held note moves from side to side over the sweep by design.
  // Its sweep is measured in Mono.
  if (TestFixture::kType == static_cast<int>(EffectType::Phaser)) defaults.knobs[5] = 0.0;
  struct Held {
    const char* what;
    std::vector<int> notes;
    int harmonics;
  };
  const Held held[] = {{"a sine at C3", {48}, 1},
                       {"a sine at C4", {60}, 1},
                       {"a sine at A4", {69}, 1},
                       {"C major on C3", {48, 52, 55, 60}, 8},
                       {"A minor on A3", {57, 60, 64, 69}, 8}};
  for (const Held& h : held) {
    // The sanitizer build runs one note and one chord.
    if (qrvn::testing::kSanitizerBuild && &h != &held[1] && &h != &held[3]) continue;
    Stereo s = Silence(kLength);
    for (int note : h.notes) AddHeldTone(s, note, h.harmonics, kRate);
    Run(*Make<TypeParam>(defaults.knobs, kRate), s);
    std::vector<double> el(kLength + 1), er(kLength + 1);  // running sums of energy
    for (size_t i = 0; i < kLength; ++i) {
      el[i + 1] = el[i] + s.l[i] * s.l[i];
      er[i + 1] = er[i] + s.r[i] * s.r[i];
    }
    double widest = 0.0;
    for (size_t a = 0; a + kWindow <= kLength; a += kHop) {
      const double leanDb = 10.0 * std::log10((er[a + kWindow] - er[a]) / (el[a + kWindow] - el[a]));
      if (std::fabs(leanDb) > std::fabs(widest)) widest = leanDb;
    }
    std::printf("%s at its defaults, %s: right %+.2f dB against left at most\n", FxKnobLayout[TestFixture::kType].key,
                h.what, widest);
    EXPECT_LE(std::fabs(widest), 1.5) << h.what;
  }
}

}  // namespace
}  // namespace qrvn::dsp
