#pragma once
// Vectors of doubles for the effects' block kernels (effects/fx_kernels.inc),
// which are written once over a lanes type and built once per instruction
// set: two lanes in one 16-byte vector (SSE2 on x86-64; built on every
// processor, run on the SSE2 path and on the scalar one), four in an AVX2
// register and eight in an AVX-512 register. Every lane does the arithmetic of the others in the same order,
// and no multiply is fused with its add, so all give the same bits.
//
// A lanes type L gives kWidth (doubles) and the vector type V, and the
// functions below; values are stereo pairs (left, right) side by side, pair
// k in lanes 2k and 2k + 1.
#include <cmath>
#include <cstring>

#include "effects/effect_base.h"
#include "effects/effect_simd.h"

#if QRVN_FX_HAS_WIDE_LANES
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvn::dsp::fx {

struct Lanes2 {
  static constexpr int kWidth = 2;
  using V = Stereo2;
  [[gnu::always_inline]] static inline V Splat(double x) { return Splat2(x); }
  [[gnu::always_inline]] static inline V Load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static inline void Store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  [[gnu::always_inline]] static inline V Add(V a, V b) { return a + b; }
  [[gnu::always_inline]] static inline V Sub(V a, V b) { return a - b; }
  [[gnu::always_inline]] static inline V Mul(V a, V b) { return a * b; }
  [[gnu::always_inline]] static inline V Div(V a, V b) { return a / b; }
  // One instruction where there is one (correctly rounded either way).
  [[gnu::always_inline]] static inline V Sqrt(V a) {
#if defined(__SSE2__)
    return reinterpret_cast<V>(_mm_sqrt_pd(reinterpret_cast<__m128d>(a)));
#else
    return V{std::sqrt(a[0]), std::sqrt(a[1])};
#endif
  }
  [[gnu::always_inline]] static inline V FlushDenormal(V x) { return FlushDenormal2(x); }
  // As FlushChanges2 and AnyBits2 (effect_base.h).
  [[gnu::always_inline]] static inline V FlushChanges(V acc, V x) { return FlushChanges2(acc, x); }
  [[gnu::always_inline]] static inline bool AnyBits(V v) { return AnyBits2(v); }
  // Bit k set where lane k is not 0 (NaN counts as not 0).
  [[gnu::always_inline]] static inline unsigned NonzeroBits(V v) {
    return (v[0] != 0.0 ? 1u : 0u) | (v[1] != 0.0 ? 2u : 0u);
  }
  // The pair p in every pair.
  [[gnu::always_inline]] static inline V Repeat(Stereo2 p) { return p; }
  // Pair k holds x[k] twice.
  [[gnu::always_inline]] static inline V DupSamples(const double* x) { return Splat2(x[0]); }
  // Pair K.
  template <int K>
  [[gnu::always_inline]] static inline Stereo2 PairAt(V v) {
    static_assert(K == 0);
    return v;
  }
  // Pairs moved up by one: the top pair of `below` first, then the pairs of
  // `v` but its top one.
  [[gnu::always_inline]] static inline V ShiftInPair(V below, V v) {
    (void)v;
    return below;
  }
};

#if QRVN_FX_HAS_WIDE_LANES
struct Lanes4 {
  static constexpr int kWidth = 4;
  using V = __m256d;
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Splat(double x) { return _mm256_set1_pd(x); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Load(const double* p) { return _mm256_loadu_pd(p); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Add(V a, V b) { return _mm256_add_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Div(V a, V b) { return _mm256_div_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Sqrt(V a) { return _mm256_sqrt_pd(a); }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V FlushDenormal(V x) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(1e-30), _CMP_LT_OQ);
    return _mm256_andnot_pd(tiny, x);
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V FlushChanges(V acc, V x) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(1e-30), _CMP_LT_OQ);
    return _mm256_or_pd(acc, _mm256_and_pd(tiny, x));
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline bool AnyBits(V v) {
    return _mm256_testz_si256(_mm256_castpd_si256(v), _mm256_castpd_si256(v)) == 0;
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline unsigned NonzeroBits(V v) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V Repeat(Stereo2 p) {
    const __m128d h = reinterpret_cast<__m128d>(p);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(h), h, 1);
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V DupSamples(const double* x) {
    return _mm256_setr_pd(x[0], x[0], x[1], x[1]);
  }
  template <int K>
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline Stereo2 PairAt(V v) {
    static_assert(K == 0 || K == 1);
    if constexpr (K == 0) {
      return reinterpret_cast<Stereo2>(_mm256_castpd256_pd128(v));
    } else {
      return reinterpret_cast<Stereo2>(_mm256_extractf128_pd(v, 1));
    }
  }
  [[gnu::always_inline]] QRVN_FX_AVX2 static inline V ShiftInPair(V below, V v) {
    return _mm256_permute2f128_pd(below, v, 0x21);
  }
};

struct Lanes8 {
  static constexpr int kWidth = 8;
  using V = __m512d;
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Splat(double x) { return _mm512_set1_pd(x); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Load(const double* p) { return _mm512_loadu_pd(p); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Add(V a, V b) { return _mm512_add_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Div(V a, V b) { return _mm512_div_pd(a, b); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Sqrt(V a) { return _mm512_sqrt_pd(a); }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V FlushDenormal(V x) {
    const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(1e-30), _CMP_LT_OQ);
    return _mm512_mask_mov_pd(x, tiny, _mm512_setzero_pd());
  }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V FlushChanges(V acc, V x) {
    const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(1e-30), _CMP_LT_OQ);
    return _mm512_castsi512_pd(
        _mm512_or_si512(_mm512_castpd_si512(acc), _mm512_castpd_si512(_mm512_maskz_mov_pd(tiny, x))));
  }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline bool AnyBits(V v) {
    return _mm512_test_epi64_mask(_mm512_castpd_si512(v), _mm512_castpd_si512(v)) != 0;
  }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline unsigned NonzeroBits(V v) {
    return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V Repeat(Stereo2 p) {
    return _mm512_broadcast_f64x2(reinterpret_cast<__m128d>(p));
  }
  template <int K>
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline Stereo2 PairAt(V v) {
    static_assert(K >= 0 && K < 4);
    if constexpr (K == 0) {
      return reinterpret_cast<Stereo2>(_mm512_castpd512_pd128(v));
    } else {
      return reinterpret_cast<Stereo2>(_mm512_extractf64x2_pd(v, K));
    }
  }
  [[gnu::always_inline]] QRVN_FX_AVX512 static inline V ShiftInPair(V below, V v) {
    return _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(below), 6));
  }
};
#endif

}  // namespace qrvn::dsp::fx
