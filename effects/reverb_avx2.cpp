#include "effects/reverb_core.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

#include <algorithm>

// Only AVX2 is enabled here, not FMA, so no multiply and add is fused and
// every lane rounds exactly as the scalar and SSE2 code do.
namespace qrvn::dsp::rvb {
namespace {

#define QRVN_NET256 __attribute__((target("avx2")))
#define QRVN_NET256_HOT [[gnu::always_inline]] QRVN_NET256 static inline

__attribute__((target("avx2"))) inline __m256d FlushDenormal4(__m256d x) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(1e-30), _CMP_LT_OQ);
  return _mm256_andnot_pd(tiny, x);
}

// A gather of four doubles. The masked form with every lane selected: the
// plain one starts from an undefined register, which GCC 12 warns about.
__attribute__((target("avx2"))) inline __m256d Gather4(const double* base, __m128i index) {
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, index, all, 8);
}

// The samples at index and index + 1 of four lines, one line per lane: a
// in `at`, b in `next`. `index` holds each line's start plus its read
// index; no read index may be the line's last (its next sample wraps to
// the line's start). Each pair is one 16-byte load, cheaper than gathers.
__attribute__((target("avx2"))) inline void LoadPairs4(const double* base, __m128i index, __m256d& at,
                                                      __m256d& next) {
  const __m128d p0 = _mm_loadu_pd(base + _mm_cvtsi128_si32(index));
  const __m128d p1 = _mm_loadu_pd(base + _mm_extract_epi32(index, 1));
  const __m128d p2 = _mm_loadu_pd(base + _mm_extract_epi32(index, 2));
  const __m128d p3 = _mm_loadu_pd(base + _mm_extract_epi32(index, 3));
  const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);  // a0 b0 | a2 b2
  const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);   // a1 b1 | a3 b3
  at = _mm256_unpacklo_pd(even, odd);
  next = _mm256_unpackhi_pd(even, odd);
}

// The eight lines as two four-lane registers each: lines 0..3 and 4..7.
struct Avx2NetworkLanes {
  struct D {
    __m256d lo, hi;
  };
  struct I {
    __m128i lo, hi;
  };

  QRVN_NET256_HOT D Splat(double x) {
    const __m256d v = _mm256_set1_pd(x);
    return {v, v};
  }
  QRVN_NET256_HOT D Load(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
  QRVN_NET256_HOT void Store(double* p, D v) {
    _mm256_storeu_pd(p, v.lo);
    _mm256_storeu_pd(p + 4, v.hi);
  }
  QRVN_NET256_HOT D Add(D a, D b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
  QRVN_NET256_HOT D Sub(D a, D b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
  QRVN_NET256_HOT D Mul(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
  QRVN_NET256_HOT __m256d WrapPhase4(__m256d ph, __m256d twoPi) {
    return _mm256_sub_pd(ph, _mm256_and_pd(twoPi, _mm256_cmp_pd(ph, twoPi, _CMP_GT_OQ)));
  }
  QRVN_NET256_HOT D WrapPhase(D ph, D twoPi) { return {WrapPhase4(ph.lo, twoPi.lo), WrapPhase4(ph.hi, twoPi.hi)}; }
  QRVN_NET256_HOT D FlushDenormal(D x) { return {FlushDenormal4(x.lo), FlushDenormal4(x.hi)}; }
  QRVN_NET256_HOT I Truncate(D u) { return {_mm256_cvttpd_epi32(u.lo), _mm256_cvttpd_epi32(u.hi)}; }
  QRVN_NET256_HOT D ToDouble(I v) { return {_mm256_cvtepi32_pd(v.lo), _mm256_cvtepi32_pd(v.hi)}; }

  QRVN_NET256_HOT I SplatI(int x) { return {_mm_set1_epi32(x), _mm_set1_epi32(x)}; }
  QRVN_NET256_HOT I LoadI(const int* p) {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    return {_mm_loadu_si128(q), _mm_loadu_si128(q + 1)};
  }
  QRVN_NET256_HOT I AddI(I a, I b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
  QRVN_NET256_HOT I SubI(I a, I b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
  QRVN_NET256_HOT I AndI(I a, I b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
  // k x size for line k.
  QRVN_NET256_HOT I LineStarts(int size) {
    const __m128i lo = _mm_setr_epi32(0, size, 2 * size, 3 * size);
    return {lo, _mm_add_epi32(lo, _mm_set1_epi32(4 * size))};
  }
  QRVN_NET256_HOT bool AnyEqual(I a, I b) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(a.lo, b.lo), _mm_cmpeq_epi32(a.hi, b.hi))) != 0;
  }

  QRVN_NET256_HOT void LoadPairs(const double* base, I index, D& at, D& next) {
    LoadPairs4(base, index.lo, at.lo, next.lo);
    LoadPairs4(base, index.hi, at.hi, next.hi);
  }
  QRVN_NET256_HOT D Gather(const double* base, I index) { return {Gather4(base, index.lo), Gather4(base, index.hi)}; }
  // Distance 1: (m0 + m1, m0 - m1, m2 + m3, m2 - m3); distance 2: (a0 + a2,
  // a1 + a3, a0 - a2, a1 - a3); distance 4 between the two registers.
  QRVN_NET256_HOT __m256d Butterflies4(__m256d m) {
    const __m256d e = _mm256_movedup_pd(m), o = _mm256_permute_pd(m, 0xF);
    const __m256d p = _mm256_blend_pd(_mm256_add_pd(e, o), _mm256_sub_pd(e, o), 0xA);
    const __m256d lo = _mm256_permute2f128_pd(p, p, 0x00), hi = _mm256_permute2f128_pd(p, p, 0x11);
    return _mm256_blend_pd(_mm256_add_pd(lo, hi), _mm256_sub_pd(lo, hi), 0xC);
  }
  QRVN_NET256_HOT D Hadamard(D m) {
    const __m256d q0 = Butterflies4(m.lo), q1 = Butterflies4(m.hi);
    return {_mm256_add_pd(q0, q1), _mm256_sub_pd(q0, q1)};
  }
  QRVN_NET256_HOT bool AnyNonzero(D v) {
    const __m256d zero = _mm256_setzero_pd();
    return (_mm256_movemask_pd(_mm256_cmp_pd(v.lo, zero, _CMP_NEQ_UQ)) |
            _mm256_movemask_pd(_mm256_cmp_pd(v.hi, zero, _CMP_NEQ_UQ))) != 0;
  }
  QRVN_NET256_HOT void StoreLines(double* at, size_t stride, D v) {
    StoreLineSamples(at, stride, _mm256_castpd256_pd128(v.lo), _mm256_extractf128_pd(v.lo, 1),
                     _mm256_castpd256_pd128(v.hi), _mm256_extractf128_pd(v.hi, 1));
  }
};

}  // namespace

#define QRVN_NETWORK_LANES Avx2NetworkLanes
#define QRVN_NETWORK_TARGET QRVN_NET256
#include "effects/reverb_network.inc"
#undef QRVN_NETWORK_TARGET
#undef QRVN_NETWORK_LANES

QRVN_NET256 void RunNetworkAvx2(const NetworkLanes& net, const double* input, int count, double loopGain,
                                double excursion, int modOffset, int resyncInterval) {
  Network<Avx2NetworkLanes>::Run(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

QRVN_NET256 void SumTapsAvx2(const TapSet& taps, int count, double* sum) {
  const int j = Avx512Active() ? SumTapsAvx512(taps, count, sum) : Network<Avx2NetworkLanes>::SumTaps(taps, count, sum);
  SumTaps(taps, j, count, sum);
}

__attribute__((target("avx2"))) int AllpassAvx2(const double* d, double* v, double* x, int count, double g) {
  const __m256d vg = _mm256_set1_pd(g);
  const __m256d zero = _mm256_setzero_pd();
  int last = -1;
  int t = 0;
  for (; t + 4 <= count; t += 4) {
    const __m256d dv = _mm256_loadu_pd(d + t);
    const __m256d value = FlushDenormal4(_mm256_sub_pd(_mm256_loadu_pd(x + t), _mm256_mul_pd(vg, dv)));
    _mm256_storeu_pd(v + t, value);
    _mm256_storeu_pd(x + t, _mm256_add_pd(_mm256_mul_pd(vg, value), dv));
    const int nonzero = _mm256_movemask_pd(_mm256_cmp_pd(value, zero, _CMP_NEQ_UQ));
    if (nonzero != 0) last = t + 31 - __builtin_clz(static_cast<unsigned>(nonzero));
  }
  for (; t < count; ++t) {
    const double dt = d[t];
    const double value = FlushDenormal(x[t] - g * dt);
    v[t] = value;
    x[t] = g * value + dt;
    if (value != 0.0) last = t;
  }
  return last;
}

#undef QRVN_NET256_HOT
#undef QRVN_NET256

}  // namespace qrvn::dsp::rvb
#endif
