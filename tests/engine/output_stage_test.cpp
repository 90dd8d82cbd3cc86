#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <iterator>
#include <vector>

#include "engine/analog_out_filter.h"
#include "engine/chip_rate_resampler.h"
#include "engine/simd_path.h"
#include "in_order_analog_filter.h"

namespace qrvn {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(OutputStageFilter, ImpulseResponseAcrossBlockBoundaries) {
  // Reference values of the high-pass + low-pass cascade for a unit impulse.
  struct Golden { int32_t index; double value; };
  const Golden golden[] = {
      {0, 0.3285954973623407},     {1, 0.546922618548316},     {2, 0.14773098722068753},
      {3, -0.047024786045062536},  {4, 0.01193847590821312},   {5, -0.010280701434080719},
      {10, -0.004166712546870924}, {100, -0.0028365457811837455}, {1000, -5.499398596875027e-05},
  };
  std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
  left[0] = 1.0f;
  right[0] = -0.5f;
  AnalogOutFilter filter;
  // Uneven blocks: the state must carry across calls.
  const int32_t blocks[] = {1, 3, 17, 64, 915, 1000};
  int32_t at = 0;
  for (int32_t n : blocks) {
    filter.Process(left.data() + at, right.data() + at, n);
    at += n;
  }
  ASSERT_EQ(at, 2000);
  for (const Golden& g : golden) {
    EXPECT_NEAR(left[g.index], g.value, 1e-7 + 1e-6 * std::fabs(g.value)) << g.index;
    EXPECT_NEAR(right[g.index], -0.5 * g.value, 1e-7 + 1e-6 * std::fabs(g.value)) << g.index;
  }
}

TEST(OutputStageFilter, DcSettlesToZeroAndResetClearsState) {
  AnalogOutFilter filter;
  std::vector<float> left(8000, 1.0f), right(8000, -1.0f);
  filter.Process(left.data(), right.data(), 8000);
  EXPECT_NEAR(left[0], 0.3285955f, 1e-6);
  EXPECT_LT(std::fabs(left[7999]), 1e-6f);
  EXPECT_LT(std::fabs(right[7999]), 1e-6f);

  float l = 0.0f, r = 0.0f;
  filter.Process(&l, &r, 0);
  filter.Process(&l, &r, -3);  // nothing happens
  filter.Reset();
  l = 1.0f;
  r = 1.0f;
  filter.Process(&l, &r, 1);
  EXPECT_NEAR(l, 0.3285955f, 1e-6);  // same as from construction
  EXPECT_NEAR(r, 0.3285955f, 1e-6);
}

// The filter written out plainly, sample by sample, with no shortcut for
// silence.
struct PlainAnalogFilter {
  testing::InOrderAnalogFilter f;
  float Step(float in) { return static_cast<float>(f.Step(in)); }
};

TEST(OutputStageFilter, SilenceAfterTheTailDiesMatchesThePlainFilterBitForBit) {
  // A tone, silence long enough for the state to decay to exactly zero (the
  // filter then passes silence through without computing it), and a tone
  // again: every output bit equals the plain filter's.
  AnalogOutFilter filter;
  PlainAnalogFilter plainL, plainR;
  const int32_t total = 400000;
  std::vector<float> left(total, 0.0f), right(total, 0.0f);
  for (int32_t i = 0; i < total; ++i) {
    const bool tone = i < 3000 || i >= 390000;
    left[i] = tone ? static_cast<float>(0.7 * std::sin(0.01 * i)) : 0.0f;
    right[i] = tone ? static_cast<float>(-0.4 * std::sin(0.023 * i)) : 0.0f;
  }
  std::vector<float> wantL(total), wantR(total);
  for (int32_t i = 0; i < total; ++i) {
    wantL[i] = plainL.Step(left[i]);
    wantR[i] = plainR.Step(right[i]);
  }
  for (int32_t at = 0; at < total; at += 600) {
    const int32_t n = std::min(600, total - at);
    filter.Process(left.data() + at, right.data() + at, n);
  }
  for (int32_t i = 0; i < total; ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(wantL[i])) << "left " << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(right[i]), std::bit_cast<uint32_t>(wantR[i])) << "right " << i;
  }
}

TEST(OutputStageResampler, RatioLatencyAndFifoSize) {
  struct Case { double rate; double ratio; double latency; int32_t fifo; };
  const Case cases[] = {
      {44100.0, 1.2682628259637188, 37.847044805973944, 844},
      {48000.0, 1.1652164713541666, 41.19406237384919, 791},
  };
  for (const Case& c : cases) {
    ChipRateResampler r;
    r.Prepare(c.rate, 512);
    EXPECT_DOUBLE_EQ(r.GetRatio(), c.ratio);
    EXPECT_DOUBLE_EQ(r.GetLatency(), c.latency);
    EXPECT_EQ(r.GetFifoSize(), c.fifo);
    EXPECT_EQ(r.GetFifoFill(), 95);
    EXPECT_EQ(r.GetReadPosition(), 47.0);
    EXPECT_EQ(r.GetInputFramesNeeded(0), 0);
    EXPECT_EQ(r.GetInputFramesNeeded(-4), 0);
    EXPECT_EQ(r.GetInputFramesNeeded(1), 1);
  }
  ChipRateResampler fresh;  // constructed prepared for 48000 and 512
  EXPECT_EQ(fresh.GetHostRate(), 48000.0);
  EXPECT_EQ(fresh.GetFifoSize(), 791);
}

TEST(OutputStageResampler, BadRatesAndBlockSizesPrepareAsDefaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double rate : {nan, inf, -inf, 0.0, -44100.0}) {
    ChipRateResampler r;
    r.Prepare(44100.0, 64);
    r.Prepare(rate, 0);
    EXPECT_EQ(r.GetHostRate(), 48000.0) << rate;
    EXPECT_EQ(r.GetBlockSize(), 512);
    EXPECT_EQ(r.GetFifoSize(), 791);
    EXPECT_FALSE(std::isnan(r.GetTap(64, 47)));
  }
}

TEST(OutputStageResampler, TablePhasesHaveUnitDcGainAndCutoffStopsAtChipRate) {
  ChipRateResampler r48, r96, r192;
  r48.Prepare(48000.0, 512);
  r96.Prepare(96000.0, 512);
  r192.Prepare(192000.0, 512);
  for (int32_t p = 0; p <= 128; ++p) {
    double sum = 0.0;
    for (int32_t j = 0; j < 96; ++j) sum += r48.GetTap(p, j);
    EXPECT_NEAR(sum, 1.0, 1e-5) << p;
  }
  // Above the chip rate the cutoff stays at 0.475 cycles per chip sample.
  bool same = true, differs = false;
  for (int32_t p = 0; p <= 128; ++p) {
    for (int32_t j = 0; j < 96; ++j) {
      same = same && r96.GetTap(p, j) == r192.GetTap(p, j);
      differs = differs || r96.GetTap(p, j) != r48.GetTap(p, j);
    }
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(differs);
  // Phase 0 is centred on tap 47, phase 128 on tap 48.
  EXPECT_GT(r48.GetTap(0, 47), r48.GetTap(0, 46));
  EXPECT_GT(r48.GetTap(0, 47), r48.GetTap(0, 48));
  EXPECT_NEAR(r48.GetTap(128, 48), r48.GetTap(0, 47), 1e-6);
}

// Instances share one table per rate: each must still read the table of the
// rate it was last prepared at, through more rates than are kept built and
// through re-prepares at other rates. Phase 0's taps beside the centre, over
// the centre tap, are sinc(w k) x window(k / 48) / window(0) whatever the
// scaling, and tell the rates apart.
TEST(OutputStageResampler, EveryInstanceReadsTheTableOfItsOwnRate) {
  const double rates[] = {8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 50000.0};
  constexpr int32_t kCount = static_cast<int32_t>(std::size(rates));
  auto expectRate = [](const ChipRateResampler& r, double rate) {
    const double w = std::min(rate / ChipRateResampler::kChipRate, 1.0) * 0.95;
    for (int32_t k = 1; k <= 4; ++k) {
      const double v = w * k;
      const double expected = std::sin(kPi * v) / (kPi * v) *
                              std::cyl_bessel_i(0.0, 9.0 * std::sqrt(1.0 - (k / 48.0) * (k / 48.0))) /
                              std::cyl_bessel_i(0.0, 9.0);
      EXPECT_NEAR(r.GetTap(0, 47 + k) / r.GetTap(0, 47), expected, 1e-5) << rate << " tap " << k;
    }
  };
  std::vector<ChipRateResampler> resamplers(kCount);
  for (int32_t i = 0; i < kCount; ++i) resamplers[i].Prepare(rates[i], 512);
  for (int32_t i = 0; i < kCount; ++i) expectRate(resamplers[i], rates[i]);
  // The first and the last swap rates (the first's was pushed out by the
  // later ones); a third instance goes back and forth.
  resamplers[0].Prepare(rates[kCount - 1], 256);
  resamplers[kCount - 1].Prepare(rates[0], 256);
  resamplers[2].Prepare(rates[3], 256);
  resamplers[2].Prepare(rates[2], 256);
  for (int32_t i = 1; i < kCount - 1; ++i) expectRate(resamplers[i], rates[i]);
  expectRate(resamplers[0], rates[kCount - 1]);
  expectRate(resamplers[kCount - 1], rates[0]);
  // A copy reads what its original reads, and keeps reading it after the
  // original is prepared elsewhere.
  ChipRateResampler copy = resamplers[1];
  resamplers[1].Prepare(96000.0, 512);
  expectRate(copy, rates[1]);
  expectRate(resamplers[1], 96000.0);
}

// Runs the resampler the way the plug-in does: ask how much input n outputs
// need, feed exactly that, produce n.
struct Driver {
  ChipRateResampler r;
  int64_t chipPosition = 0;
  template <typename Source>
  int32_t Block(int32_t n, Source source, float* outL, float* outR) {
    const int32_t need = r.GetInputFramesNeeded(n);
    std::vector<float> inL(static_cast<std::size_t>(need)), inR(static_cast<std::size_t>(need));
    for (int32_t k = 0; k < need; ++k) {
      inL[static_cast<std::size_t>(k)] = source(chipPosition + k);
      inR[static_cast<std::size_t>(k)] = -source(chipPosition + k);
    }
    chipPosition += need;
    const int32_t taken = r.Process(inL.data(), inR.data(), need, outL, outR, n);
    EXPECT_EQ(taken, need);
    return taken;
  }
};

// Output number `produced` by the plain definition: taps interpolated
// between two phases, products added first to last. `stream` is the input as
// the FIFO sees it (95 zeros, then the source). `silent` tells whether the
// whole window held zeros.
template <typename Stream>
void InOrderSums(const ChipRateResampler& r, Stream stream, int64_t produced, float& sumL, float& sumR,
                 bool& silent) {
  const double position = 47.0 + static_cast<double>(produced) * r.GetRatio();
  const auto c = static_cast<int64_t>(std::floor(position));
  const double f = (position - std::floor(position)) * ChipRateResampler::kPhases;
  const auto p = static_cast<int32_t>(f);
  const auto frac = static_cast<float>(f - p);
  sumL = 0.0f;
  sumR = 0.0f;
  silent = true;
  for (int32_t j = 0; j < ChipRateResampler::kTaps; ++j) {
    const float t0 = r.GetTap(p, j);
    const float t = t0 + (r.GetTap(p + 1, j) - t0) * frac;
    const float x = stream(c - 47 + j);
    silent = silent && x == 0.0f;
    sumL += t * x;
    sumR += t * -x;
  }
}

TEST(OutputStageResampler, SumsStayWithinAMillionthOfTheInOrderSumAndSilenceIsExact) {
  // The 96 products may be added in any order: each output must stay within
  // 1e-6 of the signal's peak of the sum taken in order. Windows that hold
  // only silence give exactly 0.
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    Driver d;
    d.r.Prepare(rate, 256);
    const auto source = [](int64_t k) -> float {
      if (k >= 6000 && k < 9000) return 0.0f;  // a stretch of silence
      return static_cast<float>(0.6 * std::sin(0.05 * static_cast<double>(k)) +
                                0.3 * std::sin(1.3 * static_cast<double>(k) + 0.2));
    };
    const auto stream = [&](int64_t i) -> float { return i < 95 ? 0.0f : source(i - 95); };
    std::vector<float> outL(256), outR(256);
    int64_t produced = 0;
    int32_t silentChecked = 0;
    for (int block = 0; block < 60; ++block) {
      d.Block(256, source, outL.data(), outR.data());
      for (int32_t n = 0; n < 256; ++n, ++produced) {
        float sumL, sumR;
        bool silent;
        InOrderSums(d.r, stream, produced, sumL, sumR, silent);
        if (silent) {
          ASSERT_EQ(std::bit_cast<uint32_t>(outL[n]), 0u) << rate << " output " << produced;
          ASSERT_EQ(std::bit_cast<uint32_t>(outR[n]), 0u) << rate << " output " << produced;
          ++silentChecked;
          continue;
        }
        ASSERT_NEAR(outL[n], sumL, 1e-6 * 0.9) << rate << " output " << produced;
        ASSERT_NEAR(outR[n], sumR, 1e-6 * 0.9) << rate << " output " << produced;
      }
    }
    EXPECT_GT(silentChecked, 1000) << rate;
  }
}

TEST(OutputStageResampler, SoundAfterSilenceOfAnyLengthAndBlockSize) {
  // Silent windows are skipped and the FIFO moves only what may hold sound,
  // so sound must come back exactly where it belongs after gaps shorter
  // than, as long as and longer than the window, at any block size, with
  // -0 counted as silence. Tolerance as above: 1e-6 of the in-order sum.
  std::vector<float> src;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.9f, 0.9f);
  const int32_t gaps[] = {1, 30, 95, 96, 97, 200, 700, 3000, 10};
  const int32_t bursts[] = {400, 1, 10, 97, 3, 500, 1, 50, 800};
  for (std::size_t g = 0; g < std::size(gaps); ++g) {
    for (int32_t i = 0; i < bursts[g]; ++i) src.push_back(value(rng));
    for (int32_t i = 0; i < gaps[g]; ++i) src.push_back(i % 3 == 0 ? -0.0f : 0.0f);
  }
  const auto source = [&](int64_t k) -> float {
    return k < static_cast<int64_t>(src.size()) ? src[static_cast<std::size_t>(k)] : 0.0f;
  };
  const auto stream = [&](int64_t i) -> float { return i < 95 ? 0.0f : source(i - 95); };
  for (double rate : {44100.0, 48000.0}) {
    Driver d;
    d.r.Prepare(rate, 300);
    std::vector<float> outL(300), outR(300);
    int64_t produced = 0;
    int32_t sounding = 0;
    while (d.chipPosition < static_cast<int64_t>(src.size()) + 200) {
      const auto n = static_cast<int32_t>(1 + rng() % 300);
      d.Block(n, source, outL.data(), outR.data());
      for (int32_t k = 0; k < n; ++k, ++produced) {
        float sumL, sumR;
        bool silent;
        InOrderSums(d.r, stream, produced, sumL, sumR, silent);
        if (silent) {
          ASSERT_EQ(std::bit_cast<uint32_t>(outL[k]), 0u) << rate << " output " << produced;
          continue;
        }
        ++sounding;
        ASSERT_NEAR(outL[k], sumL, 1e-6 * 0.9) << rate << " output " << produced;
        ASSERT_NEAR(outR[k], sumR, 1e-6 * 0.9) << rate << " output " << produced;
      }
    }
    EXPECT_GT(sounding, 2000) << rate;
  }
}

TEST(OutputStageResampler, AWindowOfSignedZerosSumsToPlusZeroOnEveryPath) {
  // However the 96 products are grouped, a window of zeros gives the +0 of
  // a sum started at 0, even when every product is -0 (each zero signed
  // against its tap) and sound elsewhere in the FIFO gets the window
  // summed rather than skipped. Outputs 96..103 take every place in the
  // passes that sum two or eight outputs at once.
  const SimdPath pathBefore = ActiveSimdPath();
  const bool wideBefore = Avx512Active();
  struct Path { SimdPath path; bool wide; };
  for (const Path path : {Path{SimdPath::kSse2, false}, Path{SimdPath::kWide, false}, Path{SimdPath::kWide, true}}) {
    SelectSimdPath(path.path);
    SelectAvx512(path.wide);
    // A call of 256 outputs sums 96..103 as one batch of eight; one that
    // ends just after the target leaves it to the pairs at the end.
    for (int32_t target = 96; target <= 103; ++target) {
      for (const int32_t count : {256, target + 2}) {
        ChipRateResampler r;
        r.Prepare(48000.0, 256);
        double position = 47.0;  // the read position of output `target`, step by step as the resampler takes it
        for (int32_t k = 0; k < target; ++k) position += r.GetRatio();
        const auto c = static_cast<int32_t>(std::floor(position));
        const double f = (position - std::floor(position)) * ChipRateResampler::kPhases;
        const auto p = static_cast<int32_t>(f);
        const auto d = static_cast<float>(f - p);
        const int32_t need = r.GetInputFramesNeeded(count);
        std::vector<float> inL(static_cast<std::size_t>(need), 0.25f), inR(static_cast<std::size_t>(need), -0.25f);
        for (int32_t j = 0; j < ChipRateResampler::kTaps; ++j) {
          const float t0 = r.GetTap(p, j);
          const float t = t0 + (r.GetTap(p + 1, j) - t0) * d;
          const auto k = static_cast<std::size_t>(c - 47 + j - 95);  // the FIFO starts with 95 zeros
          inL[k] = inR[k] = std::signbit(t) ? 0.0f : -0.0f;
        }
        std::vector<float> outL(static_cast<std::size_t>(count)), outR(static_cast<std::size_t>(count));
        ASSERT_EQ(r.Process(inL.data(), inR.data(), need, outL.data(), outR.data(), count), need);
        const auto at = static_cast<std::size_t>(target);
        EXPECT_EQ(std::bit_cast<uint32_t>(outL[at]), 0u)
            << SimdPathName(path.path) << path.wide << " " << target << " of " << count;
        EXPECT_EQ(std::bit_cast<uint32_t>(outR[at]), 0u)
            << SimdPathName(path.path) << path.wide << " " << target << " of " << count;
        EXPECT_NE(outL[at + 1], 0.0f);  // the next window reaches the sound
        EXPECT_NE(outL[at - 1], 0.0f);
      }
    }
  }
  SelectSimdPath(pathBefore);
  SelectAvx512(wideBefore);
}

TEST(OutputStageResampler, DcPassesAtUnitGainForAnyBlockSize) {
  for (double rate : {44100.0, 48000.0}) {
    for (int32_t block : {1, 2, 7, 64, 333, 512}) {
      Driver d;
      d.r.Prepare(rate, 512);
      const int32_t total = 4000;
      std::vector<float> outL(total), outR(total);
      for (int32_t at = 0; at < total; at += block) {
        const int32_t n = std::min(block, total - at);
        d.Block(n, [](int64_t) { return 1.0f; }, outL.data() + at, outR.data() + at);
      }
      const auto settled = static_cast<int32_t>(std::ceil(d.r.GetLatency())) + 48;
      for (int32_t i = 0; i < total; ++i) {
        if (i < static_cast<int32_t>(d.r.GetLatency()) - 40) {
          EXPECT_EQ(outL[i], 0.0f) << "silent before the latency, sample " << i;
        }
        if (i >= settled) {
          ASSERT_NEAR(outL[i], 1.0f, 2e-5) << rate << " block " << block << " sample " << i;
          ASSERT_NEAR(outR[i], -1.0f, 2e-5) << rate << " block " << block << " sample " << i;
        }
      }
    }
  }
}

TEST(OutputStageResampler, OutputsAreTheSameBitForBitWhateverTheBlockLengths) {
  // Each output reads where the outputs before it leave the read position,
  // whatever lengths they were produced in: every plan below, at every
  // rate (a fractional one too), gives the same bits and asks for the same
  // input as one long run of 4096 outputs.
  const auto source = [](int64_t m) {
    return static_cast<float>(0.5 * std::sin(0.013 * static_cast<double>(m)) +
                              0.3 * std::sin(0.77 * static_cast<double>(m) + 0.4));
  };
  const std::vector<std::vector<int32_t>> plans = {
      {1}, {2, 1}, {727, 41, 256, 1024}, {13, 999, 500, 7, 1024, 333}, {8, 9, 63, 64, 65}};
  for (const double rate : {44100.0, 48000.0, 96000.0, 22050.0, 44100.5}) {
    const int32_t total = 60000;
    std::vector<float> wantL(total), wantR(total);
    Driver one;
    one.r.Prepare(rate, 4096);
    for (int32_t at = 0; at < total; at += 4096) {
      one.Block(std::min(4096, total - at), source, wantL.data() + at, wantR.data() + at);
    }
    for (std::size_t p = 0; p < plans.size(); ++p) {
      Driver d;
      d.r.Prepare(rate, 1024);
      std::vector<float> outL(total), outR(total);
      std::size_t next = 0;
      for (int32_t at = 0; at < total;) {
        const int32_t n = std::min(plans[p][next++ % plans[p].size()], total - at);
        d.Block(n, source, outL.data() + at, outR.data() + at);
        at += n;
      }
      EXPECT_EQ(d.chipPosition, one.chipPosition) << rate << " plan " << p;
      int32_t first = 0;
      while (first < total && std::bit_cast<uint32_t>(outL[first]) == std::bit_cast<uint32_t>(wantL[first]) &&
             std::bit_cast<uint32_t>(outR[first]) == std::bit_cast<uint32_t>(wantR[first])) {
        ++first;
      }
      EXPECT_EQ(first, total) << rate << " plan " << p << ": first difference at output " << first;
    }
  }
}

TEST(OutputStageResampler, SineComesOutAtTheHostRateDelayedByTheLatency) {
  for (double rate : {44100.0, 48000.0}) {
    Driver d;
    d.r.Prepare(rate, 256);
    const double f = 1000.0;
    auto sine = [f](int64_t m) {
      return static_cast<float>(std::sin(2.0 * kPi * f * static_cast<double>(m) / ChipRateResampler::kChipRate));
    };
    const int32_t total = 4096;
    std::vector<float> outL(total), outR(total);
    for (int32_t at = 0; at < total; at += 256) d.Block(256, sine, outL.data() + at, outR.data() + at);
    const double latency = d.r.GetLatency();
    double worst = 0.0;
    for (int32_t n = 200; n < total; ++n) {
      const double expected = std::sin(2.0 * kPi * f * (static_cast<double>(n) - latency) / rate);
      worst = std::max(worst, std::fabs(outL[n] - expected));
    }
    EXPECT_LT(worst, 1e-3) << rate;
  }
}

TEST(OutputStageResampler, ImpulseCentresOnTheLatency) {
  Driver d;
  d.r.Prepare(48000.0, 512);
  std::vector<float> outL(512), outR(512);
  d.Block(512, [](int64_t m) { return m == 0 ? 1.0f : 0.0f; }, outL.data(), outR.data());
  double weighted = 0.0, sum = 0.0;
  for (int32_t n = 0; n < 512; ++n) {
    weighted += n * static_cast<double>(outL[n]);
    sum += outL[n];
  }
  EXPECT_NEAR(sum * d.r.GetRatio(), 1.0, 1e-3);  // unity DC gain at the chip rate
  EXPECT_NEAR(weighted / sum, d.r.GetLatency(), 0.05);
}

TEST(OutputStageResampler, NeededInputAlwaysFitsAtThePreparedBlockSize) {
  for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    for (int32_t block : {1, 64, 512, 2048}) {
      Driver d;
      d.r.Prepare(rate, block);
      std::vector<float> outL(static_cast<std::size_t>(block)), outR(static_cast<std::size_t>(block));
      for (int32_t i = 0; i < 50; ++i) {
        d.Block(block, [](int64_t m) { return static_cast<float>(m % 7) * 0.1f; }, outL.data(), outR.data());
        ASSERT_LE(d.r.GetFifoFill(), d.r.GetFifoSize());
        ASSERT_LT(d.r.GetReadPosition(), 48.0);
        ASSERT_GE(d.r.GetReadPosition(), 47.0);
      }
    }
  }
}

TEST(OutputStageResampler, InputBeyondTheFifoIsNotTakenAndIsReported) {
  ChipRateResampler r;
  r.Prepare(48000.0, 512);
  const int32_t size = r.GetFifoSize();
  std::vector<float> in(static_cast<std::size_t>(size) * 2, 0.25f);
  float outL[4], outR[4];

  // No output asked: nothing happens, nothing is taken.
  EXPECT_EQ(r.Process(in.data(), in.data(), 100, outL, outR, 0), 0);
  EXPECT_EQ(r.GetFifoFill(), 95);

  const int32_t taken = r.Process(in.data(), in.data(), size * 2, outL, outR, 1);
  EXPECT_EQ(taken, size - 95);
  EXPECT_LE(r.GetFifoFill(), size);

  // Now nearly full: a further push takes only the free space.
  const int32_t free = size - r.GetFifoFill();
  EXPECT_EQ(r.Process(in.data(), in.data(), free + 50, outL, outR, 1), free);
  EXPECT_EQ(r.Process(in.data(), in.data(), -5, outL, outR, 1), 0);

  r.Reset();
  EXPECT_EQ(r.GetFifoFill(), 95);
  EXPECT_EQ(r.GetFifoSize(), size);
  EXPECT_EQ(r.GetInputFramesNeeded(1), 1);
  // The zeroed history gives silence.
  float one = 0.0f;
  EXPECT_EQ(r.Process(&one, &one, 1, outL, outR, 1), 1);
  EXPECT_EQ(outL[0], 0.0f);
}

TEST(OutputStageResampler, RunningPastTheInputGivesSilenceNotGarbage) {
  ChipRateResampler r;
  r.Prepare(48000.0, 64);
  std::vector<float> outL(5000, 1.0f), outR(5000, 1.0f);
  // Far more output than the FIFO can back: reads beyond the fill are silent.
  EXPECT_EQ(r.Process(nullptr, nullptr, 0, outL.data(), outR.data(), 5000), 0);
  for (float v : outL) ASSERT_EQ(v, 0.0f);
  EXPECT_GE(r.GetFifoFill(), 0);
  EXPECT_LT(r.GetReadPosition(), 48.0);
}

}  // namespace
}  // namespace qrvn
