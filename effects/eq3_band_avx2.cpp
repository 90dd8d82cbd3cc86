#include "effects/eq3_band.h"
#include "effects/effect_simd.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

// Only AVX2 is enabled here, not FMA, so no multiply and add is fused and
// every lane rounds exactly as the SSE2 code does.
namespace qrvn::dsp {
namespace {

constexpr int kPairs = (EQ3Band::kNumSections + 1) / 2;

__attribute__((target("avx2"))) inline __m256d Pair(Stereo2 lo, Stereo2 hi) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(reinterpret_cast<__m128d>(lo)), reinterpret_cast<__m128d>(hi),
                              1);
}

__attribute__((target("avx2"))) inline Stereo2 Low(__m256d v) {
  return reinterpret_cast<Stereo2>(_mm256_castpd256_pd128(v));
}

__attribute__((target("avx2"))) inline Stereo2 High(__m256d v) {
  return reinterpret_cast<Stereo2>(_mm256_extractf128_pd(v, 1));
}

__attribute__((target("avx2"))) inline __m256d FlushDenormal4(__m256d x) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(1e-30), _CMP_LT_OQ);
  return _mm256_andnot_pd(tiny, x);
}

}  // namespace

// Two sections per register, each in its pair of lanes (left, right); the
// last register's upper half is a pass-through section whose output nobody
// reads. A section's input at a step is what the section before it gave at
// the step before, which is that section's y1: the upper half of the
// register before and the lower half of its own register.
__attribute__((target("avx2"))) void RunEqSkewedAvx2(StereoBiquad* sec, double* left, double* right, int from,
                                                    int to) {
  constexpr int kS = EQ3Band::kNumSections;
  const StereoBiquad pass;
  const StereoBiquad* s[2 * kPairs];
  for (int k = 0; k < kS; ++k) s[k] = &sec[k];
  for (int k = kS; k < 2 * kPairs; ++k) s[k] = &pass;
  __m256d b0[kPairs], b1[kPairs], b2[kPairs], a1[kPairs], a2[kPairs];
  __m256d x1[kPairs], x2[kPairs], y1[kPairs], y2[kPairs];
  for (int j = 0; j < kPairs; ++j) {
    const StereoBiquad& lo = *s[2 * j];
    const StereoBiquad& hi = *s[2 * j + 1];
    b0[j] = Pair(lo.vb0, hi.vb0);
    b1[j] = Pair(lo.vb1, hi.vb1);
    b2[j] = Pair(lo.vb2, hi.vb2);
    a1[j] = Pair(lo.va1, hi.va1);
    a2[j] = Pair(lo.va2, hi.va2);
    x1[j] = Pair(lo.x1, hi.x1);
    x2[j] = Pair(lo.x2, hi.x2);
    y1[j] = Pair(lo.y1, hi.y1);
    y2[j] = Pair(lo.y2, hi.y2);
  }
  for (int t = from; t < to; ++t) {
    __m256d x[kPairs];
    x[0] = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set_pd(right[t], left[t])),
                                _mm256_castpd256_pd128(y1[0]), 1);
#pragma GCC unroll 4
    for (int j = 1; j < kPairs; ++j) x[j] = _mm256_permute2f128_pd(y1[j - 1], y1[j], 0x21);
#pragma GCC unroll 4
    for (int j = 0; j < kPairs; ++j) {
      // As StereoBiquad::Process: b0 x + ((b1 x1 - a1 y1) + (b2 x2 - a2 y2)).
      const __m256d feed = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[j], x1[j]), _mm256_mul_pd(a1[j], y1[j])),
                                         _mm256_sub_pd(_mm256_mul_pd(b2[j], x2[j]), _mm256_mul_pd(a2[j], y2[j])));
      const __m256d y = FlushDenormal4(_mm256_add_pd(_mm256_mul_pd(b0[j], x[j]), feed));
      x2[j] = x1[j];
      x1[j] = x[j];
      y2[j] = y1[j];
      y1[j] = y;
    }
    const __m128d out = (kS & 1) != 0 ? _mm256_castpd256_pd128(y1[kPairs - 1]) : _mm256_extractf128_pd(y1[kPairs - 1], 1);
    _mm_storel_pd(&left[t - (kS - 1)], out);
    _mm_storeh_pd(&right[t - (kS - 1)], out);
  }
  for (int j = 0; j < kPairs; ++j) {
    for (int h = 0; h < 2; ++h) {
      const int k = 2 * j + h;
      if (k >= kS) break;
      sec[k].x1 = h == 0 ? Low(x1[j]) : High(x1[j]);
      sec[k].x2 = h == 0 ? Low(x2[j]) : High(x2[j]);
      sec[k].y1 = h == 0 ? Low(y1[j]) : High(y1[j]);
      sec[k].y2 = h == 0 ? Low(y2[j]) : High(y2[j]);
    }
  }
}

}  // namespace qrvn::dsp
#endif
