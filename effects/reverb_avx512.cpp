#include "effects/reverb_core.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

#include <algorithm>

// The network of RunNetworkAvx2 with all eight lines in one 512-bit
// register: half the instructions, and the loop's values fit the 32
// registers instead of going to memory and back every sample. AVX-512F
// brings fused multiply-add, which GCC would form from a multiply and an
// add and so round differently from the other paths: not here
// (QRVN_SEPARATE_MULTIPLY_ADD), so every lane rounds exactly as the scalar,
// SSE2 and AVX2 code do.
namespace qrvn::dsp::rvb {
namespace {

#define QRVN_NET512 __attribute__((target("avx512f,avx512dq,avx512vl"))) QRVN_SEPARATE_MULTIPLY_ADD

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

}  // namespace

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions undefined on purpose, which its own analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

QRVN_NET512 void RunNetworkAvx512(const NetworkLanes& net, const double* input, int count, double loopGain,
                                  double excursion, int modOffset, int resyncInterval) {
  const __m512d twoPi = _mm512_set1_pd(kTwoPi);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d offset = _mm512_set1_pd(static_cast<double>(modOffset));
  const __m512d depth = _mm512_set1_pd(excursion);
  const __m512d inc = _mm512_loadu_pd(net.increment);
  const __m512d rc = _mm512_loadu_pd(net.rotCos);
  const __m512d rs = _mm512_loadu_pd(net.rotSin);
  const __m512d dc = _mm512_loadu_pd(net.dampCoef);
  __m512d ph = _mm512_loadu_pd(net.phase);
  __m512d sn = _mm512_loadu_pd(net.sin);
  __m512d cs = _mm512_loadu_pd(net.cos);
  __m512d dm = _mm512_loadu_pd(net.damped);
  // Where each line's read starts before the modulation: delay + offset
  // behind the write index; the line's start in memory is added to it.
  const __m256i back = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(net.delay)),
                                        _mm256_set1_epi32(modOffset));
  const __m256i mask = _mm256_set1_epi32(net.mask);
  const __m256i base = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(net.size));
  const __m256i oneI = _mm256_set1_epi32(1);
  const __m512d vscale = _mm512_set1_pd(loopGain / std::sqrt(8.0));
  double* const data = net.data;
  const size_t n = static_cast<size_t>(net.size);
  int w = *net.write;
  int zeroRun = *net.zeroRun;
  int countdown = *net.resyncCountdown;

  for (int j = 0; j < count; ++j) {
    // The LFOs: phase on, the vector turned by one increment.
    ph = _mm512_add_pd(ph, inc);
    ph = _mm512_mask_sub_pd(ph, _mm512_cmp_pd_mask(ph, twoPi, _CMP_GT_OQ), ph, twoPi);
    const __m512d s = _mm512_add_pd(_mm512_mul_pd(sn, rc), _mm512_mul_pd(cs, rs));
    const __m512d c = _mm512_sub_pd(_mm512_mul_pd(cs, rc), _mm512_mul_pd(sn, rs));
    sn = s;
    cs = c;

    // Modulated reads: u = offset - excursion x sin, split into whole and fraction.
    const __m512d u = _mm512_sub_pd(offset, _mm512_mul_pd(depth, s));
    const __m256i whole = _mm512_cvttpd_epi32(u);
    const __m512d f = _mm512_sub_pd(u, _mm512_cvtepi32_pd(whole));
    const __m256i i = _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(w), _mm256_sub_epi32(back, whole)), mask);
    __m512d a, b;
    // A read at a line's last sample takes its next one from the line's
    // start: gathered then; otherwise each pair lies side by side.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(i, mask)) == 0) [[likely]] {
      LoadPairs8(data, _mm256_add_epi32(base, i), a, b);
    } else {
      const __m256i next = _mm256_and_si256(_mm256_add_epi32(i, oneI), mask);
      a = _mm512_i32gather_pd(_mm256_add_epi32(base, i), data, 8);
      b = _mm512_i32gather_pd(_mm256_add_epi32(base, next), data, 8);
    }
    const __m512d r = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(one, f), a), _mm512_mul_pd(f, b));

    // Damping.
    dm = FlushDenormal8(_mm512_add_pd(dm, _mm512_mul_pd(_mm512_sub_pd(r, dm), dc)));

    if (--countdown <= 0) {
      _mm512_storeu_pd(net.phase, ph);
      ResyncLfos(net.phase, net.sin, net.cos);
      sn = _mm512_loadu_pd(net.sin);
      cs = _mm512_loadu_pd(net.cos);
      countdown = resyncInterval;
    }

    // The Hadamard transform in three butterflies, each lane adding or
    // subtracting exactly the pair the written-out transform does.
    // Distance 1: (m0 + m1, m0 - m1, m2 + m3, m2 - m3, ...).
    const __m512d p = Butterfly(_mm512_movedup_pd(dm), _mm512_permute_pd(dm, 0xFF), 0xAA);
    // Distance 2: (a0 + a2, a1 + a3, a0 - a2, a1 - a3, ...).
    const __m512d q = Butterfly(_mm512_permutex_pd(p, _MM_SHUFFLE(1, 0, 1, 0)),
                                _mm512_permutex_pd(p, _MM_SHUFFLE(3, 2, 3, 2)), 0xCC);
    // Distance 4, then the loop gain and the input.
    const __m512d h = Butterfly(_mm512_shuffle_f64x2(q, q, 0x44), _mm512_shuffle_f64x2(q, q, 0xEE), 0xF0);
    const __m512d out = _mm512_add_pd(_mm512_mul_pd(h, vscale), _mm512_set1_pd(input[j]));

    const __mmask8 nonzero = _mm512_cmp_pd_mask(dm, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    zeroRun = input[j] == 0.0 && nonzero == 0 ? std::min(zeroRun + 1, net.size) : 0;

    StoreLineSamples(data + w, n, _mm512_castpd512_pd128(out), _mm512_extractf64x2_pd(out, 1),
                     _mm512_extractf64x2_pd(out, 2), _mm512_extractf64x2_pd(out, 3));
    w = (w + 1) & net.mask;
  }

  _mm512_storeu_pd(net.phase, ph);
  _mm512_storeu_pd(net.sin, sn);
  _mm512_storeu_pd(net.cos, cs);
  _mm512_storeu_pd(net.damped, dm);
  *net.write = w;
  *net.zeroRun = zeroRun;
  *net.resyncCountdown = countdown;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace qrvn::dsp::rvb
#endif
