#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/analog_out_filter.h"
#include "engine/simd_path.h"
#include "in_order_analog_filter.h"

namespace qrvn {
namespace {

constexpr double kPi = 3.14159265358979323846;

using InOrderFilter = testing::InOrderAnalogFilter;

// The filter may differ from the in-order recursion by rounding only: at most
// a millionth of the value, or 1e-12 absolute where the value is near 0
// (inputs here are of unit scale).
constexpr double kRelative = 1e-6;
constexpr double kAbsolute = 1e-12;

struct Signal {
  const char* name;
  std::function<float(int64_t)> at;
};

std::vector<Signal> Signals() {
  auto noise = std::make_shared<std::vector<float>>(200000);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& v : *noise) v = u(rng);
  return {
      {"white noise", [noise](int64_t i) { return (*noise)[static_cast<size_t>(i) % noise->size()]; }},
      {"impulses", [](int64_t i) { return i % 997 == 0 ? (i % 2 == 0 ? 1.0f : -1.0f) : 0.0f; }},
      {"40 Hz sine", [](int64_t i) { return static_cast<float>(0.9 * std::sin(2.0 * kPi * 40.0 * i / 55930.390625)); }},
      {"11 kHz sine",
       [](int64_t i) { return static_cast<float>(0.9 * std::sin(2.0 * kPi * 11000.0 * i / 55930.390625)); }},
      // Full-scale steps whose decaying tails pass through tiny values.
      {"steps", [](int64_t i) { return (i / 7919) % 2 == 0 ? 1.0f : -1.0f; }},
      {"bursts in silence", [noise](int64_t i) {
         return (i / 4000) % 3 == 0 ? (*noise)[static_cast<size_t>(i) % noise->size()] : 0.0f;
       }},
  };
}

// Runs the filter over total samples of both channels, split into calls of
// the sizes given in turn.
void RunInChunks(AnalogOutFilter& filter, std::vector<float>& left, std::vector<float>& right,
                 const std::vector<int32_t>& chunks) {
  const auto total = static_cast<int32_t>(left.size());
  size_t turn = 0;
  for (int32_t at = 0; at < total;) {
    const int32_t n = std::min(chunks[turn++ % chunks.size()], total - at);
    filter.Process(left.data() + at, right.data() + at, n);
    at += n;
  }
}

TEST(AnalogOutFilter, StaysWithinAMillionthOfTheInOrderRecursionForAnyChunking) {
  // Block stepping rounds differently from the recursion, and which samples
  // are stepped in blocks depends on how the caller splits its buffers: the
  // output may change in the last bits with the split, never by more than the
  // tolerance.
  const std::vector<std::vector<int32_t>> chunkings = {{1},   {3},   {4},   {5},   {7},
                                                      {37},  {512}, {597}, {1, 3, 7, 37, 512, 597, 2}};
  const int32_t total = 30000;
  for (const Signal& signal : Signals()) {
    std::vector<double> wantL(total), wantR(total);
    InOrderFilter plainL, plainR;
    for (int32_t i = 0; i < total; ++i) {
      wantL[i] = plainL.Step(signal.at(i));
      wantR[i] = plainR.Step(-0.5f * signal.at(i + 17));
    }
    for (const auto& chunks : chunkings) {
      AnalogOutFilter filter;
      std::vector<float> left(total), right(total);
      for (int32_t i = 0; i < total; ++i) {
        left[i] = signal.at(i);
        right[i] = -0.5f * signal.at(i + 17);
      }
      RunInChunks(filter, left, right, chunks);
      double worst = 0.0;  // in units of the tolerance
      int32_t worstAt = -1;
      for (int32_t i = 0; i < total; ++i) {
        for (const auto& [got, want] : {std::pair{left[i], wantL[i]}, std::pair{right[i], wantR[i]}}) {
          const double error = std::fabs(static_cast<double>(got) - want) / (kRelative * std::fabs(want) + kAbsolute);
          if (error > worst) {
            worst = error;
            worstAt = i;
          }
        }
      }
      EXPECT_LE(worst, 1.0) << signal.name << ", chunks of " << chunks[0] << " (and on), worst at sample "
                            << worstAt;
    }
  }
}

TEST(AnalogOutFilter, OneChannelAloneGivesTheSameBitsAsBesideTheOther) {
  // With one channel silent at rest the other runs on its own: the same
  // arithmetic as when both run.
  const int32_t total = 5000;
  const Signal noise = Signals()[0];
  for (const int32_t chunk : {1, 6, 37, 597}) {
    AnalogOutFilter both, leftAlone, rightAlone;
    std::vector<float> l(total), r(total), l1(total), r1(total, 0.0f), l2(total, 0.0f), r2(total);
    for (int32_t i = 0; i < total; ++i) {
      l[i] = l1[i] = noise.at(i);
      r[i] = r2[i] = noise.at(i + 1000);
    }
    RunInChunks(both, l, r, {chunk});
    RunInChunks(leftAlone, l1, r1, {chunk});
    RunInChunks(rightAlone, l2, r2, {chunk});
    for (int32_t i = 0; i < total; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(l[i]), std::bit_cast<uint32_t>(l1[i])) << "chunk " << chunk << ", " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(r[i]), std::bit_cast<uint32_t>(r2[i])) << "chunk " << chunk << ", " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(r1[i]), 0u);
      ASSERT_EQ(std::bit_cast<uint32_t>(l2[i]), 0u);
    }
  }
}

// The scalar lanes are built on every processor and checked here against
// the vector ones.
TEST(AnalogOutFilter, EveryInstructionSetPathGivesTheSameBits) {
  const SimdPath before = ActiveSimdPath();
  const int32_t total = 20000;
  std::vector<std::vector<float>> results;
  for (const SimdPath path : {SimdPath::kScalar, SimdPath::kSse2, SimdPath::kWide}) {
    SelectSimdPath(path);
    if (ActiveSimdPath() != path) continue;  // this processor lacks AVX2
    for (const Signal& signal : Signals()) {
      AnalogOutFilter filter;
      std::vector<float> left(total), right(total);
      for (int32_t i = 0; i < total; ++i) {
        left[i] = signal.at(i);
        right[i] = signal.at(total - i);
      }
      RunInChunks(filter, left, right, {597, 1, 37, 512, 3});
      left.insert(left.end(), right.begin(), right.end());
      results.push_back(std::move(left));
    }
  }
  SelectSimdPath(before);
  const size_t perPath = Signals().size();
  for (size_t k = perPath; k < results.size(); ++k) {
    const std::vector<float>& a = results[k - perPath];
    const std::vector<float>& b = results[k];
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "signal " << k % perPath << ", " << i;
    }
  }
}

#if defined(__SSE__)
// The audio thread runs with denormals flushed to zero; so does this test.
class ScopedFlushToZero {
 public:
  ScopedFlushToZero() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | 0x8040u); }
  ~ScopedFlushToZero() { _mm_setcsr(mSaved); }
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

 private:
  unsigned mSaved;
};

TEST(AnalogOutFilter, ATailComesToRestAsTheInOrderRecursionDoesWithDenormalsFlushed) {
  // After a loud tone the state decays until it falls below the smallest
  // normal double and flushes to exact zero; from then on silence passes
  // through untouched. The recursion gets there after about three seconds
  // of silence; block stepping must not keep the state alive any longer.
  ScopedFlushToZero flush;
  const int32_t tone = 3000;
  const int32_t total = 400000;
  std::vector<float> inL(total), inR(total);
  for (int32_t t = 0; t < total; ++t) {
    inL[t] = t < tone ? static_cast<float>(std::sin(0.01 * t)) : 0.0f;
    inR[t] = t < tone ? static_cast<float>(-std::cos(0.3 * t)) : 0.0f;
  }
  std::vector<double> wantL(total), wantR(total);
  InOrderFilter plainL, plainR;
  int32_t plainRestsAt = -1;
  for (int32_t t = 0; t < total; ++t) {
    wantL[t] = plainL.Step(inL[t]);
    wantR[t] = plainR.Step(inR[t]);
    if (plainRestsAt < 0 && t >= tone && plainL.AtRest() && plainR.AtRest()) plainRestsAt = t + 1;
  }
  for (const int32_t chunk : {600, 37}) {
    AnalogOutFilter filter;
    std::vector<float> left = inL, right = inR;
    int32_t restsAt = -1;
    for (int32_t at = 0; at < total; at += chunk) {
      const int32_t n = std::min(chunk, total - at);
      filter.Process(left.data() + at, right.data() + at, n);
      if (restsAt < 0 && filter.AtRest()) restsAt = at + n;
    }
    for (int32_t t = 0; t < total; ++t) {
      ASSERT_LE(std::fabs(left[t] - wantL[t]), kRelative * std::fabs(wantL[t]) + kAbsolute) << t;
      ASSERT_LE(std::fabs(right[t] - wantR[t]), kRelative * std::fabs(wantR[t]) + kAbsolute) << t;
    }
    ASSERT_GT(plainRestsAt, 0);
    EXPECT_GT(restsAt, tone) << "chunk " << chunk;
    EXPECT_LE(restsAt, plainRestsAt + 2 * chunk) << "chunk " << chunk;

    // At rest, silence is left as it is and sound is filtered again.
    std::vector<float> silence(64, 0.0f), sound(64, 0.0f);
    sound[0] = 1.0f;
    filter.Process(silence.data(), sound.data(), 64);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return std::bit_cast<uint32_t>(v) == 0u; }));
    EXPECT_NEAR(sound[0], 0.3285954973623407, 1e-7);
    EXPECT_NEAR(sound[1], 0.546922618548316, 1e-7);
    EXPECT_FALSE(filter.AtRest());
  }
}
#endif

}  // namespace
}  // namespace qrvn
