/*
 * Builds repeatable stereo signals, runs them through an effect one sample pair at a time and
 * compares renders bit for bit. RunFx works on a copy, so one input can feed several renders.
 */
#pragma once
// Shared signals and comparisons for the effects' tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
    // The top 24 bits k give (2k + 1) / 2^24 - 1, whose odd numerator never equals 2^24: k =
    // 8388608 gives 2^-24, not 0.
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
  // Needs n of at least 1.
  s.l[0] = s.r[0] = value;
  return s;
}

inline Stereo RunFx(EffectBase& fx, const Stereo& in) {
  Stereo out = in;
  // No reset here: the effect carries its state over from earlier runs.
  for (size_t i = 0; i < in.l.size(); ++i) fx.Process(out.l[i], out.r[i]);
  return out;
}

inline bool BitEqual(double a, double b) {
  // Unlike ==, this tells 0.0 from -0.0 and matches NaNs with equal bits.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void ExpectBitIdentical(const Stereo& a, const Stereo& b) {
  ASSERT_EQ(a.l.size(), b.l.size());
  for (size_t i = 0; i < a.l.size(); ++i) {
    // A failure returns from this helper only; the calling test goes on.
    ASSERT_TRUE(BitEqual(a.l[i], b.l[i])) << "left sample " << i << ": " << a.l[i] << " vs " << b.l[i];
    ASSERT_TRUE(BitEqual(a.r[i], b.r[i])) << "right sample " << i << ": " << a.r[i] << " vs " << b.r[i];
  }
}

inline void SetAll(EffectBase& fx, const double (&params)[8]) {
  for (int i = 0; i < 8; ++i) fx.SetParam(i, params[i]);
}

}  // namespace qrvn::dsp::testutil
