#include "effects/reverb_core.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

#include <algorithm>

// The network (effects/reverb_network.inc) with all eight lines in one
// 512-bit register: half the instructions of the AVX2 lanes, and the loop's
// values fit the 32 registers instead of going to memory and back every
// sample. AVX-512F brings fused multiply-add, which GCC would form from a
// multiply and an add and so round differently from the other paths: not
// here (QRVN_SEPARATE_MULTIPLY_ADD), so every lane rounds exactly as the
// scalar, SSE2 and AVX2 code do.
namespace qrvn::dsp::rvb {
namespace {

#define QRVN_NET512 __attribute__((target("avx512f,avx512dq,avx512vl"))) QRVN_SEPARATE_MULTIPLY_ADD
#define QRVN_NET512_HOT [[gnu::always_inline]] QRVN_NET512 static inline

QRVN_NET512 inline __m512d FlushDenormal8(__m512d x) {
  const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(1e-30), _CMP_LT_OQ);
  return _mm512_mask_mov_pd(x, tiny, _mm512_setzero_pd());
}

// Sum where `mask` has no bit, difference where it has: one butterfly of
// the Hadamard transform.
QRVN_NET512 inline __m512d Butterfly(__m512d a, __m512d b, __mmask8 mask) {
  return _mm512_mask_sub_pd(_mm512_add_pd(a, b), mask, a, b);
}

// The samples at index and index + 1 of the eight lines, one line per
// lane: a in `at`, b in `next`. `index` holds each line's start plus its
// read index; no read index may be the line's last. Each pair is one
// 16-byte load.
QRVN_NET512 inline void LoadPairs8(const double* base, __m256i index, __m512d& at, __m512d& next) {
  const __m128i lo = _mm256_castsi256_si128(index);
  const __m128i hi = _mm256_extracti128_si256(index, 1);
  const __m128d p0 = _mm_loadu_pd(base + _mm_cvtsi128_si32(lo));
  const __m128d p1 = _mm_loadu_pd(base + _mm_extract_epi32(lo, 1));
  const __m128d p2 = _mm_loadu_pd(base + _mm_extract_epi32(lo, 2));
  const __m128d p3 = _mm_loadu_pd(base + _mm_extract_epi32(lo, 3));
  const __m128d p4 = _mm_loadu_pd(base + _mm_cvtsi128_si32(hi));
  const __m128d p5 = _mm_loadu_pd(base + _mm_extract_epi32(hi, 1));
  const __m128d p6 = _mm_loadu_pd(base + _mm_extract_epi32(hi, 2));
  const __m128d p7 = _mm_loadu_pd(base + _mm_extract_epi32(hi, 3));
  // even: a0 b0 | a2 b2 | a4 b4 | a6 b6; odd: a1 b1 | a3 b3 | ...
  const __m512d even = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1)),
                                          _mm256_insertf128_pd(_mm256_castpd128_pd256(p4), p6, 1), 1);
  const __m512d odd = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1)),
                                         _mm256_insertf128_pd(_mm256_castpd128_pd256(p5), p7, 1), 1);
  at = _mm512_unpacklo_pd(even, odd);
  next = _mm512_unpackhi_pd(even, odd);
}

// The eight lines in one register.
struct Avx512NetworkLanes {
  using D = __m512d;
  using I = __m256i;

  QRVN_NET512_HOT D Splat(double x) { return _mm512_set1_pd(x); }
  QRVN_NET512_HOT D Load(const double* p) { return _mm512_loadu_pd(p); }
  QRVN_NET512_HOT void Store(double* p, D v) { _mm512_storeu_pd(p, v); }
  QRVN_NET512_HOT D Add(D a, D b) { return _mm512_add_pd(a, b); }
  QRVN_NET512_HOT D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
  QRVN_NET512_HOT D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
  QRVN_NET512_HOT D WrapPhase(D ph, D twoPi) {
    return _mm512_mask_sub_pd(ph, _mm512_cmp_pd_mask(ph, twoPi, _CMP_GT_OQ), ph, twoPi);
  }
  QRVN_NET512_HOT D FlushDenormal(D x) { return FlushDenormal8(x); }
  QRVN_NET512_HOT I Truncate(D u) { return _mm512_cvttpd_epi32(u); }
  QRVN_NET512_HOT D ToDouble(I v) { return _mm512_cvtepi32_pd(v); }

  QRVN_NET512_HOT I SplatI(int x) { return _mm256_set1_epi32(x); }
  QRVN_NET512_HOT I LoadI(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  QRVN_NET512_HOT I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
  QRVN_NET512_HOT I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  QRVN_NET512_HOT I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  // k x size for line k.
  QRVN_NET512_HOT I LineStarts(int size) {
    return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(size));
  }
  QRVN_NET512_HOT bool AnyEqual(I a, I b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) != 0; }

  QRVN_NET512_HOT void LoadPairs(const double* base, I index, D& at, D& next) { LoadPairs8(base, index, at, next); }
  QRVN_NET512_HOT D Gather(const double* base, I index) { return _mm512_i32gather_pd(index, base, 8); }
  // Three butterflies, each lane adding or subtracting exactly the pair the
  // written-out transform does. Distance 1: (m0 + m1, m0 - m1, m2 + m3,
  // m2 - m3, ...); distance 2: (a0 + a2, a1 + a3, a0 - a2, a1 - a3, ...);
  // distance 4.
  QRVN_NET512_HOT D Hadamard(D m) {
    const __m512d p = Butterfly(_mm512_movedup_pd(m), _mm512_permute_pd(m, 0xFF), 0xAA);
    const __m512d q = Butterfly(_mm512_permutex_pd(p, _MM_SHUFFLE(1, 0, 1, 0)),
                                _mm512_permutex_pd(p, _MM_SHUFFLE(3, 2, 3, 2)), 0xCC);
    return Butterfly(_mm512_shuffle_f64x2(q, q, 0x44), _mm512_shuffle_f64x2(q, q, 0xEE), 0xF0);
  }
  QRVN_NET512_HOT bool AnyNonzero(D v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_UQ) != 0; }
  QRVN_NET512_HOT void StoreLines(double* at, size_t stride, D v) {
    StoreLineSamples(at, stride, _mm512_castpd512_pd128(v), _mm512_extractf64x2_pd(v, 1), _mm512_extractf64x2_pd(v, 2),
                     _mm512_extractf64x2_pd(v, 3));
  }
};

}  // namespace

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions undefined on purpose, which its own analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define QRVN_NETWORK_LANES Avx512NetworkLanes
#define QRVN_NETWORK_TARGET QRVN_NET512
#include "effects/reverb_network.inc"
#undef QRVN_NETWORK_TARGET
#undef QRVN_NETWORK_LANES

QRVN_NET512 void RunNetworkAvx512(const NetworkLanes& net, const double* input, int count, double loopGain,
                                  double excursion, int modOffset, int resyncInterval) {
  Network<Avx512NetworkLanes>::Run(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

QRVN_NET512 int SumTapsAvx512(const TapSet& taps, int count, double* sum) {
  return Network<Avx512NetworkLanes>::SumTaps(taps, count, sum);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef QRVN_NET512_HOT
#undef QRVN_NET512

}  // namespace qrvn::dsp::rvb
#endif
