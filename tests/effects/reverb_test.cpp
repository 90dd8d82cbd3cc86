#include "effects/reverb.h"
#include "common/sanitizer_build.h"
#include "sample_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace qrvn::dsp {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double OnePole(double hz, double rate) { return 1.0 - std::exp(-kTwoPi * hz / rate); }

std::vector<double> Noise(int n, double amplitude, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

// A prepared reverb with every knob set; the object is large, so it lives on the heap.
std::unique_ptr<Reverb> MakeReverb(double rate, const double (&params)[8]) {
  auto r = std::make_unique<Reverb>();
  r->Prepare(rate);
  for (int i = 0; i < 8; ++i) r->SetParam(i, params[i]);
  return r;
}

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Mode (Hall, Plate, Room) as P0 values.
constexpr double kModeValue[3] = {0.0, 0.5, 1.0};
constexpr const char* kModeName[3] = {"Hall", "Plate", "Room"};

TEST(Reverb, ConstructionDefaults) {
  Reverb r;
  EXPECT_EQ(r.SampleRate(), 48000.0);
  EXPECT_EQ(r.SelectedAlgorithm(), Reverb::kPlate);
  EXPECT_EQ(r.CurrentWeight(0), 0.0);
  EXPECT_EQ(r.CurrentWeight(1), 1.0);
  EXPECT_EQ(r.CurrentWeight(2), 0.0);
  EXPECT_EQ(r.CrossfadeStep(), 1.0);
  EXPECT_EQ(r.PreDelaySamples(), 0.0);
  EXPECT_EQ(r.ToneCoef(), 1.0);
  EXPECT_EQ(r.Width(), 1.0);
  EXPECT_EQ(r.DryGain(), 1.0);
  EXPECT_EQ(r.WetGain(), 0.0);
  // Unprepared, the reverb is fully dry.
  double l = 0.25, rr = -0.5;
  r.Process(l, rr);
  EXPECT_EQ(l, 0.25);
  EXPECT_EQ(rr, -0.5);
}

TEST(Reverb, MixZeroPassesInputBitIdenticalWhateverTheReverbHolds) {
  for (int mode = 0; mode < 3; ++mode) {
    auto r = MakeReverb(48000.0, {kModeValue[mode], 0.3, 1.0, 0.2, 1.0, 0.8, 1.0, 1.0});
    const std::vector<double> in = Noise(9600, 1.0, 7);
    // Fill the tank at full wet, then switch algorithm so a crossfade runs too.
    for (int n = 0; n < 4800; ++n) {
      double l = in[n], rr = in[n] * 0.5;
      r->Process(l, rr);
    }
    r->SetParam(0, kModeValue[(mode + 1) % 3]);
    r->SetParam(7, 0.0);
    EXPECT_EQ(r->DryGain(), 1.0);
    EXPECT_EQ(r->WetGain(), 0.0);
    for (int n = 4800; n < 9600; ++n) {
      double l = in[n], rr = -in[9599 - n + 4800];
      const double l0 = l, r0 = rr;
      r->Process(l, rr);
      ASSERT_EQ(Bits(l), Bits(l0)) << kModeName[mode] << " sample " << n;
      ASSERT_EQ(Bits(rr), Bits(r0)) << kModeName[mode] << " sample " << n;
    }
  }
}

TEST(Reverb, PreDelayLengthGolden) {
  struct Case { double rate, p1, samples; };
  const Case cases[] = {
      {48000.0, 1.0, 9600.0}, {48000.0, 0.5, 4800.0}, {96000.0, 1.0, 19200.0},
      {48000.0, 0.0, 0.0},    {400000.0, 1.0, 65532.0},  // 80000 is limited to 65532
      {48000.0, 1.7, 9600.0}, {48000.0, -0.3, 0.0},
  };
  for (const Case& c : cases) {
    Reverb r;
    r.Prepare(c.rate);
    r.SetParam(1, c.p1);
    EXPECT_EQ(r.PreDelaySamples(), c.samples) << "rate " << c.rate << " p1 " << c.p1;
  }
}

// The pre-delay only shifts the wet signal: with P1 = 1 (9600 samples) the
// output equals that of a zero pre-delay reverb fed 9600 samples later, and
// the first 9600 samples are exact silence (mix 1 leaves no dry signal).
TEST(Reverb, PreDelayDelaysWetSignalExactly) {
  constexpr int kDelay = 9600;
  const std::vector<double> burst = Noise(2000, 0.8, 3);
  for (int mode = 0; mode < 3; ++mode) {
    auto delayed = MakeReverb(48000.0, {kModeValue[mode], 1.0, 0.6, 0.4, 0.7, 0.6, 1.0, 1.0});
    auto direct = MakeReverb(48000.0, {kModeValue[mode], 0.0, 0.6, 0.4, 0.7, 0.6, 1.0, 1.0});
    EXPECT_EQ(delayed->DryGain(), 0.0);
    bool sawSound = false;
    for (int n = 0; n < kDelay + 6000; ++n) {
      const double x = n < 2000 ? burst[n] : 0.0;
      const double xs = (n >= kDelay && n < kDelay + 2000) ? burst[n - kDelay] : 0.0;
      double al = x, ar = 0.5 * x;
      double bl = xs, br = 0.5 * xs;
      delayed->Process(al, ar);
      direct->Process(bl, br);
      if (n < kDelay) {
        ASSERT_EQ(al, 0.0) << kModeName[mode] << " sample " << n;
        ASSERT_EQ(ar, 0.0) << kModeName[mode] << " sample " << n;
      }
      ASSERT_EQ(al, bl) << kModeName[mode] << " sample " << n;
      ASSERT_EQ(ar, br) << kModeName[mode] << " sample " << n;
      sawSound = sawSound || al != 0.0;
    }
    EXPECT_TRUE(sawSound) << kModeName[mode];
  }
}

TEST(Reverb, ModeKnobSelectsCore) {
  struct Case { double p0; int algorithm; };
  const Case cases[] = {{0.0, 0},  {0.24, 0}, {0.25, 1}, {0.5, 1}, {0.74, 1},
                        {0.75, 2}, {1.0, 2},  {-0.3, 0}, {1.7, 2}};
  for (const Case& c : cases) {
    Reverb r;
    r.Prepare(48000.0);
    r.SetParam(0, c.p0);
    EXPECT_EQ(r.SelectedAlgorithm(), c.algorithm) << "p0 " << c.p0;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.TargetWeight(k), k == c.algorithm ? 1.0 : 0.0) << "p0 " << c.p0;
  }
}

TEST(Reverb, CrossfadeLastsFiftyMillisecondsAndLinear) {
  Reverb r;
  r.Prepare(48000.0);
  EXPECT_DOUBLE_EQ(r.CrossfadeStep(), 1.0 / 2400.0);
  r.Prepare(96000.0);
  EXPECT_DOUBLE_EQ(r.CrossfadeStep(), 1.0 / 4800.0);
  r.Prepare(10.0);  // floor(0.5 + 0.5) = 1 sample
  EXPECT_EQ(r.CrossfadeStep(), 1.0);
  r.Prepare(48000.0);
  r.SetParam(7, 1.0);
  r.SetParam(0, 1.0);  // Plate -> Room
  EXPECT_EQ(r.CurrentWeight(Reverb::kPlate), 1.0);
  EXPECT_EQ(r.CurrentWeight(Reverb::kRoom), 0.0);
  const std::vector<double> in = Noise(2400, 0.5, 11);
  for (int n = 1; n <= 2400; ++n) {
    double l = in[n - 1], rr = in[n - 1];
    r.Process(l, rr);
    if (n < 2400) {
      ASSERT_NEAR(r.CurrentWeight(Reverb::kPlate), 1.0 - n / 2400.0, 1e-12) << n;
      ASSERT_NEAR(r.CurrentWeight(Reverb::kRoom), n / 2400.0, 1e-12) << n;
      ASSERT_GT(r.CurrentWeight(Reverb::kPlate), 0.0) << n;
    }
  }
  // After 2400 samples the fade is complete and the plate is no longer run.
  EXPECT_EQ(r.CurrentWeight(Reverb::kPlate), 0.0);
  EXPECT_EQ(r.CurrentWeight(Reverb::kRoom), 1.0);
  EXPECT_EQ(r.CurrentWeight(Reverb::kHall), 0.0);
}

TEST(Reverb, ResetEndsCrossfadeAtOnce) {
  Reverb r;
  r.Prepare(48000.0);
  r.SetParam(0, 0.0);  // Plate -> Hall
  for (int n = 0; n < 100; ++n) {
    double l = 0.1, rr = 0.1;
    r.Process(l, rr);
  }
  EXPECT_GT(r.CurrentWeight(Reverb::kPlate), 0.9);
  r.Reset();
  EXPECT_EQ(r.CurrentWeight(Reverb::kPlate), 0.0);
  EXPECT_EQ(r.CurrentWeight(Reverb::kHall), 1.0);
}

// A core whose weight has reached 0 starts from silence when selected again.
TEST(Reverb, SilentCoreIsResetWhenSelected) {
  auto r = MakeReverb(48000.0, {1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0});  // Room, long decay
  const std::vector<double> in = Noise(4800, 1.0, 5);
  auto run = [&](int samples, bool silent) {
    double peak = 0.0;
    for (int n = 0; n < samples; ++n) {
      double l = silent ? 0.0 : in[n % 4800], rr = l;
      r->Process(l, rr);
      peak = std::max({peak, std::fabs(l), std::fabs(rr)});
    }
    return peak;
  };
  run(4800, false);
  run(200, true);       // the input low-pass settles to exact zero
  r->SetParam(0, 0.5);  // Plate: reset, fed only zeros from here on
  EXPECT_GT(run(2400, true), 0.0);  // the room fades out while still ringing
  EXPECT_EQ(r->CurrentWeight(Reverb::kRoom), 0.0);
  run(200, true);  // the tone filter settles
  EXPECT_EQ(run(10, true), 0.0);
  r->SetParam(0, 1.0);  // the room's stale tail must not come back
  EXPECT_EQ(run(9600, true), 0.0);
}

// Re-selecting a core while it still fades out keeps its tail: the output is
// the plate's own output scaled by its weight, which dips and comes back.
TEST(Reverb, CoreReselectedWithinFadeKeepsItsTail) {
  const double params[8] = {0.5, 0.0, 0.8, 0.3, 1.0, 1.0, 1.0, 1.0};
  auto switched = MakeReverb(48000.0, params);
  auto steady = MakeReverb(48000.0, params);
  const std::vector<double> in = Noise(4800, 1.0, 9);
  auto step = [&](double x, double& a, double& b) {
    double al = x, ar = x, bl = x, br = x;
    switched->Process(al, ar);
    steady->Process(bl, br);
    a = al;
    b = bl;
  };
  double a = 0, b = 0;
  for (int n = 0; n < 4800; ++n) step(in[n], a, b);
  for (int n = 0; n < 200; ++n) step(0.0, a, b);
  switched->SetParam(0, 1.0);  // to Room
  for (int n = 0; n < 1200; ++n) step(0.0, a, b);
  EXPECT_NEAR(switched->CurrentWeight(Reverb::kPlate), 0.5, 1e-12);
  switched->SetParam(0, 0.5);  // back to Plate within 50 ms
  for (int n = 1; n <= 3000; ++n) {
    step(0.0, a, b);
    const double w = switched->CurrentWeight(Reverb::kPlate);
    if (n <= 1200) {
      ASSERT_NEAR(w, 0.5 + n / 2400.0, 1e-12);
    }
    // The tone filter at 16 kHz smooths the weight change a little.
    if (n > 1300) {
      ASSERT_NEAR(a, b, 1e-9 + 1e-9 * std::fabs(b)) << n;
    }
  }
  EXPECT_EQ(switched->CurrentWeight(Reverb::kPlate), 1.0);
  EXPECT_NE(b, 0.0);
}

TEST(Reverb, WidthZeroGivesSameWetSignalOnBothSides) {
  for (int mode = 0; mode < 3; ++mode) {
    auto r = MakeReverb(48000.0, {kModeValue[mode], 0.1, 0.5, 0.5, 0.5, 0.5, 0.0, 1.0});
    EXPECT_EQ(r->Width(), 0.0);
    const std::vector<double> in = Noise(4800, 1.0, 13);
    for (int n = 0; n < 4800; ++n) {
      double l = in[n], rr = -0.3 * in[n];
      r->Process(l, rr);
      ASSERT_EQ(l, rr) << kModeName[mode] << " sample " << n;
    }
  }
}

TEST(Reverb, KnobMappingsGolden) {
  Reverb r;
  r.Prepare(48000.0);
  r.SetParam(5, 0.0);
  EXPECT_DOUBLE_EQ(r.ToneCoef(), OnePole(1000.0, 48000.0));
  r.SetParam(5, 1.0);
  EXPECT_DOUBLE_EQ(r.ToneCoef(), OnePole(16000.0, 48000.0));
  r.SetParam(5, 0.5);
  EXPECT_DOUBLE_EQ(r.ToneCoef(), OnePole(4000.0, 48000.0));
  r.SetParam(6, 0.75);
  EXPECT_EQ(r.Width(), 1.5);
  r.SetParam(7, 0.5);
  EXPECT_DOUBLE_EQ(r.DryGain(), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(r.WetGain(), std::sqrt(0.5));
  r.SetParam(7, 1.0);
  EXPECT_EQ(r.DryGain(), 0.0);
  EXPECT_EQ(r.WetGain(), 1.0);
  // Decay, damping and diffusion reach all three cores.
  r.SetParam(2, 0.5);
  const double seconds = 0.3 * std::pow(33.333333333333336, 0.5);
  EXPECT_DOUBLE_EQ(r.Hall().Decay(), seconds);
  EXPECT_DOUBLE_EQ(r.Plate().Decay(), seconds);
  EXPECT_DOUBLE_EQ(r.Room().Decay(), seconds / 2.0);
  r.SetParam(3, 1.0);
  EXPECT_DOUBLE_EQ(r.Plate().DampingCoef(), OnePole(200.0, 48000.0));
  EXPECT_DOUBLE_EQ(r.Hall().DampingCoef(1), OnePole(200.0 * std::exp2(3.0 / 24.0), 48000.0));
  EXPECT_DOUBLE_EQ(r.Room().DampingCoef(1), OnePole(200.0 * std::exp2(3.0 / 24.0), 48000.0));
  r.SetParam(4, 0.4);
  EXPECT_DOUBLE_EQ(r.Hall().Diffusion(), 0.4);
  EXPECT_DOUBLE_EQ(r.Plate().Diffusion(), 0.4);
  EXPECT_DOUBLE_EQ(r.Room().Diffusion(), 0.4);
  // Settings live in the cores and survive Prepare and Reset.
  r.Prepare(96000.0);
  r.Reset();
  EXPECT_DOUBLE_EQ(r.Hall().Decay(), seconds);
  EXPECT_DOUBLE_EQ(r.Room().Diffusion(), 0.4);
}

// Pre-delay, tone and damping keep their times and cutoffs when the sample
// rate changes; knobs never set keep their construction values.
TEST(Reverb, PrepareRederivesRateDependentKnobs) {
  Reverb r;
  r.Prepare(48000.0);
  r.SetParam(1, 1.0);
  r.SetParam(3, 1.0);
  r.SetParam(5, 0.0);
  r.Prepare(96000.0);
  EXPECT_EQ(r.PreDelaySamples(), 19200.0);
  EXPECT_DOUBLE_EQ(r.ToneCoef(), OnePole(1000.0, 96000.0));
  EXPECT_DOUBLE_EQ(r.Plate().DampingCoef(), OnePole(200.0, 96000.0));
  EXPECT_DOUBLE_EQ(r.Hall().DampingCoef(0), OnePole(200.0 * std::exp2(-0.25), 96000.0));
  EXPECT_DOUBLE_EQ(r.Room().DampingCoef(7), OnePole(200.0 * std::exp2(-1.0 / 24.0), 96000.0));

  Reverb fresh;
  fresh.Prepare(96000.0);
  EXPECT_EQ(fresh.ToneCoef(), 1.0);
  EXPECT_EQ(fresh.Plate().DampingCoef(), 0.5);
  EXPECT_EQ(fresh.Hall().DampingCoef(3), 0.0);
  EXPECT_EQ(fresh.PreDelaySamples(), 0.0);
}

TEST(Reverb, DecayKnobGivesCoreGainsGolden) {
  struct Case { double p2, hall, plate, room, tol; };
  const Case cases[] = {
      {1.0, 0.9243522442730137, 0.7783736618705275, 0.9598978081521335, 1e-12},  // 10 s
      {0.0, 0.3, 0.05, 0.25556419010641385, 1e-12},                             // 0.3 s, clamped
      {1.7, 0.9243522442730137, 0.7783736618705275, 0.9598978081521335, 1e-12},
      {-0.3, 0.3, 0.05, 0.25556419010641385, 1e-12},
  };
  for (const Case& c : cases) {
    Reverb r;
    r.Prepare(48000.0);
    r.SetParam(2, c.p2);
    EXPECT_NEAR(r.Hall().LoopGain(), c.hall, c.tol) << c.p2;
    EXPECT_NEAR(r.Plate().DecayGain(), c.plate, c.tol) << c.p2;
    EXPECT_NEAR(r.Room().LoopGain(), c.room, c.tol) << c.p2;
  }
}

// Every knob clamps: -0.3 behaves exactly as 0 and 1.7 exactly as 1.
TEST(Reverb, OutOfRangeParametersActAsEnds) {
  const double base[8] = {0.5, 0.05, 0.5, 0.5, 0.5, 0.5, 0.5, 0.7};
  const std::vector<double> in = Noise(3000, 1.0, 17);
  for (int index = 0; index < 8; ++index) {
    for (const auto& [outside, end] : {std::pair{-0.3, 0.0}, std::pair{1.7, 1.0}}) {
      auto a = MakeReverb(48000.0, base);
      auto b = MakeReverb(48000.0, base);
      a->SetParam(index, outside);
      b->SetParam(index, end);
      for (int n = 0; n < 3000; ++n) {
        double al = in[n], ar = in[2999 - n], bl = al, br = ar;
        a->Process(al, ar);
        b->Process(bl, br);
        ASSERT_EQ(Bits(al), Bits(bl)) << "P" << index << " = " << outside << " sample " << n;
        ASSERT_EQ(Bits(ar), Bits(br)) << "P" << index << " = " << outside << " sample " << n;
      }
    }
  }
  // Unknown indexes are ignored.
  Reverb r;
  r.Prepare(48000.0);
  r.SetParam(8, 1.0);
  r.SetParam(-1, 1.0);
  EXPECT_EQ(r.WetGain(), 0.0);
  EXPECT_EQ(r.SelectedAlgorithm(), Reverb::kPlate);
}

// After a loud burst the tail dies away: every output sample is finite and
// never subnormal, and with the shortest decay the output reaches exact zero.
TEST(Reverb, LongTailAfterLoudBurstStaysFiniteAndNeverSubnormal) {
  struct Case { int mode; double decay, damping; int seconds; bool endsInZero; };
  const Case cases[] = {
      {0, 1.0, 0.0, 30, false}, {1, 1.0, 0.0, 30, false}, {2, 1.0, 0.0, 30, false},
      {0, 0.0, 1.0, 60, true},  {1, 0.0, 1.0, 60, true},  {2, 0.0, 1.0, 60, true},
  };
  const std::vector<double> burst = Noise(4800, 1000.0, 23);
  for (const Case& c : cases) {
    auto r = MakeReverb(48000.0, {kModeValue[c.mode], 0.1, c.decay, c.damping, 1.0, 0.0, 1.0, 1.0});
    double firstSecond = 0.0, lastSecond = 0.0;
    const int total = c.seconds * 48000;
    for (int n = 0; n < total; ++n) {
      double l = n < 4800 ? burst[n] : 0.0, rr = n < 4800 ? burst[4799 - n] : 0.0;
      r->Process(l, rr);
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(rr)) << kModeName[c.mode] << " sample " << n;
      ASSERT_NE(std::fpclassify(l), FP_SUBNORMAL) << kModeName[c.mode] << " sample " << n;
      ASSERT_NE(std::fpclassify(rr), FP_SUBNORMAL) << kModeName[c.mode] << " sample " << n;
      if (n < 48000) firstSecond = std::max(firstSecond, std::fabs(l));
      if (n >= total - 48000) lastSecond = std::max(lastSecond, std::fabs(l));
    }
    EXPECT_GT(firstSecond, 1.0) << kModeName[c.mode];
    EXPECT_LT(lastSecond, firstSecond * 1e-6) << kModeName[c.mode];
    if (c.endsInZero) {
      EXPECT_EQ(lastSecond, 0.0) << kModeName[c.mode];
    }
  }
}

// ---- Hall and room cores ----

// At a rate whose longest pre-delay nearly fills the pre-delay ring, a read
// of the ring reaches the slots the next few samples write. Blocks must
// still give what one sample at a time gives, here where the input
// filter's tail passes the flush of tiny values just as new sound comes
// in behind it.
TEST(Reverb, BlocksMatchOneSampleAtATimeWithTheLongestPreDelayInAFullRing) {
  constexpr double kRate = 81900.0;  // 0.2 s is 16380 samples: a ring of 16384
  const double params[8] = {0.0, 1.0, 0.0, 0.5, 0.5, 0.5, 0.5, 1.0};
  std::vector<double> inL(40000, 0.0), inR(40000, 0.0);
  const std::vector<double> a = Noise(2000, 0.5, 3);
  const std::vector<double> b = Noise(20000, 0.5, 4);
  for (int i = 0; i < 2000; ++i) inL[static_cast<size_t>(i)] = inR[static_cast<size_t>(i)] = a[static_cast<size_t>(i)];
  // The first burst leaves the ring at 18380 and the input filter's tail
  // reaches the flush about a hundred samples later, while the second
  // burst is written into the slots those reads come from.
  for (int i = 18300; i < 38300; ++i) inL[static_cast<size_t>(i)] = b[static_cast<size_t>(i - 18300)];

  auto one = MakeReverb(kRate, params);
  std::vector<double> refL = inL, refR = inR;
  for (size_t i = 0; i < refL.size(); ++i) one->Process(refL[i], refR[i]);
  for (int block : {64, 512, 4096}) {
    auto r = MakeReverb(kRate, params);
    std::vector<double> outL = inL, outR = inR;
    for (size_t i = 0; i < outL.size(); i += static_cast<size_t>(block)) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), outL.size() - i));
      r->ProcessBlock(outL.data() + i, outR.data() + i, n);
    }
    for (size_t i = 0; i < outL.size(); ++i) {
      ASSERT_EQ(Bits(outL[i]), Bits(refL[i])) << "blocks of " << block << ", left sample " << i;
      ASSERT_EQ(Bits(outR[i]), Bits(refR[i])) << "blocks of " << block << ", right sample " << i;
    }
  }
}

TEST(ReverbHallCore, LengthsAt48And96kHz) {
  const int lines48[8] = {3120, 3744, 4416, 5136, 5808, 6432, 7152, 7920};
  const int diff48[4] = {226, 470, 840, 1507};
  const int diff96[4] = {451, 941, 1680, 3014};
  auto hall = std::make_unique<HallCore>();
  hall->Prepare(48000.0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hall->LineDelay(k), lines48[k]) << k;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hall->DiffuserDelay(i), diff48[i]) << i;
  hall->Prepare(96000.0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hall->LineDelay(k), 2 * lines48[k]) << k;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hall->DiffuserDelay(i), diff96[i]) << i;
  hall->Prepare(400000.0);  // 66000 samples is limited to the line
  EXPECT_EQ(hall->LineDelay(7), 32760);
  EXPECT_EQ(hall->DiffuserDelay(3), 8188);
  hall->Prepare(-5.0);
  EXPECT_EQ(hall->SampleRate(), 48000.0);
  EXPECT_EQ(hall->LineDelay(7), 7920);
}

TEST(ReverbRoomCore, LengthsAt48And96kHz) {
  const int lines48[8] = {912, 1056, 1200, 1344, 1488, 1632, 1776, 1968};
  const int diff48[3] = {34, 425, 1042};
  const int diff96[3] = {67, 850, 2083};
  const int tapsL48[6] = {240, 466, 682, 893, 1123, 1445};
  const int tapsR48[6] = {302, 552, 763, 1008, 1282, 1608};
  auto room = std::make_unique<RoomCore>();
  room->Prepare(48000.0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(room->LineDelay(k), lines48[k]) << k;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(room->DiffuserDelay(i), diff48[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(room->EarlyTapLeft(i), tapsL48[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(room->EarlyTapRight(i), tapsR48[i]) << i;
  EXPECT_DOUBLE_EQ(room->EarlyCoef(), OnePole(9000.0, 48000.0));
  room->Prepare(96000.0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(room->LineDelay(k), 2 * lines48[k]) << k;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(room->DiffuserDelay(i), diff96[i]) << i;
  EXPECT_EQ(room->EarlyTapRight(5), 3216);
  room->Prepare(400000.0);  // 16400 samples is limited to the line
  EXPECT_EQ(room->LineDelay(7), 8184);
  EXPECT_EQ(room->EarlyTapRight(5), 8188);
}

TEST(ReverbHallCore, DecayDampingAndDiffusionGolden) {
  auto hall = std::make_unique<HallCore>();
  // Construction values, then Prepare derives the gain from the stored 4 s.
  EXPECT_EQ(hall->LoopGain(), 0.7);
  EXPECT_EQ(hall->DiffuserCoef(0), 0.5);
  EXPECT_EQ(hall->DampingCoef(0), 0.0);
  EXPECT_EQ(hall->LowCutCoef(), 1.0);
  hall->Prepare(48000.0);
  EXPECT_NEAR(hall->LoopGain(), 0.8214738630840646, 1e-12);
  EXPECT_DOUBLE_EQ(hall->DiffuserCoef(0), 0.65);
  EXPECT_DOUBLE_EQ(hall->LowCutCoef(), OnePole(180.0, 48000.0));
  EXPECT_EQ(hall->DampingCoef(0), 0.0);  // only SetDamping computes it

  hall->SetDecay(10.0);
  EXPECT_NEAR(hall->LoopGain(), 0.924, 5e-4);
  hall->SetDecay(0.3);
  EXPECT_EQ(hall->LoopGain(), 0.3);
  hall->SetDecay(1000.0);
  EXPECT_EQ(hall->LoopGain(), 0.99);
  hall->SetDecay(-1.0);
  EXPECT_EQ(hall->Decay(), 1e-6);

  const int spread[8] = {-6, 3, 6, -3, -4, 1, 4, -1};
  hall->SetDamping(0.0);
  EXPECT_NEAR(16000.0 * std::exp2(-0.25), 13454.34, 0.01);
  for (int k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(hall->DampingCoef(k), OnePole(16000.0 * std::exp2(spread[k] / 24.0), 48000.0)) << k;
  hall->SetDamping(1.7);
  for (int k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(hall->DampingCoef(k), OnePole(200.0 * std::exp2(spread[k] / 24.0), 48000.0)) << k;

  hall->SetDiffusion(1.0);
  const double g[4] = {0.65, 0.6, 0.55, 0.5};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(hall->DiffuserCoef(i), g[i]);
  hall->SetDiffusion(-0.3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hall->DiffuserCoef(i), 0.0);
}

TEST(ReverbRoomCore, DecayDampingAndDiffusionGolden) {
  auto room = std::make_unique<RoomCore>();
  EXPECT_EQ(room->LoopGain(), 0.5);
  EXPECT_EQ(room->DiffuserCoef(0), 0.0);
  EXPECT_EQ(room->Decay(), 1.0);
  room->Prepare(48000.0);
  // The stored decay is already halved: Prepare does not halve it again.
  EXPECT_NEAR(room->LoopGain(), 0.814938808512456, 1e-12);
  EXPECT_DOUBLE_EQ(room->DiffuserCoef(2), 0.625);

  room->SetDecay(10.0);
  EXPECT_EQ(room->Decay(), 5.0);
  EXPECT_NEAR(room->LoopGain(), 0.960, 5e-4);
  room->SetDecay(0.3);
  EXPECT_DOUBLE_EQ(room->Decay(), 0.15);
  EXPECT_NEAR(room->LoopGain(), 0.255, 1e-3);
  room->SetDecay(0.01);
  EXPECT_EQ(room->LoopGain(), 0.05);
  room->SetDecay(1000.0);
  EXPECT_EQ(room->LoopGain(), 0.97);

  const int spread[8] = {-6, 3, 6, -3, -4, 1, 4, -1};
  room->SetDamping(0.0);
  for (int k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(room->DampingCoef(k), OnePole(8000.0 * std::exp2(spread[k] / 24.0), 48000.0)) << k;
  room->SetDamping(1.0);
  for (int k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(room->DampingCoef(k), OnePole(200.0 * std::exp2(spread[k] / 24.0), 48000.0)) << k;
  room->SetDamping(0.5);
  const double cutoff = 200.0 * std::pow(40.0, 1.0 - std::pow(0.5, 0.85));
  EXPECT_DOUBLE_EQ(room->DampingCoef(5), OnePole(cutoff * std::exp2(1.0 / 24.0), 48000.0));

  room->SetDiffusion(0.8);
  EXPECT_DOUBLE_EQ(room->DiffuserCoef(0), 0.4);
  EXPECT_DOUBLE_EQ(room->DiffuserCoef(1), 0.4);
  EXPECT_DOUBLE_EQ(room->DiffuserCoef(2), 0.5);
}

// With diffusion 0 the diffusers are plain delays and the room's first
// sound on its own left side is its earliest reflection tap, 240 samples at
// 48 kHz.
TEST(ReverbRoomCore, ZeroDiffusionMakesDiffusersPlainDelays) {
  auto room = std::make_unique<RoomCore>();
  room->Prepare(48000.0);
  room->SetDiffusion(0.0);
  room->SetDamping(0.0);
  const int firstTap = room->DiffuserDelay(0) + room->DiffuserDelay(1) + room->DiffuserDelay(2) + 240 - 1;
  for (int n = 0; n < firstTap + 2; ++n) {
    double l = 1.0, r = 1.0;
    room->ProcessTank(n == 0 ? 1.0 : 0.0, l, r);
    if (n < firstTap) {
      ASSERT_EQ(l, 0.0) << n;
    } else {
      EXPECT_NEAR(l, 0.65 * OnePole(9000.0, 48000.0) / std::sqrt(6.0), 1e-15) << n;
      break;
    }
  }
}

// The sides of every mode written out directly: the sum through two chains
// of y[t] = a^2 (x[t] + y[t - 2]) - x[t - 2]; the middle is the first chain a
// sample late at half the power, the side the second chain at half the power
// swung by three times a cosine of four cycles a second, held within -1..1;
// left is middle plus side, right middle minus side.
struct ReferenceSides {
  struct Section {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double Step(double c, double x) {
      const double y = FlushDenormal(c * (x + y2) - x2);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  Section middleChain[4], sideChain[4];
  double late = 0.0, swing = 0.0, increment;
  explicit ReferenceSides(double rate) : increment(kTwoPi * 4.0 / rate) {}
  void Process(double sum, double& left, double& right) {
    const double chainM[4] = {0.6923878, 0.9360654322959, 0.9882295226860, 0.9987488452737};
    const double chainS[4] = {0.4021921162426, 0.8561710882420, 0.9722909545651, 0.9952884791278};
    double m = sum, s = sum;
    for (int i = 0; i < 4; ++i) {
      m = middleChain[i].Step(chainM[i] * chainM[i], m);
      s = sideChain[i].Step(chainS[i] * chainS[i], s);
    }
    const double middle = std::sqrt(0.5) * late;
    const double side = std::sqrt(0.5) * std::clamp(3.0 * std::cos(swing), -1.0, 1.0) * s;
    left = middle + side;
    right = middle - side;
    late = m;
    swing = std::fmod(swing + increment, kTwoPi);
  }
};

// The hall written out directly from its definition (std::sin for every
// line's LFO, every read interpolated at its full distance, the plain
// Hadamard sums): the optimised core must follow it to rounding level for
// long runs, at 48 and 44.1 kHz, so delays, taps, gains, LFO rates and
// phases all stay as they are.
struct ReferenceHall {
  struct Line {
    std::vector<double> data;
    int w = 0;
    explicit Line(int n) : data(n, 0.0) {}
    int Mask() const { return static_cast<int>(data.size()) - 1; }
    double At(int d) const { return data[(w - d) & Mask()]; }
    double Interp(double d) const {
      double p = w - d;
      while (p < 0.0) p += static_cast<double>(data.size());
      const double fl = std::floor(p);
      const double f = p - fl;
      const int i = static_cast<int>(fl);
      return (1.0 - f) * data[i & Mask()] + f * data[(i + 1) & Mask()];
    }
    void Push(double x) {
      data[w] = x;
      w = (w + 1) & Mask();
    }
  };
  std::vector<Line> diff, lines;
  ReferenceSides sides;
  double diffG[4], damp[8] = {}, dampC[8], phase[8], inc[8], low = 0.0, lowC, gain, rate;
  int diffD[4], lineD[8];

  ReferenceHall(const HallCore& h, double sampleRate) : sides(sampleRate), rate(sampleRate) {
    const double lfo[8] = {0.41, 0.59, 0.71, 0.89, 1.03, 1.19, 1.31, 1.49};
    for (int i = 0; i < 4; ++i) {
      diff.emplace_back(8192);
      diffG[i] = h.DiffuserCoef(i);
      diffD[i] = h.DiffuserDelay(i);
    }
    for (int k = 0; k < 8; ++k) {
      lines.emplace_back(32768);
      lineD[k] = h.LineDelay(k);
      dampC[k] = h.DampingCoef(k);
      phase[k] = k * std::numbers::pi / 4.0;
      inc[k] = kTwoPi * lfo[k] / rate;
    }
    lowC = h.LowCutCoef();
    gain = h.LoopGain();
  }
  void Process(double in, double& left, double& right) {
    double x = in;
    for (int i = 0; i < 4; ++i) {
      const double d = diff[i].At(diffD[i]);
      const double v = FlushDenormal(x - diffG[i] * d);
      diff[i].Push(v);
      x = diffG[i] * v + d;
    }
    double s[8];
    for (int k = 0; k < 8; ++k) {
      phase[k] += inc[k];
      if (phase[k] > kTwoPi) phase[k] -= kTwoPi;
      const double r = lines[k].Interp(lineD[k] + 3.0 * std::sin(phase[k]));
      damp[k] = FlushDenormal(damp[k] + (r - damp[k]) * dampC[k]);
      s[k] = damp[k];
    }
    for (int k = 0; k < 8; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 8; ++j) sum += (std::popcount(static_cast<unsigned>(k & j)) & 1) ? -s[j] : s[j];
      lines[k].Push(sum / std::sqrt(8.0) * gain + x);
    }
    // Every line's three taps, at whole samples, into one sum.
    double sum = 0.0;
    for (double z : {0.6, 0.85, 1.0}) {
      for (int k = 0; k < 8; ++k) sum += lines[k].At(static_cast<int>(std::floor(lineD[k] * z + 0.5)));
    }
    sum /= std::sqrt(24.0);
    low = FlushDenormal(low + (sum - low) * lowC);
    sum -= 0.108749 * low;
    sides.Process(sum, left, right);
  }
};

TEST(ReverbHallCore, FollowsTheDirectFormulationToRoundingLevel) {
  for (double rate : {48000.0, 44100.0}) {
    auto hall = std::make_unique<HallCore>();
    hall->Prepare(rate);
    hall->SetDecay(8.0);
    hall->SetDamping(0.3);
    hall->SetDiffusion(0.8);
    auto ref = std::make_unique<ReferenceHall>(*hall, rate);
    const std::vector<double> in = Noise(4000, 1.0, 31);
    double peak = 0.0, worst = 0.0;
    for (int n = 0; n < 3 * static_cast<int>(rate); ++n) {  // three seconds: many LFO resyncs and wraps
      const double x = n < 4000 ? in[n] : 0.0;
      double l, r, rl, rr;
      hall->Process(x, l, r);
      ref->Process(x, rl, rr);
      peak = std::max(peak, std::fabs(rl));
      worst = std::max({worst, std::fabs(l - rl), std::fabs(r - rr)});
      ASSERT_NEAR(l, rl, 1e-10) << rate << " sample " << n;
      ASSERT_NEAR(r, rr, 1e-10) << rate << " sample " << n;
    }
    EXPECT_GT(peak, 0.1) << rate;  // the comparison ran on a real tail
  }
}

// The fingerprint of a prepared reverb's output: noise for a quarter of
// `total` samples, then silence for the tail, in blocks of uneven sizes (a
// single sample, odd lengths, more than a stretch).
uint64_t BlockRenderHash(double rate, const double (&params)[8], int total) {
  constexpr int kSizes[] = {512, 37, 300, 1, 64, 1024};
  auto reverb = MakeReverb(rate, params);
  const std::vector<double> inL = Noise(total / 4, 0.9, 21), inR = Noise(total / 4, 0.9, 22);
  uint64_t hash = test::kHashStart;
  std::vector<double> l(1024), r(1024);
  for (int at = 0, turn = 0; at < total; ++turn) {
    const int n = std::min(kSizes[turn % 6], total - at);
    for (int i = 0; i < n; ++i) {
      const auto s = static_cast<std::size_t>(at + i);
      l[static_cast<std::size_t>(i)] = s < inL.size() ? inL[s] : 0.0;
      r[static_cast<std::size_t>(i)] = s < inR.size() ? inR[s] : 0.0;
    }
    reverb->ProcessBlock(l.data(), r.data(), n);
    for (int i = 0; i < n; ++i) {
      test::HashSample(hash, l[static_cast<std::size_t>(i)]);
      test::HashSample(hash, r[static_cast<std::size_t>(i)]);
    }
    at += n;
  }
  return hash;
}

struct RecordedRender {
  double rate;
  double params[8];
  uint64_t hash;
};

// The Hall's exact bits through the whole effect, recorded: a rework for
// speed must leave every sample as it was (the formulation above only
// bounds the difference). A second at three rates and two settings of the
// knobs.
TEST(ReverbHallCore, BlockRenderKeepsItsRecordedBits) {
  const RecordedRender cases[] = {
      {48000.0, {0.0, 0.2, 0.6, 0.4, 0.9, 0.7, 0.8, 0.6}, 0xc103985713283625ull},
      {44100.0, {0.0, 0.0, 0.9, 0.1, 1.0, 1.0, 1.0, 1.0}, 0x6219d68fec24532aull},
      {96000.0, {0.0, 0.5, 0.3, 0.8, 0.5, 0.3, 0.4, 0.8}, 0x1dd022419c1d918aull},
  };
  for (const RecordedRender& k : cases) {
    const uint64_t hash = BlockRenderHash(k.rate, k.params, static_cast<int>(k.rate));
    EXPECT_EQ(hash, k.hash) << std::hex << "rate " << k.rate << ": 0x" << hash;
  }
}

// The same for the Plate and the Room, whose lines circle over what the
// rate needs rather than their whole capacity: every sample as it was when
// they circled over all of it. Longer than the Plate's 65536-sample
// capacity, so the renders pass where its lines used to wrap, from the
// lowest rate to the highest, the modulated reads at their widest.
TEST(ReverbPlateAndRoom, BlockRenderKeepsItsRecordedBits) {
  const RecordedRender cases[] = {
      {48000.0, {0.5, 0.2, 0.6, 0.4, 0.9, 0.7, 0.8, 0.6}, 0x8aeb7b61131aa775ull},
      {44100.0, {0.5, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0}, 0x8dc76c34f6f696b6ull},
      {8000.0, {0.5, 1.0, 1.0, 1.0, 0.3, 0.5, 0.5, 1.0}, 0xaf5216259f670fd7ull},
      {192000.0, {0.5, 0.5, 0.8, 0.8, 0.5, 0.3, 0.4, 0.8}, 0xa18642fb185420c5ull},
      {48000.0, {1.0, 0.2, 0.6, 0.4, 0.9, 0.7, 0.8, 0.6}, 0xfff994e397f2d5e7ull},
      {22050.0, {1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0}, 0xbd789006608ece0dull},
      {192000.0, {1.0, 0.5, 0.8, 0.8, 0.5, 0.3, 0.4, 0.8}, 0xd3b96101aa747748ull},
  };
  for (const RecordedRender& k : cases) {
    const uint64_t hash = BlockRenderHash(k.rate, k.params, std::max(static_cast<int>(1.5 * k.rate), 140000));
    EXPECT_EQ(hash, k.hash) << std::hex << "mode " << k.params[0] << " rate " << k.rate << ": 0x" << hash;
  }
}

// The network's LFOs run as rotating vectors; they must stay on sin(phase)
// at the phase the network reports, over many resyncs and wraps.
TEST(ReverbFeedbackNetwork, LfoStaysOnTheSineOfItsPhase) {
  auto net = std::make_unique<rvb::FeedbackNetwork8<8192>>();
  const double rates[8] = {0.71, 0.83, 0.97, 1.13, 1.27, 1.41, 1.55, 20.0};
  net->SetLfo(rates, 48000.0);
  net->Clear();
  for (int k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(net->Phase(k), k * std::numbers::pi / 4.0);
    EXPECT_EQ(net->LfoValue(k), std::sin(net->Phase(k)));
  }
  double expected[8];
  for (int k = 0; k < 8; ++k) expected[k] = net->Phase(k);
  for (int n = 0; n < 200000; ++n) {
    net->Step(0.0, 0.5, 5.0);
    for (int k = 0; k < 8; ++k) {
      expected[k] += kTwoPi * rates[k] / 48000.0;
      if (expected[k] > kTwoPi) expected[k] -= kTwoPi;
      ASSERT_EQ(net->Phase(k), expected[k]) << k << " " << n;
      ASSERT_NEAR(net->LfoValue(k), std::sin(net->Phase(k)), 1e-13) << k << " " << n;
    }
  }
}

// ---- Plate core ----

TEST(ReverbPlateCore, LengthsAtReferenceRateEqualPublishedValues) {
  using E = PlateCore::Element;
  auto plate = std::make_unique<PlateCore>();
  struct Row { double rate; int diff[4]; int tank[8]; int tapsL[7]; int tapsR[7]; double excursion; };
  const Row rows[] = {
      {29761.0, {142, 107, 379, 277}, {672, 908, 4453, 4217, 1800, 2656, 3720, 3163},
       {266, 2974, 1913, 1996, 1990, 187, 1066}, {353, 3627, 1228, 2673, 2111, 335, 121}, 8.0},
      {48000.0, {229, 173, 611, 447}, {1084, 1464, 7182, 6801, 2903, 4284, 6000, 5101},
       {429, 4797, 3085, 3219, 3210, 302, 1719}, {569, 5850, 1981, 4311, 3405, 540, 195}, 12.902792244884244},
      {96000.0, {458, 345, 1223, 894}, {2168, 2929, 14364, 13603, 5806, 8567, 12000, 10203},
       {858, 9593, 6171, 6438, 6419, 603, 3439}, {1139, 11700, 3961, 8622, 6809, 1081, 390}, 25.80558448976849},
  };
  const E order[8] = {E::ModAllpassL, E::ModAllpassR, E::Delay1L, E::Delay1R,
                      E::AllpassL,    E::AllpassR,    E::Delay2L, E::Delay2R};
  for (const Row& row : rows) {
    plate->Prepare(row.rate);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plate->DiffuserDelay(i), row.diff[i]) << row.rate;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plate->Length(order[i]), row.tank[i]) << row.rate << " " << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(plate->LeftTap(i), row.tapsL[i]) << row.rate << " " << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(plate->RightTap(i), row.tapsR[i]) << row.rate << " " << i;
    EXPECT_NEAR(plate->Excursion(), row.excursion, 1e-12);
    EXPECT_DOUBLE_EQ(plate->LfoIncrement(), kTwoPi * 0.7 / row.rate);
  }
  plate->Prepare(2.0e6);  // lengths are limited to their lines
  EXPECT_EQ(plate->DiffuserDelay(2), 4092);
  EXPECT_EQ(plate->Length(E::Delay1L), 65532);
}

TEST(ReverbPlateCore, CoefficientsAndDecayGainGolden) {
  using E = PlateCore::Element;
  auto plate = std::make_unique<PlateCore>();
  EXPECT_EQ(plate->DiffuserCoef(0), 0.7);
  EXPECT_EQ(plate->AllpassCoef(E::ModAllpassL), -0.7);
  EXPECT_EQ(plate->AllpassCoef(E::AllpassR), 0.7);
  EXPECT_EQ(plate->DampingCoef(), 0.5);
  EXPECT_EQ(plate->DecayGain(), 0.5);
  plate->Prepare(48000.0);
  EXPECT_EQ(plate->AllpassCoef(E::AllpassL), 0.5);
  EXPECT_EQ(plate->AllpassCoef(E::AllpassR), 0.5);
  EXPECT_EQ(plate->AllpassCoef(E::ModAllpassR), -0.7);
  EXPECT_EQ(plate->DampingCoef(), 0.5);  // only SetDamping computes it
  EXPECT_NEAR(plate->DecayGain(), 0.4338042212613581, 1e-12);  // stored 3 s
  EXPECT_DOUBLE_EQ(plate->DiffuserCoef(0), 0.75);
  EXPECT_DOUBLE_EQ(plate->DiffuserCoef(3), 0.625);

  plate->SetDecay(10.0);
  EXPECT_NEAR(plate->DecayGain(), 0.778, 5e-4);
  plate->SetDecay(0.3);
  EXPECT_EQ(plate->DecayGain(), 0.05);
  plate->SetDecay(1000.0);
  EXPECT_EQ(plate->DecayGain(), 0.95);

  plate->SetDamping(0.0);
  EXPECT_DOUBLE_EQ(plate->DampingCoef(), OnePole(16000.0, 48000.0));
  plate->SetDamping(1.0);
  EXPECT_DOUBLE_EQ(plate->DampingCoef(), OnePole(200.0, 48000.0));

  plate->SetDiffusion(0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plate->DiffuserCoef(i), 0.0);
  plate->SetDiffusion(0.4);
  EXPECT_DOUBLE_EQ(plate->DiffuserCoef(1), 0.3);
  EXPECT_DOUBLE_EQ(plate->DiffuserCoef(2), 0.25);
}

// With diffusion 0 the input reaches the left-delay-1 tap of the tank's right
// side through the plain diffuser delays and the tank's modulated all-pass (whose
// direct path is -g = 0.7); nothing comes out before that.
TEST(ReverbPlateCore, ZeroDiffusionFirstOutputAtPublishedTap) {
  auto plate = std::make_unique<PlateCore>();
  plate->Prepare(29761.0);
  plate->SetDiffusion(0.0);
  const int diffusers = 142 + 107 + 379 + 277;
  const int first = diffusers + 353 - 1;  // right output reads ld1 at 353
  for (int n = 0; n <= first; ++n) {
    double l = 0.0, r = 0.0;
    plate->ProcessTank(n == 0 ? 1.0 : 0.0, l, r);
    if (n < first) {
      ASSERT_EQ(r, 0.0) << n;
    } else {
      EXPECT_NEAR(r, -0.6 * 0.7, 1e-15);
    }
  }
}

// ---- Room and plate written out directly ----

// A circular line for the direct formulations below: plain modulo indexing
// and floor, no masks or pre-split taps.
struct RefLine {
  std::vector<double> data;
  int w = 0;
  explicit RefLine(int n) : data(n, 0.0) {}
  int Size() const { return static_cast<int>(data.size()); }
  double At(int d) const { return data[((w - d) % Size() + Size()) % Size()]; }
  double Interp(double d) const {
    double p = w - d;
    while (p < 0.0) p += Size();
    const int i = static_cast<int>(std::floor(p));
    const double f = p - i;
    return (1.0 - f) * data[i % Size()] + f * data[(i + 1) % Size()];
  }
  void Push(double x) {
    data[w] = x;
    w = (w + 1) % Size();
  }
};

struct RefAllpass {
  RefLine line;
  int delay;
  double g;
  RefAllpass(int n, int d, double coef) : line(n), delay(d), g(coef) {}
  double Process(double x) {
    const double d = line.At(delay);
    const double v = FlushDenormal(x - g * d);
    line.Push(v);
    return g * v + d;
  }
};

int RefLength(double samples, int limit) {
  const double n = std::floor(samples + 0.5);
  return n < 1.0 ? 1 : (n > limit ? limit : static_cast<int>(n));
}

// The room from its definition, with std::sin for every line's LFO and the
// Hadamard sums written as signs of popcount(k & j); lengths, gains and
// coefficients all derived here from the settings, not read from the core.
struct ReferenceRoom {
  std::vector<RefAllpass> diff;
  RefLine early{8192};
  std::vector<RefLine> lines;
  int tapL[6], tapR[6], lineD[8];
  double erL = 0.0, erR = 0.0, erC, damp[8] = {}, dampC[8], phase[8], inc[8], gain;

  ReferenceRoom(double rate, double decay, double damping, double diffusion) {
    const double diffMs[3] = {0.7, 8.85, 21.7}, diffScale[3] = {0.5, 0.5, 0.625};
    const double leftMs[6] = {5.0, 9.7, 14.2, 18.6, 23.4, 30.1}, rightMs[6] = {6.3, 11.5, 15.9, 21.0, 26.7, 33.5};
    const double lineMs[8] = {19, 22, 25, 28, 31, 34, 37, 41};
    const double lfo[8] = {0.71, 0.83, 0.97, 1.13, 1.27, 1.41, 1.55, 0.89};
    const int spread[8] = {-6, 3, 6, -3, -4, 1, 4, -1};
    for (int i = 0; i < 3; ++i) diff.emplace_back(8192, RefLength(rate * diffMs[i] / 1000.0, 8188), diffScale[i] * diffusion);
    for (int i = 0; i < 6; ++i) {
      tapL[i] = RefLength(rate * leftMs[i] / 1000.0, 8188);
      tapR[i] = RefLength(rate * rightMs[i] / 1000.0, 8188);
    }
    erC = OnePole(9000.0, rate);
    const double cutoff = 200.0 * std::pow(40.0, 1.0 - std::pow(damping, 0.85));
    for (int k = 0; k < 8; ++k) {
      lines.emplace_back(8192);
      lineD[k] = RefLength(rate * lineMs[k] / 1000.0, 8184);
      dampC[k] = OnePole(cutoff * std::exp2(spread[k] / 24.0), rate);
      phase[k] = k * std::numbers::pi / 4.0;
      inc[k] = kTwoPi * lfo[k] / rate;
    }
    gain = std::clamp(std::pow(10.0, -0.088875 / (decay / 2.0)), 0.05, 0.97);
  }
  void Process(double in, double& left, double& right) {
    double x = in;
    for (RefAllpass& d : diff) x = d.Process(x);
    early.Push(x);
    double eL = 0.0, eR = 0.0;
    for (int i = 0; i < 6; ++i) {
      eL += early.At(tapL[i]);
      eR += early.At(tapR[i]);
    }
    erL = FlushDenormal(erL + (eL / std::sqrt(6.0) - erL) * erC);
    erR = FlushDenormal(erR + (eR / std::sqrt(6.0) - erR) * erC);
    for (int k = 0; k < 8; ++k) {
      phase[k] += inc[k];
      if (phase[k] > kTwoPi) phase[k] -= kTwoPi;
      const double r = lines[k].Interp(lineD[k] + 5.0 * std::sin(phase[k]));
      damp[k] = FlushDenormal(damp[k] + (r - damp[k]) * dampC[k]);
    }
    for (int k = 0; k < 8; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 8; ++j) sum += (std::popcount(static_cast<unsigned>(k & j)) & 1) ? -damp[j] : damp[j];
      lines[k].Push(sum / std::sqrt(8.0) * gain + x);
    }
    left = (damp[0] + damp[2] + damp[4] + damp[6]) * 0.5 * 0.35 + erL * 0.65;
    right = (damp[1] + damp[3] + damp[5] + damp[7]) * 0.5 * 0.35 + erR * 0.65;
  }
};

// The plate from its definition: two std::sin calls per sample for the LFO,
// every tank element a plain line, lengths scaled from the published values.
struct ReferencePlate {
  double k, excursion, phase = 0.0, inc, decayGain, dampC;
  std::vector<RefAllpass> diff;
  RefLine modL{65536}, modR{65536}, d1L{65536}, d1R{65536}, d2L{65536}, d2R{65536};
  RefAllpass apL, apR;
  int baseL, baseR, len1L, len1R, len2L, len2R, tapsL[7], tapsR[7];
  double dampL = 0.0, dampR = 0.0, endL = 0.0, endR = 0.0;

  int Scaled(double n, int limit) const { return RefLength(k * n, limit); }
  ReferencePlate(double rate, double decay, double damping, double diffusion)
      : k(rate / 29761.0),
        excursion(8.0 * k),
        inc(kTwoPi * 0.7 / rate),
        decayGain(std::clamp(std::pow(10.0, -1.0881186788078356 / decay), 0.05, 0.95)),
        dampC(OnePole(200.0 * std::pow(80.0, 1.0 - damping), rate)),
        apL(65536, Scaled(1800, 65532), 0.5),
        apR(65536, Scaled(2656, 65532), 0.5) {
    const double diffLen[4] = {142, 107, 379, 277}, diffScale[4] = {0.75, 0.75, 0.625, 0.625};
    for (int i = 0; i < 4; ++i) diff.emplace_back(4096, Scaled(diffLen[i], 4092), diffScale[i] * diffusion);
    baseL = Scaled(672, 65532);
    baseR = Scaled(908, 65532);
    len1L = Scaled(4453, 65532);
    len1R = Scaled(4217, 65532);
    len2L = Scaled(3720, 65532);
    len2R = Scaled(3163, 65532);
    const double l[7] = {266, 2974, 1913, 1996, 1990, 187, 1066}, r[7] = {353, 3627, 1228, 2673, 2111, 335, 121};
    for (int i = 0; i < 7; ++i) {
      tapsL[i] = Scaled(l[i], 65532);
      tapsR[i] = Scaled(r[i], 65532);
    }
  }
  double ModAllpass(RefLine& line, int base, double x, double m) {
    const double d = line.Interp(std::max(1.0, base + excursion * m));
    const double v = FlushDenormal(x + 0.7 * d);
    line.Push(v);
    return -0.7 * v + d;
  }
  double Branch(RefLine& mod, int base, double x, double m, RefLine& d1, int len1, double& damp, RefAllpass& ap,
                RefLine& d2, int len2) {
    const double a = ModAllpass(mod, base, x, m);
    const double r1 = d1.At(len1);
    d1.Push(a);
    damp = FlushDenormal(damp + (r1 - damp) * dampC);
    const double y = ap.Process(decayGain * damp);
    const double r2 = d2.At(len2);
    d2.Push(y);
    return r2;
  }
  void Process(double in, double& left, double& right) {
    double m = in;
    for (RefAllpass& d : diff) m = d.Process(m);
    const double sL = std::sin(phase), sR = std::sin(phase + std::numbers::pi);
    phase += inc;
    if (phase >= kTwoPi) phase -= kTwoPi;
    const double newL = Branch(modL, baseL, m + decayGain * endR, sL, d1L, len1L, dampL, apL, d2L, len2L);
    const double newR = Branch(modR, baseR, m + decayGain * endL, sR, d1R, len1R, dampR, apR, d2R, len2R);
    endL = newL;
    endR = newR;
    const RefLine &lap = apL.line, &rap = apR.line;
    left = 0.6 * (d1R.At(tapsL[0]) + d1R.At(tapsL[1]) - rap.At(tapsL[2]) + d2R.At(tapsL[3]) - d1L.At(tapsL[4]) -
                  lap.At(tapsL[5]) - d2L.At(tapsL[6]));
    right = 0.6 * (d1L.At(tapsR[0]) + d1L.At(tapsR[1]) - lap.At(tapsR[2]) + d2L.At(tapsR[3]) - d1R.At(tapsR[4]) -
                   rap.At(tapsR[5]) - d2R.At(tapsR[6]));
  }
};

// A direct formulation of a tank with the sides taken from the sum of its own.
template <typename Tank>
struct WithSides {
  Tank tank;
  ReferenceSides sides;
  WithSides(double rate, double decay, double damping, double diffusion)
      : tank(rate, decay, damping, diffusion), sides(rate) {}
  void Process(double in, double& left, double& right) {
    double l, r;
    tank.Process(in, l, r);
    sides.Process((l + r) * std::sqrt(0.5), left, right);
  }
};

// Both cores must follow their direct formulations to rounding level over
// long tails (many LFO resyncs and wraps), at three rates and several
// settings, so every length, tap, gain, LFO rate and phase stays as defined.
template <typename Core, typename Reference>
void ExpectCoreFollowsReference(const char* name) {
  struct Setting { double decay, damping, diffusion; };
  const Setting settings[] = {{7.0, 0.3, 0.8}, {1.2, 0.9, 0.2}, {10.0, 0.0, 1.0}};
  for (double rate : {48000.0, 44100.0, 96000.0}) {
    for (const Setting& s : settings) {
      auto core = std::make_unique<Core>();
      core->Prepare(rate);
      core->SetDecay(s.decay);
      core->SetDamping(s.damping);
      core->SetDiffusion(s.diffusion);
      auto ref = std::make_unique<Reference>(rate, s.decay, s.damping, s.diffusion);
      const std::vector<double> in = Noise(3000, 1.0, 41);
      double peak = 0.0;
      for (int n = 0; n < 2 * static_cast<int>(rate); ++n) {
        const double x = n < 3000 ? in[n] : 0.0;
        double l, r, rl, rr;
        core->Process(x, l, r);
        ref->Process(x, rl, rr);
        peak = std::max(peak, std::fabs(rl));
        ASSERT_NEAR(l, rl, 1e-10) << name << " " << rate << " decay " << s.decay << " sample " << n;
        ASSERT_NEAR(r, rr, 1e-10) << name << " " << rate << " decay " << s.decay << " sample " << n;
      }
      EXPECT_GT(peak, 0.05) << name << " " << rate;  // the comparison ran on a real tail
    }
  }
}

TEST(ReverbRoomCore, FollowsTheDirectFormulationToRoundingLevel) {
  ExpectCoreFollowsReference<RoomCore, WithSides<ReferenceRoom>>("Room");
}

TEST(ReverbPlateCore, FollowsTheDirectFormulationToRoundingLevel) {
  ExpectCoreFollowsReference<PlateCore, WithSides<ReferencePlate>>("Plate");
}

}  // namespace
}  // namespace qrvn::dsp

namespace qrvn::dsp {
namespace {

// length samples of a held sine (peak 0.5) at MIDI note `note` through the
// reverb from a reset, in blocks of 512: the left and right outputs.
std::pair<std::vector<double>, std::vector<double>> HeldSineThrough(Reverb& r, int note, int length) {
  r.Reset();
  const double hz = 440.0 * std::exp2((note - 69) / 12.0);
  std::vector<double> left(length), right(length);
  for (int n = 0; n < length; ++n) left[n] = right[n] = 0.5 * std::sin(kTwoPi * hz * n / 48000.0);
  for (int at = 0; at < length; at += 512) r.ProcessBlock(left.data() + at, right.data() + at, std::min(512, length - at));
  return {std::move(left), std::move(right)};
}

// Left minus right in dB and the mono sum ((left + right) / 2) against the
// louder side in dB, of a held sine at MIDI note `note` through the reverb,
// in every 250 ms window (hop 125 ms) from 1.5 s on, once the
// tail has built up: the widest lean and the lowest mono sum.
struct ShortWindowBalance {
  double widestDb = 0.0;
  double lowestMonoDb = 0.0;
};
ShortWindowBalance HeldSineShortWindows(Reverb& r, int note) {
  constexpr int kLength = 3 * 48000, kFrom = 72000, kWindow = 12000, kHop = 6000;
  const auto [left, right] = HeldSineThrough(r, note, kLength);
  ShortWindowBalance out;
  for (int a = kFrom; a + kWindow <= kLength; a += kHop) {
    double sl = 0.0, sr = 0.0, sm = 0.0;
    for (int n = a; n < a + kWindow; ++n) {
      sl += left[n] * left[n];
      sr += right[n] * right[n];
      sm += 0.25 * (left[n] + right[n]) * (left[n] + right[n]);
    }
    out.widestDb = std::max(out.widestDb, std::fabs(10.0 * std::log10(sl / sr)));
    out.lowestMonoDb = std::min(out.lowestMonoDb, 10.0 * std::log10(sm / std::max(sl, sr)));
  }
  return out;
}

}  // namespace

// Each mode's own sound of a held note sits in the middle at every moment,
// not only on average: within 1 dB between the channels in every quarter
// second at every semitone from C2 to C6. Its two sides never cancel in the
// mono sum: at width 1 the sum stays near the equal-power -3 dB below the
// louder side; the wider factory width takes the sum lower by its own
// amount, the same at every pitch. The plate's tank modulates a held note's
// level within a quarter second, so the side's swing meets the note a little
// louder or softer: a wider margin there.
TEST(Reverb, HeldNotesStayCentredAtEveryMomentInEveryMode) {
  struct Case {
    const char* what;
    double params[8];
    double monoDb;  // the mono sum against the louder side for uncorrelated sides
    double slackDb;
  };
  const Case cases[] = {
      {"Hall, wet only, width 1", {0.0, 0.0, 0.5, 0.5, 1.0, 1.0, 0.5, 1.0}, -3.0, 0.5},
      // mid and side at equal power, the side scaled by 1.6: 1 / (1 + 1.6^2)
      {"Hall, wet only, the factory width", {0.0, 0.1, 0.55, 0.4, 0.7, 0.5, 0.8, 1.0}, -5.5, 0.5},
      {"Plate, wet only, width 1", {0.5, 0.0, 0.5, 0.5, 1.0, 1.0, 0.5, 1.0}, -3.0, 1.0},
      // the side scaled by 1.4: 1 / (1 + 1.4^2)
      {"Plate, wet only, the factory width", {0.5, 0.05, 0.45, 0.3, 0.8, 0.6, 0.7, 1.0}, -4.7, 1.0},
      {"Room, wet only, width 1", {1.0, 0.0, 0.5, 0.5, 1.0, 1.0, 0.5, 1.0}, -3.0, 0.5},
      // the side scaled by 1.2: 1 / (1 + 1.2^2)
      {"Room, wet only, the factory width", {1.0, 0.0, 0.3, 0.5, 0.6, 0.5, 0.6, 1.0}, -3.9, 0.5},
  };
  for (const Case& c : cases) {
    double widest = 0.0, lowest = 0.0;
    auto r = MakeReverb(48000.0, c.params);
    for (int note = 36; note <= 84; note += qrvn::testing::kSanitizerBuild ? 4 : 1) {
      const ShortWindowBalance b = HeldSineShortWindows(*r, note);
      EXPECT_LT(b.widestDb, 1.0) << c.what << ", note " << note;
      EXPECT_GT(b.lowestMonoDb, c.monoDb - c.slackDb) << c.what << ", note " << note;
      widest = std::max(widest, b.widestDb);
      lowest = std::min(lowest, b.lowestMonoDb);
    }
    std::printf("%s: largest channel difference over 250 ms %.2f dB, lowest mono sum %.2f dB\n", c.what, widest,
                lowest);
  }
}

// Left minus right in dB of a held sine at MIDI note `note` through the
// reverb, once the tail has built up (from 1.5 s on): over the four
// seconds that follow, and the widest of every 250 ms window (hop 125 ms) in
// them.
struct HeldNoteLean {
  double overallDb = 0.0;
  double widestShortDb = 0.0;
};
HeldNoteLean HeldSineLean(Reverb& r, int note) {
  constexpr int kFrom = 72000, kLength = kFrom + 4 * 48000, kWindow = 12000, kHop = 6000;
  const auto [left, right] = HeldSineThrough(r, note, kLength);
  // Running sums of each side's power from kFrom on.
  std::vector<double> sumL(kLength - kFrom + 1, 0.0), sumR(kLength - kFrom + 1, 0.0);
  for (int n = kFrom; n < kLength; ++n) {
    sumL[n - kFrom + 1] = sumL[n - kFrom] + left[n] * left[n];
    sumR[n - kFrom + 1] = sumR[n - kFrom] + right[n] * right[n];
  }
  HeldNoteLean out;
  out.overallDb = 10.0 * std::log10(sumL.back() / sumR.back());
  for (int a = 0; a + kWindow <= kLength - kFrom; a += kHop) {
    const double db = 10.0 * std::log10((sumL[a + kWindow] - sumL[a]) / (sumR[a + kWindow] - sumR[a]));
    out.widestShortDb = std::max(out.widestShortDb, std::fabs(db));
  }
  return out;
}

// Every mode as the editor starts it and as the factory voices use it: a
// held note mixed with its dry sound stays centred over four seconds (within
// 3 dB) and does not wander from side to side (within 6 dB in every quarter
// second), at every semitone from C2 to C6.
TEST(Reverb, HeldNotesStayCentredAndStillInEveryMode) {
  struct Case {
    const char* what;
    double params[8];
  };
  const Case cases[] = {
      {"Hall, the editor's defaults", {0.0, 0.175, 0.6266, 0.35, 0.5, 0.5, 0.5, 0.15}},
      {"Hall, the factory voices' hall", {0.0, 0.1, 0.55, 0.4, 0.7, 0.5, 0.8, 0.25}},
      {"Hall, their big hall", {0.0, 0.2, 0.8, 0.35, 0.8, 0.5, 1.0, 0.35}},
      {"Hall, wet only, width 1", {0.0, 0.0, 0.5, 0.5, 1.0, 1.0, 0.5, 1.0}},
      {"Plate, the editor's defaults", {0.5, 0.175, 0.6266, 0.35, 0.5, 0.5, 0.5, 0.15}},
      {"Plate, the factory voices' plate", {0.5, 0.05, 0.45, 0.3, 0.8, 0.6, 0.7, 0.22}},
      {"Room, the editor's defaults", {1.0, 0.175, 0.6266, 0.35, 0.5, 0.5, 0.5, 0.15}},
      {"Room, the factory voices' room", {1.0, 0.0, 0.3, 0.5, 0.6, 0.5, 0.6, 0.18}},
  };
  for (const Case& c : cases) {
    double widest = 0.0, widestShort = 0.0;
    auto r = MakeReverb(48000.0, c.params);
    // Every semitone, or under a sanitizer every fourth one (the same code
    // paths, a quarter of the rendering; the Release pass takes them all).
    for (int note = 36; note <= 84; note += qrvn::testing::kSanitizerBuild ? 4 : 1) {
      const HeldNoteLean lean = HeldSineLean(*r, note);
      EXPECT_LT(std::fabs(lean.overallDb), 3.0) << c.what << ", note " << note;
      EXPECT_LT(lean.widestShortDb, 6.0) << c.what << ", note " << note;
      widest = std::max(widest, std::fabs(lean.overallDb));
      widestShort = std::max(widestShort, lean.widestShortDb);
    }
    std::printf("%s: largest channel difference %.1f dB over 4 s, %.1f dB over 250 ms\n", c.what, widest,
                widestShort);
  }
}

// Noise through every mode comes out with uncorrelated sides: the tail is as
// wide as it was with sides taken from different parts of the tank.
TEST(Reverb, SidesOfNoiseAreUncorrelatedInEveryMode) {
  for (int mode = 0; mode < 3; ++mode) {
    auto r = MakeReverb(48000.0, {kModeValue[mode], 0.0, 0.5, 0.5, 1.0, 1.0, 0.5, 1.0});
    const std::vector<double> noise = Noise(4 * 48000, 0.5, 17);
    std::vector<double> left(noise), right(noise);
    for (size_t at = 0; at < left.size(); at += 512) {
      r->ProcessBlock(left.data() + at, right.data() + at, static_cast<int>(std::min<size_t>(512, left.size() - at)));
    }
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t n = 48000; n < left.size(); ++n) {
      lr += left[n] * right[n];
      ll += left[n] * left[n];
      rr += right[n] * right[n];
    }
    const double correlation = lr / std::sqrt(ll * rr);
    std::printf("%s: correlation of the sides on noise %.3f\n", kModeName[mode], correlation);
    EXPECT_LT(std::fabs(correlation), 0.1) << kModeName[mode];
    EXPECT_LT(std::fabs(10.0 * std::log10(ll / rr)), 0.5) << kModeName[mode];
  }
}

}  // namespace qrvn::dsp
