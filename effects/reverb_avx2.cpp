#include "effects/reverb_core.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

#include <algorithm>

// Only AVX2 is enabled here, not FMA, so no multiply and add is fused and
// every lane rounds exactly as the scalar and SSE2 code do.
namespace qrvn::dsp::rvb {
namespace {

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

}  // namespace

__attribute__((target("avx2"))) void RunNetworkAvx2(const NetworkLanes& net, const double* input, int count,
                                                    double loopGain, double excursion, int modOffset,
                                                    int resyncInterval) {
  const __m256d twoPi = _mm256_set1_pd(kTwoPi);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d offset = _mm256_set1_pd(static_cast<double>(modOffset));
  const __m256d depth = _mm256_set1_pd(excursion);
  const __m256d inc0 = _mm256_loadu_pd(net.increment), inc1 = _mm256_loadu_pd(net.increment + 4);
  const __m256d rc0 = _mm256_loadu_pd(net.rotCos), rc1 = _mm256_loadu_pd(net.rotCos + 4);
  const __m256d rs0 = _mm256_loadu_pd(net.rotSin), rs1 = _mm256_loadu_pd(net.rotSin + 4);
  const __m256d dc0 = _mm256_loadu_pd(net.dampCoef), dc1 = _mm256_loadu_pd(net.dampCoef + 4);
  __m256d ph0 = _mm256_loadu_pd(net.phase), ph1 = _mm256_loadu_pd(net.phase + 4);
  __m256d sn0 = _mm256_loadu_pd(net.sin), sn1 = _mm256_loadu_pd(net.sin + 4);
  __m256d cs0 = _mm256_loadu_pd(net.cos), cs1 = _mm256_loadu_pd(net.cos + 4);
  __m256d dm0 = _mm256_loadu_pd(net.damped), dm1 = _mm256_loadu_pd(net.damped + 4);
  // Where each line's read starts before the modulation: delay + offset
  // behind the write index; the line's start in memory is added to it.
  const __m128i back0 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(net.delay)),
                                      _mm_set1_epi32(modOffset));
  const __m128i back1 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(net.delay + 4)),
                                      _mm_set1_epi32(modOffset));
  const __m128i mask = _mm_set1_epi32(net.mask);
  const __m128i base0 = _mm_setr_epi32(0, net.size, 2 * net.size, 3 * net.size);
  const __m128i base1 = _mm_add_epi32(base0, _mm_set1_epi32(4 * net.size));
  const __m128i oneI = _mm_set1_epi32(1);
  const double scale = loopGain / std::sqrt(8.0);
  const __m256d vscale = _mm256_set1_pd(scale);
  const __m256d zero = _mm256_setzero_pd();
  double* const data = net.data;
  const size_t n = static_cast<size_t>(net.size);
  int w = *net.write;
  int zeroRun = *net.zeroRun;
  int countdown = *net.resyncCountdown;

  for (int j = 0; j < count; ++j) {
    // The LFOs: phase on, the vector turned by one increment.
    ph0 = _mm256_add_pd(ph0, inc0);
    ph1 = _mm256_add_pd(ph1, inc1);
    ph0 = _mm256_sub_pd(ph0, _mm256_and_pd(twoPi, _mm256_cmp_pd(ph0, twoPi, _CMP_GT_OQ)));
    ph1 = _mm256_sub_pd(ph1, _mm256_and_pd(twoPi, _mm256_cmp_pd(ph1, twoPi, _CMP_GT_OQ)));
    const __m256d s0 = _mm256_add_pd(_mm256_mul_pd(sn0, rc0), _mm256_mul_pd(cs0, rs0));
    const __m256d s1 = _mm256_add_pd(_mm256_mul_pd(sn1, rc1), _mm256_mul_pd(cs1, rs1));
    const __m256d c0 = _mm256_sub_pd(_mm256_mul_pd(cs0, rc0), _mm256_mul_pd(sn0, rs0));
    const __m256d c1 = _mm256_sub_pd(_mm256_mul_pd(cs1, rc1), _mm256_mul_pd(sn1, rs1));
    sn0 = s0;
    sn1 = s1;
    cs0 = c0;
    cs1 = c1;

    // Modulated reads: u = offset - excursion x sin, split into whole and fraction.
    const __m256d u0 = _mm256_sub_pd(offset, _mm256_mul_pd(depth, s0));
    const __m256d u1 = _mm256_sub_pd(offset, _mm256_mul_pd(depth, s1));
    const __m128i whole0 = _mm256_cvttpd_epi32(u0);
    const __m128i whole1 = _mm256_cvttpd_epi32(u1);
    const __m256d f0 = _mm256_sub_pd(u0, _mm256_cvtepi32_pd(whole0));
    const __m256d f1 = _mm256_sub_pd(u1, _mm256_cvtepi32_pd(whole1));
    const __m128i wv = _mm_set1_epi32(w);
    const __m128i i0 = _mm_and_si128(_mm_sub_epi32(wv, _mm_sub_epi32(back0, whole0)), mask);
    const __m128i i1 = _mm_and_si128(_mm_sub_epi32(wv, _mm_sub_epi32(back1, whole1)), mask);
    __m256d a0, a1, b0, b1;
    // A read at a line's last sample takes its next one from the line's
    // start: gathered then; otherwise each pair lies side by side.
    const __m128i last = _mm_or_si128(_mm_cmpeq_epi32(i0, mask), _mm_cmpeq_epi32(i1, mask));
    if (_mm_movemask_epi8(last) == 0) {
      LoadPairs4(data, _mm_add_epi32(base0, i0), a0, b0);
      LoadPairs4(data, _mm_add_epi32(base1, i1), a1, b1);
    } else {
      const __m128i j0 = _mm_and_si128(_mm_add_epi32(i0, oneI), mask);
      const __m128i j1 = _mm_and_si128(_mm_add_epi32(i1, oneI), mask);
      a0 = Gather4(data, _mm_add_epi32(base0, i0));
      a1 = Gather4(data, _mm_add_epi32(base1, i1));
      b0 = Gather4(data, _mm_add_epi32(base0, j0));
      b1 = Gather4(data, _mm_add_epi32(base1, j1));
    }
    const __m256d r0 = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f0), a0), _mm256_mul_pd(f0, b0));
    const __m256d r1 = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f1), a1), _mm256_mul_pd(f1, b1));

    // Damping.
    dm0 = FlushDenormal4(_mm256_add_pd(dm0, _mm256_mul_pd(_mm256_sub_pd(r0, dm0), dc0)));
    dm1 = FlushDenormal4(_mm256_add_pd(dm1, _mm256_mul_pd(_mm256_sub_pd(r1, dm1), dc1)));

    if (--countdown <= 0) {
      _mm256_storeu_pd(net.phase, ph0);
      _mm256_storeu_pd(net.phase + 4, ph1);
      ResyncLfos(net.phase, net.sin, net.cos);
      sn0 = _mm256_loadu_pd(net.sin);
      sn1 = _mm256_loadu_pd(net.sin + 4);
      cs0 = _mm256_loadu_pd(net.cos);
      cs1 = _mm256_loadu_pd(net.cos + 4);
      countdown = resyncInterval;
    }

    // The Hadamard transform in three butterflies, each lane adding or
    // subtracting exactly the pair the written-out transform does.
    // Distance 1: (m0 + m1, m0 - m1, m2 + m3, m2 - m3).
    const __m256d e0 = _mm256_movedup_pd(dm0), o0 = _mm256_permute_pd(dm0, 0xF);
    const __m256d e1 = _mm256_movedup_pd(dm1), o1 = _mm256_permute_pd(dm1, 0xF);
    const __m256d p0 = _mm256_blend_pd(_mm256_add_pd(e0, o0), _mm256_sub_pd(e0, o0), 0xA);
    const __m256d p1 = _mm256_blend_pd(_mm256_add_pd(e1, o1), _mm256_sub_pd(e1, o1), 0xA);
    // Distance 2: (a0 + a2, a1 + a3, a0 - a2, a1 - a3).
    const __m256d lo0 = _mm256_permute2f128_pd(p0, p0, 0x00), hi0 = _mm256_permute2f128_pd(p0, p0, 0x11);
    const __m256d lo1 = _mm256_permute2f128_pd(p1, p1, 0x00), hi1 = _mm256_permute2f128_pd(p1, p1, 0x11);
    const __m256d q0 = _mm256_blend_pd(_mm256_add_pd(lo0, hi0), _mm256_sub_pd(lo0, hi0), 0xC);
    const __m256d q1 = _mm256_blend_pd(_mm256_add_pd(lo1, hi1), _mm256_sub_pd(lo1, hi1), 0xC);
    // Distance 4, then the loop gain and the input.
    const __m256d in = _mm256_set1_pd(input[j]);
    const __m256d out0 = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(q0, q1), vscale), in);
    const __m256d out1 = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(q0, q1), vscale), in);

    const int nonzero = _mm256_movemask_pd(_mm256_cmp_pd(dm0, zero, _CMP_NEQ_UQ)) |
                        _mm256_movemask_pd(_mm256_cmp_pd(dm1, zero, _CMP_NEQ_UQ));
    zeroRun = input[j] == 0.0 && nonzero == 0 ? std::min(zeroRun + 1, net.size) : 0;

    StoreLineSamples(data + w, n, _mm256_castpd256_pd128(out0), _mm256_extractf128_pd(out0, 1),
                     _mm256_castpd256_pd128(out1), _mm256_extractf128_pd(out1, 1));
    w = (w + 1) & net.mask;
  }

  _mm256_storeu_pd(net.phase, ph0);
  _mm256_storeu_pd(net.phase + 4, ph1);
  _mm256_storeu_pd(net.sin, sn0);
  _mm256_storeu_pd(net.sin + 4, sn1);
  _mm256_storeu_pd(net.cos, cs0);
  _mm256_storeu_pd(net.cos + 4, cs1);
  _mm256_storeu_pd(net.damped, dm0);
  _mm256_storeu_pd(net.damped + 4, dm1);
  *net.write = w;
  *net.zeroRun = zeroRun;
  *net.resyncCountdown = countdown;
}

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The first whole eights of samples of SumTapsAvx2, eight samples a
// register; returns how many it summed. AVX-512F brings fused multiply-add,
// which GCC would form from a multiply and an add: not here
// (QRVN_SEPARATE_MULTIPLY_ADD), so every lane rounds as the other paths do.
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD int SumTapsAvx512(const TapSet& taps, int count,
                                                                               double* sumL, double* sumR) {
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    __m512d accL = _mm512_setzero_pd();
    __m512d accR = _mm512_setzero_pd();
    for (int t = 0; t < taps.fracCount; ++t) {
      const double* seg = taps.frac[t] + j;
      const __m512d v = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(taps.near[t]), _mm512_loadu_pd(seg)),
                                      _mm512_mul_pd(_mm512_set1_pd(taps.far[t]), _mm512_loadu_pd(seg + 1)));
      if (t % 2 == 0) {
        accL = _mm512_add_pd(accL, v);
      } else {
        accR = _mm512_add_pd(accR, v);
      }
    }
    for (int t = 0; t < taps.wholeCount; ++t) {
      const __m512d v = _mm512_loadu_pd(taps.whole[t] + j);
      if (t % 2 == 0) {
        accL = _mm512_add_pd(accL, v);
      } else {
        accR = _mm512_add_pd(accR, v);
      }
    }
    _mm512_storeu_pd(sumL + j, accL);
    _mm512_storeu_pd(sumR + j, accR);
  }
  return j;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((target("avx2"))) void SumTapsAvx2(const TapSet& taps, int count, double* sumL, double* sumR) {
  int j = Avx512Active() ? SumTapsAvx512(taps, count, sumL, sumR) : 0;
  for (; j + 4 <= count; j += 4) {
    __m256d accL = _mm256_setzero_pd();
    __m256d accR = _mm256_setzero_pd();
    for (int t = 0; t < taps.fracCount; ++t) {
      const double* seg = taps.frac[t] + j;
      const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(taps.near[t]), _mm256_loadu_pd(seg)),
                                      _mm256_mul_pd(_mm256_set1_pd(taps.far[t]), _mm256_loadu_pd(seg + 1)));
      if (t % 2 == 0) {
        accL = _mm256_add_pd(accL, v);
      } else {
        accR = _mm256_add_pd(accR, v);
      }
    }
    for (int t = 0; t < taps.wholeCount; ++t) {
      const __m256d v = _mm256_loadu_pd(taps.whole[t] + j);
      if (t % 2 == 0) {
        accL = _mm256_add_pd(accL, v);
      } else {
        accR = _mm256_add_pd(accR, v);
      }
    }
    _mm256_storeu_pd(sumL + j, accL);
    _mm256_storeu_pd(sumR + j, accR);
  }
  for (; j < count; ++j) {
    double l = 0.0;
    double r = 0.0;
    for (int t = 0; t < taps.fracCount; ++t) {
      const double v = taps.near[t] * taps.frac[t][j] + taps.far[t] * taps.frac[t][j + 1];
      (t % 2 == 0 ? l : r) += v;
    }
    for (int t = 0; t < taps.wholeCount; ++t) (t % 2 == 0 ? l : r) += taps.whole[t][j];
    sumL[j] = l;
    sumR[j] = r;
  }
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

}  // namespace qrvn::dsp::rvb
#endif
