#include "engine/analog_out_filter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/simd_path.h"
#include "engine/zero_scan.h"

namespace qrvn {

namespace {

// The block code below is written once over a four-lane vector of doubles
// and built for three of them: four plain doubles (built on every processor,
// run when the scalar path is chosen), a pair of SSE2 registers (the x86-64
// baseline) and one AVX2 register. Each lane goes through the same
// multiplies and adds in the same order on all, and a multiply is never
// fused with its add (that would round once instead of twice), so all give
// the same bits.

using BlockMatrices = AnalogOutFilter::BlockMatrices;
constexpr int32_t kBlock = AnalogOutFilter::kBlock;

struct Coefficients {
  double b0, b1, a1, c0, c1, c2, d1, d2;
};

// One sample of one channel, with the high-pass's memory kept as its carry
// q = b1 x (previous input) - a1 x (previous high-pass output), the part of
// the next high-pass output that is known before the next input.
struct Carried {
  Carried() = default;
  // From a block state: carry, z1, z2.
  explicit Carried(const double* state) : q(state[0]), z1(state[1]), z2(state[2]) {}

  double q = 0.0;
  double z1 = 0.0;
  double z2 = 0.0;
  double h = 0.0;  // the last high-pass output

  [[gnu::always_inline]] double Step(const Coefficients& c, double x) {
    h = c.b0 * x + q;
    // Transposed direct form II.
    const double y = c.c0 * h + z1;
    z1 = c.c1 * h - c.d1 * y + z2;
    z2 = c.c2 * h - c.d2 * y;
    q = c.b1 * x - c.a1 * h;
    return y;
  }
};

struct ScalarLanes {
  struct V {
    double x[4];
  };
  [[gnu::always_inline]] static V Load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
  [[gnu::always_inline]] static void Store(double* p, V v) {
    for (int k = 0; k < 4; ++k) p[k] = v.x[k];
  }
  [[gnu::always_inline]] static V LoadFloats(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  [[gnu::always_inline]] static void StoreFloats(float* p, V v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<float>(v.x[k]);
  }
  [[gnu::always_inline]] static V Mul(V a, V b) {
    return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3]}};
  }
  [[gnu::always_inline]] static V Add(V a, V b) {
    return {{a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2], a.x[3] + b.x[3]}};
  }
  template <int K>
  [[gnu::always_inline]] static V Splat(V v) {
    return {{v.x[K], v.x[K], v.x[K], v.x[K]}};
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  struct V {
    __m128d lo, hi;
  };
  [[gnu::always_inline]] static V Load(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
  [[gnu::always_inline]] static void Store(double* p, V v) {
    _mm_storeu_pd(p, v.lo);
    _mm_storeu_pd(p + 2, v.hi);
  }
  [[gnu::always_inline]] static V LoadFloats(const float* p) {
    const __m128 f = _mm_loadu_ps(p);
    return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
  }
  [[gnu::always_inline]] static void StoreFloats(float* p, V v) {
    _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(v.lo), _mm_cvtpd_ps(v.hi)));
  }
  [[gnu::always_inline]] static V Mul(V a, V b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
  [[gnu::always_inline]] static V Add(V a, V b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
  template <int K>
  [[gnu::always_inline]] static V Splat(V v) {
    const __m128d half = K < 2 ? v.lo : v.hi;
    const __m128d s = K % 2 == 0 ? _mm_unpacklo_pd(half, half) : _mm_unpackhi_pd(half, half);
    return {s, s};
  }
};
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define QRVN_FILTER_AVX2 __attribute__((target("avx2")))
struct Avx2Lanes {
  using V = __m256d;
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline V Load(const double* p) { return _mm256_loadu_pd(p); }
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline V LoadFloats(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
  }
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline void StoreFloats(float* p, V v) {
    _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
  }
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline V Add(V a, V b) { return _mm256_add_pd(a, b); }
  template <int K>
  [[gnu::always_inline]] QRVN_FILTER_AVX2 static inline V Splat(V v) {
    return _mm256_permute4x64_pd(v, K * 0x55);
  }
};
#endif

// The block loops, once per instruction set (the file below is written over
// the lanes type L and built with the target attribute QRVN_BLOCK_TARGET).
namespace scalar {
using L = ScalarLanes;
#define QRVN_BLOCK_TARGET
#include "engine/analog_out_filter_blocks.inc"
#undef QRVN_BLOCK_TARGET
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
using L = Sse2Lanes;
#define QRVN_BLOCK_TARGET
#include "engine/analog_out_filter_blocks.inc"
#undef QRVN_BLOCK_TARGET
}  // namespace sse2
#else
namespace sse2 = scalar;
#endif

#if defined(__GNUC__) && defined(__x86_64__)
namespace avx2 {
using L = Avx2Lanes;
#define QRVN_BLOCK_TARGET QRVN_FILTER_AVX2
#include "engine/analog_out_filter_blocks.inc"
#undef QRVN_BLOCK_TARGET
}  // namespace avx2
#else
namespace avx2 = sse2;
#endif

// Blocks run over all but the last one to four samples of a call; those run
// one at a time, so that the stored previous input and previous high-pass
// output are the plain ones.
int32_t BlocksFor(int32_t count) { return (count - 1) / kBlock; }

}  // namespace

AnalogOutFilter::AnalogOutFilter() {
  // Column by column: the response of the plain recursion over one block to
  // a unit state value or a unit input, everything else 0.
  const Coefficients c{mB0, mB1, mA1, mC0, mC1, mC2, mD1, mD2};
  for (int32_t col = 0; col < kColumns; ++col) {
    Carried s;
    s.q = col == 0 ? 1.0 : 0.0;
    s.z1 = col == 1 ? 1.0 : 0.0;
    s.z2 = col == 2 ? 1.0 : 0.0;
    for (int32_t k = 0; k < kBlock; ++k) {
      mBlock.out[col][k] = s.Step(c, col - 3 == k ? 1.0 : 0.0);
    }
    mBlock.next[col][0] = s.q;
    mBlock.next[col][1] = s.z1;
    mBlock.next[col][2] = s.z2;
    mBlock.next[col][3] = 0.0;
  }
}

void AnalogOutFilter::Reset() {
  mLeft = ChannelState{};
  mRight = ChannelState{};
}

bool AnalogOutFilter::AtRest() const {
  const auto zero = [](const ChannelState& s) {
    return s.previousInput == 0.0 && s.previousHighPass == 0.0 && s.z1 == 0.0 && s.z2 == 0.0;
  };
  return zero(mLeft) && zero(mRight);
}

bool AnalogOutFilter::PassesSilence(ChannelState& s, const float* samples, int32_t count) {
  // A filter at rest fed +0.0 computes +0.0 everywhere (each sum has a +0.0
  // term, so no -0.0 survives a sample): the buffer already holds the result.
  // The state itself gets there once a tail has decayed below the smallest
  // normal double, which the audio thread flushes to zero.
  if (s.previousInput == 0.0 && s.previousHighPass == 0.0 && s.z1 == 0.0 && s.z2 == 0.0 &&
      AllPositiveZero(samples, count)) {
    s = ChannelState{};
    return true;
  }
  return false;
}

void AnalogOutFilter::ProcessChannel(ChannelState& s, float* samples, int32_t count) const {
  const Coefficients c{mB0, mB1, mA1, mC0, mC1, mC2, mD1, mD2};
  const int32_t blocks = BlocksFor(count);
  alignas(32) double state[4] = {mB1 * s.previousInput - mA1 * s.previousHighPass, s.z1, s.z2, 0.0};
  if (blocks > 0) {
    const SimdPath path = ActiveSimdPath();
    if (path == SimdPath::kWide) {
      avx2::BlocksOfOne(mBlock, state, samples, blocks);
    } else if (path == SimdPath::kSse2) {
      sse2::BlocksOfOne(mBlock, state, samples, blocks);
    } else {
      scalar::BlocksOfOne(mBlock, state, samples, blocks);
    }
  }
  Carried tail(state);
  double x = 0.0;
  for (int32_t i = blocks * kBlock; i < count; ++i) {
    x = samples[i];
    samples[i] = static_cast<float>(tail.Step(c, x));
  }
  s.previousInput = x;
  s.previousHighPass = tail.h;
  s.z1 = tail.z1;
  s.z2 = tail.z2;
}

void AnalogOutFilter::ProcessBoth(float* left, float* right, int32_t count) {
  const Coefficients c{mB0, mB1, mA1, mC0, mC1, mC2, mD1, mD2};
  const int32_t blocks = BlocksFor(count);
  alignas(32) double stateL[4] = {mB1 * mLeft.previousInput - mA1 * mLeft.previousHighPass, mLeft.z1, mLeft.z2, 0.0};
  alignas(32) double stateR[4] = {mB1 * mRight.previousInput - mA1 * mRight.previousHighPass, mRight.z1, mRight.z2,
                                  0.0};
  if (blocks > 0) {
    const SimdPath path = ActiveSimdPath();
    if (path == SimdPath::kWide) {
      avx2::BlocksOfBoth(mBlock, stateL, stateR, left, right, blocks);
    } else if (path == SimdPath::kSse2) {
      sse2::BlocksOfBoth(mBlock, stateL, stateR, left, right, blocks);
    } else {
      scalar::BlocksOfBoth(mBlock, stateL, stateR, left, right, blocks);
    }
  }
  Carried l(stateL), r(stateR);
  double xl = 0.0, xr = 0.0;
  for (int32_t i = blocks * kBlock; i < count; ++i) {
    xl = left[i];
    xr = right[i];
    left[i] = static_cast<float>(l.Step(c, xl));
    right[i] = static_cast<float>(r.Step(c, xr));
  }
  mLeft = ChannelState{xl, l.h, l.z1, l.z2};
  mRight = ChannelState{xr, r.h, r.z1, r.z2};
}

void AnalogOutFilter::Process(float* left, float* right, int32_t count) {
  if (count <= 0) return;
  const bool leftQuiet = PassesSilence(mLeft, left, count);
  const bool rightQuiet = PassesSilence(mRight, right, count);
  if (!leftQuiet && !rightQuiet) {
    ProcessBoth(left, right, count);
  } else if (!leftQuiet) {
    ProcessChannel(mLeft, left, count);
  } else if (!rightQuiet) {
    ProcessChannel(mRight, right, count);
  }
}

}  // namespace qrvn
