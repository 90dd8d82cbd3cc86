#pragma once
// Shared signals and property checks for the flanger, phaser, pitch chorus,
// EQ, compressor and distortion tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/effect_base.h"

namespace qrvn::dsp::testutil {

struct Stereo {
  std::vector<double> l, r;
};

// Deterministic white noise in -amp..amp (never exactly 0).
inline Stereo Noise(size_t n, double amp, uint32_t seed = 12345) {
  Stereo s;
  s.l.resize(n);
  s.r.resize(n);
  uint32_t x = seed;
  auto next = [&x, amp] {
    x = x * 1664525u + 1013904223u;
    return ((static_cast<double>(x >> 8) + 0.5) / 16777216.0 * 2.0 - 1.0) * amp;
  };
  for (size_t i = 0; i < n; ++i) {
    s.l[i] = next();
    s.r[i] = next();
  }
  return s;
}

inline Stereo Impulse(size_t n, double value = 1.0) {
  Stereo s{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  s.l[0] = s.r[0] = value;
  return s;
}

inline Stereo RunFx(EffectBase& fx, const Stereo& in) {
  Stereo out = in;
  for (size_t i = 0; i < in.l.size(); ++i) fx.Process(out.l[i], out.r[i]);
  return out;
}

inline bool BitEqual(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void ExpectBitIdentical(const Stereo& a, const Stereo& b) {
  ASSERT_EQ(a.l.size(), b.l.size());
  for (size_t i = 0; i < a.l.size(); ++i) {
    ASSERT_TRUE(BitEqual(a.l[i], b.l[i])) << "left sample " << i << ": " << a.l[i] << " vs " << b.l[i];
    ASSERT_TRUE(BitEqual(a.r[i], b.r[i])) << "right sample " << i << ": " << a.r[i] << " vs " << b.r[i];
  }
}

using Factory = std::function<std::unique_ptr<EffectBase>()>;

inline void SetAll(EffectBase& fx, const double (&params)[8]) {
  for (int i = 0; i < 8; ++i) fx.SetParam(i, params[i]);
}

// Every parameter set to -0.3 behaves exactly as 0, and 1.7 exactly as 1,
// one index at a time over a setting where the effect is audible.
inline void ExpectOutOfRangeClamps(const Factory& make, const double (&base)[8], double rate = 48000.0) {
  const Stereo in = Noise(6000, 0.7);
  for (int k = 0; k < 8; ++k) {
    for (const auto& [outside, inside] : {std::pair{-0.3, 0.0}, std::pair{1.7, 1.0}}) {
      auto a = make();
      auto b = make();
      double pa[8], pb[8];
      for (int i = 0; i < 8; ++i) pa[i] = pb[i] = base[i];
      pa[k] = outside;
      pb[k] = inside;
      SetAll(*a, pa);
      SetAll(*b, pb);
      a->Prepare(rate);
      b->Prepare(rate);
      SCOPED_TRACE(testing::Message() << "P" << k << " = " << outside);
      ExpectBitIdentical(RunFx(*a, in), RunFx(*b, in));
    }
  }
}

// After a loud burst and Reset, silence in gives exact silence out.
inline void ExpectSilenceAfterReset(EffectBase& fx) {
  RunFx(fx, Noise(20000, 4.0));
  fx.Reset();
  const Stereo out = RunFx(fx, Stereo{std::vector<double>(30000, 0.0), std::vector<double>(30000, 0.0)});
  for (size_t i = 0; i < out.l.size(); ++i) {
    ASSERT_EQ(out.l[i], 0.0) << "left sample " << i;
    ASSERT_EQ(out.r[i], 0.0) << "right sample " << i;
  }
}

// A loud burst, then a long silence: the tail stays finite and never holds a
// subnormal value. With `expectZeroEnd` the tail must also have died out to
// exact zeros by the end (its states were flushed, not left to crawl down
// through the subnormal range).
inline void ExpectCleanTail(EffectBase& fx, double seconds, bool expectZeroEnd, double rate = 48000.0) {
  const Stereo burst = Noise(static_cast<size_t>(0.2 * rate), 10.0, 777);
  RunFx(fx, burst);
  const size_t n = static_cast<size_t>(seconds * rate);
  size_t lastNonZero = 0;
  for (size_t i = 0; i < n; ++i) {
    double l = 0.0, r = 0.0;
    fx.Process(l, r);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "sample " << i;
    ASSERT_NE(std::fpclassify(l), FP_SUBNORMAL) << "left sample " << i << " = " << l;
    ASSERT_NE(std::fpclassify(r), FP_SUBNORMAL) << "right sample " << i << " = " << r;
    if (l != 0.0 || r != 0.0) lastNonZero = i;
  }
  if (expectZeroEnd) {
    EXPECT_LT(lastNonZero + 1000, n) << "tail still sounding at the end";
  }
}

// At mix 0 the effect leaves the signal bit for bit as it was, whatever its
// other settings and state.
inline void ExpectMixZeroIdentity(EffectBase& fx) {
  const Stereo in = Noise(30000, 0.9, 4242);
  ExpectBitIdentical(RunFx(fx, in), in);
}

}  // namespace qrvn::dsp::testutil
