#include "effects/fx_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/centred_sides.h"
#include "effects/eq3_band.h"
#include "effects/fx_lanes.h"
#include "effects/hall_core.h"
#include "effects/reverb_core.h"

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions undefined on purpose, which its own analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Every kernel below is built for each instruction set from one text, the
// lanes type and the target attribute being all that differ. The baseline
// build (two lanes in one 16-byte vector: SSE2 on x86-64) runs on every
// processor: on the SSE2 path, and on the scalar one too, for which the
// effects have no lane-by-lane build of their own.
namespace qrvn::dsp {

namespace fx {

namespace baseline {
using L = Lanes2;
#define QRVN_FX_TARGET
#include "effects/fx_kernels.inc"
#undef QRVN_FX_TARGET
}  // namespace baseline

#if QRVN_FX_HAS_WIDE_LANES
namespace avx2 {
using L = Lanes4;
#define QRVN_FX_TARGET QRVN_FX_AVX2
#include "effects/fx_kernels.inc"
#undef QRVN_FX_TARGET
}  // namespace avx2

namespace avx512 {
using L = Lanes8;
#define QRVN_FX_TARGET QRVN_FX_AVX512
#include "effects/fx_kernels.inc"
#undef QRVN_FX_TARGET
}  // namespace avx512
#endif

namespace {

// The lanes the active path allows: 2 (baseline), 4 (AVX2) or 8 (AVX-512).
inline int Width() {
#if QRVN_FX_HAS_WIDE_LANES
  if (!EffectsUseAvx2()) return 2;
  return Avx512Active() ? 8 : 4;
#else
  return 2;
#endif
}

}  // namespace

void StudioCompand(const Stereo2* pre, Stereo2* gain, Stereo2* into, int n, double compander) {
#if QRVN_FX_HAS_WIDE_LANES
  switch (Width()) {
    case 8:
      return avx512::StudioCompand(pre, gain, into, n, compander);
    case 4:
      return avx2::StudioCompand(pre, gain, into, n, compander);
    default:
      break;
  }
#endif
  baseline::StudioCompand(pre, gain, into, n, compander);
}

int Allpass(const double* d, double* v, double* x, int count, double g) {
#if QRVN_FX_HAS_WIDE_LANES
  switch (Width()) {
    case 8:
      return avx512::Allpass(d, v, x, count, g);
    case 4:
      return avx2::Allpass(d, v, x, count, g);
    default:
      break;
  }
#endif
  return baseline::Allpass(d, v, x, count, g);
}

void EqSkewed(StereoBiquad* sections, double* left, double* right, int from, int to) {
  constexpr int kS = EQ3Band::kNumSections;
#if QRVN_FX_HAS_WIDE_LANES
  switch (Width()) {
    case 8:
      return avx512::EqSkewed<kS>(sections, left, right, from, to);
    case 4:
      return avx2::EqSkewed<kS>(sections, left, right, from, to);
    default:
      break;
  }
#endif
  baseline::EqSkewed<kS>(sections, left, right, from, to);
}

// Two samples side by side is the most the chains allow: AVX2 at most.
void QuadratureChains(const double* x, Stereo2* v, int count, const Stereo2* c, Stereo2* w1, Stereo2* w2) {
  constexpr int kS = rvb::CentredSides::kSections;
#if QRVN_FX_HAS_WIDE_LANES
  if (Width() >= 4) return avx2::QuadratureChains<kS>(x, v, count, c, w1, w2);
#endif
  baseline::QuadratureChains<kS>(x, v, count, c, w1, w2);
}

}  // namespace fx

namespace rvb {
namespace {

// The eight lines of the network as four plain pairs: lines 2q and 2q + 1
// in pair q; their int32 values as two plain fours.
struct PlainNetworkLanes {
  typedef int Int2 __attribute__((vector_size(8)));
  typedef int Int4 __attribute__((vector_size(16)));
  struct D {
    Stereo2 q[4];
  };
  struct I {
    Int4 lo, hi;
    [[gnu::always_inline]] int operator[](int k) const { return k < 4 ? lo[k] : hi[k - 4]; }
  };
  template <class F>
  [[gnu::always_inline]] static inline D Each(F f) {
    return {{f(0), f(1), f(2), f(3)}};
  }
  [[gnu::always_inline]] static inline double Lane(const D& d, int k) { return d.q[k / 2][k % 2]; }

  [[gnu::always_inline]] static inline D Splat(double x) {
    const Stereo2 v = Splat2(x);
    return {{v, v, v, v}};
  }
  [[gnu::always_inline]] static inline D Load(const double* p) {
    return Each([&](int q) { return fx::Lanes2::Load(p + 2 * q); });
  }
  [[gnu::always_inline]] static inline void Store(double* p, D v) {
    for (int q = 0; q < 4; ++q) fx::Lanes2::Store(p + 2 * q, v.q[q]);
  }
  [[gnu::always_inline]] static inline D Add(D a, D b) {
    return Each([&](int q) { return a.q[q] + b.q[q]; });
  }
  [[gnu::always_inline]] static inline D Sub(D a, D b) {
    return Each([&](int q) { return a.q[q] - b.q[q]; });
  }
  [[gnu::always_inline]] static inline D Mul(D a, D b) {
    return Each([&](int q) { return a.q[q] * b.q[q]; });
  }
  [[gnu::always_inline]] static inline D WrapPhase(D ph, D twoPi) {
    return Each([&](int q) {
      const StereoMask2 wrap = ph.q[q] > twoPi.q[q];
      return ph.q[q] - reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(twoPi.q[q]) & wrap);
    });
  }
  [[gnu::always_inline]] static inline D FlushDenormal(D x) {
    return Each([&](int q) { return FlushDenormal2(x.q[q]); });
  }
  // Truncation toward 0, as a cast to int.
  [[gnu::always_inline]] static inline I Truncate(D u) {
    const Int2 a = __builtin_convertvector(u.q[0], Int2), b = __builtin_convertvector(u.q[1], Int2);
    const Int2 c = __builtin_convertvector(u.q[2], Int2), d = __builtin_convertvector(u.q[3], Int2);
    return {__builtin_shufflevector(a, b, 0, 1, 2, 3), __builtin_shufflevector(c, d, 0, 1, 2, 3)};
  }
  [[gnu::always_inline]] static inline D ToDouble(I v) {
    return {{__builtin_convertvector(__builtin_shufflevector(v.lo, v.lo, 0, 1), Stereo2),
             __builtin_convertvector(__builtin_shufflevector(v.lo, v.lo, 2, 3), Stereo2),
             __builtin_convertvector(__builtin_shufflevector(v.hi, v.hi, 0, 1), Stereo2),
             __builtin_convertvector(__builtin_shufflevector(v.hi, v.hi, 2, 3), Stereo2)}};
  }

  [[gnu::always_inline]] static inline I SplatI(int x) { return {Int4{x, x, x, x}, Int4{x, x, x, x}}; }
  [[gnu::always_inline]] static inline I LoadI(const int* p) {
    I r;
    std::memcpy(&r.lo, p, sizeof r.lo);
    std::memcpy(&r.hi, p + 4, sizeof r.hi);
    return r;
  }
  [[gnu::always_inline]] static inline I AddI(I a, I b) { return {a.lo + b.lo, a.hi + b.hi}; }
  [[gnu::always_inline]] static inline I SubI(I a, I b) { return {a.lo - b.lo, a.hi - b.hi}; }
  [[gnu::always_inline]] static inline I AndI(I a, I b) { return {a.lo & b.lo, a.hi & b.hi}; }
  [[gnu::always_inline]] static inline I LineStarts(int size) {
    return {Int4{0, 1, 2, 3} * size, Int4{4, 5, 6, 7} * size};
  }
  [[gnu::always_inline]] static inline bool AnyEqual(I a, I b) {
    const Int4 eq = (a.lo == b.lo) | (a.hi == b.hi);
    long long halves[2];
    std::memcpy(halves, &eq, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  }

  [[gnu::always_inline]] static inline void LoadPairs(const double* base, I index, D& at, D& next) {
    at = Each([&](int q) { return Stereo2{base[index[2 * q]], base[index[2 * q + 1]]}; });
    next = Each([&](int q) { return Stereo2{base[index[2 * q] + 1], base[index[2 * q + 1] + 1]}; });
  }
  [[gnu::always_inline]] static inline D Gather(const double* base, I index) {
    return Each([&](int q) { return Stereo2{base[index[2 * q]], base[index[2 * q + 1]]}; });
  }
  // The written-out transform: distance 1, 2, then 4.
  [[gnu::always_inline]] static inline D Hadamard(D m) {
    double a[8], b[8];
    for (int k = 0; k < 8; k += 2) {
      a[k] = Lane(m, k) + Lane(m, k + 1);
      a[k + 1] = Lane(m, k) - Lane(m, k + 1);
    }
    for (int k = 0; k < 8; k += 4) {
      b[k] = a[k] + a[k + 2];
      b[k + 1] = a[k + 1] + a[k + 3];
      b[k + 2] = a[k] - a[k + 2];
      b[k + 3] = a[k + 1] - a[k + 3];
    }
    return {{Stereo2{b[0] + b[4], b[1] + b[5]}, Stereo2{b[2] + b[6], b[3] + b[7]}, Stereo2{b[0] - b[4], b[1] - b[5]},
             Stereo2{b[2] - b[6], b[3] - b[7]}}};
  }
  [[gnu::always_inline]] static inline bool AnyNonzero(D v) {
    const StereoMask2 nonzero = (v.q[0] != 0.0) | (v.q[1] != 0.0) | (v.q[2] != 0.0) | (v.q[3] != 0.0);
    return (nonzero[0] | nonzero[1]) != 0;
  }
  [[gnu::always_inline]] static inline void StoreLines(double* at, size_t stride, D v) {
    for (int k = 0; k < 8; ++k) at[k * stride] = Lane(v, k);
  }
};

}  // namespace

#define QRVN_NETWORK_LANES PlainNetworkLanes
#define QRVN_NETWORK_TARGET
#include "effects/reverb_network.inc"
#undef QRVN_NETWORK_TARGET
#undef QRVN_NETWORK_LANES

#if QRVN_FX_HAS_WIDE_LANES
namespace {

#define QRVN_NET256_HOT [[gnu::always_inline]] QRVN_FX_AVX2 static inline
#define QRVN_NET512_HOT [[gnu::always_inline]] QRVN_FX_AVX512 static inline

// One new sample for each of the eight lines, lanes 0..7 of the four
// pairs, written `stride` apart from `at` on: straight from the registers,
// since a trip through memory (stored whole, read back lane by lane) makes
// every read wait for its store.
[[gnu::always_inline]] inline void StoreLineSamples(double* at, size_t stride, __m128d l01, __m128d l23, __m128d l45,
                                                    __m128d l67) {
  _mm_storel_pd(at, l01);
  _mm_storeh_pd(at + stride, l01);
  _mm_storel_pd(at + 2 * stride, l23);
  _mm_storeh_pd(at + 3 * stride, l23);
  _mm_storel_pd(at + 4 * stride, l45);
  _mm_storeh_pd(at + 5 * stride, l45);
  _mm_storel_pd(at + 6 * stride, l67);
  _mm_storeh_pd(at + 7 * stride, l67);
}

// A gather of four doubles. The masked form with every lane selected: the
// plain one starts from an undefined register, which GCC 12 warns about.
QRVN_NET256_HOT __m256d Gather4(const double* base, __m128i index) {
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, index, all, 8);
}

// The samples at index and index + 1 of four lines, one line per lane: a
// in `at`, b in `next`. `index` holds each line's start plus its read
// index; no read index may be the line's last (its next sample wraps to
// the line's start). Each pair is one 16-byte load, cheaper than gathers.
QRVN_NET256_HOT void LoadPairs4(const double* base, __m128i index, __m256d& at, __m256d& next) {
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
  using L4 = fx::Lanes4;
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
  QRVN_NET256_HOT D FlushDenormal(D x) { return {L4::FlushDenormal(x.lo), L4::FlushDenormal(x.hi)}; }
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
  QRVN_NET256_HOT bool AnyNonzero(D v) { return (L4::NonzeroBits(v.lo) | L4::NonzeroBits(v.hi)) != 0; }
  QRVN_NET256_HOT void StoreLines(double* at, size_t stride, D v) {
    StoreLineSamples(at, stride, _mm256_castpd256_pd128(v.lo), _mm256_extractf128_pd(v.lo, 1),
                     _mm256_castpd256_pd128(v.hi), _mm256_extractf128_pd(v.hi, 1));
  }
};

// Sum where `mask` has no bit, difference where it has: one butterfly of
// the Hadamard transform.
QRVN_NET512_HOT __m512d Butterfly(__m512d a, __m512d b, __mmask8 mask) {
  return _mm512_mask_sub_pd(_mm512_add_pd(a, b), mask, a, b);
}

// LoadPairs4 for eight lines.
QRVN_NET512_HOT void LoadPairs8(const double* base, __m256i index, __m512d& at, __m512d& next) {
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

// The eight lines in one register: half the instructions of the AVX2
// lanes, and the loop's values fit the 32 registers instead of going to
// memory and back every sample.
struct Avx512NetworkLanes {
  using L8 = fx::Lanes8;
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
  QRVN_NET512_HOT D FlushDenormal(D x) { return L8::FlushDenormal(x); }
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
  QRVN_NET512_HOT bool AnyNonzero(D v) { return L8::NonzeroBits(v) != 0; }
  QRVN_NET512_HOT void StoreLines(double* at, size_t stride, D v) {
    StoreLineSamples(at, stride, _mm512_castpd512_pd128(v), _mm512_extractf64x2_pd(v, 1), _mm512_extractf64x2_pd(v, 2),
                     _mm512_extractf64x2_pd(v, 3));
  }
};

}  // namespace

#define QRVN_NETWORK_LANES Avx2NetworkLanes
#define QRVN_NETWORK_TARGET QRVN_FX_AVX2
#include "effects/reverb_network.inc"
#undef QRVN_NETWORK_TARGET
#undef QRVN_NETWORK_LANES

#define QRVN_NETWORK_LANES Avx512NetworkLanes
#define QRVN_NETWORK_TARGET QRVN_FX_AVX512
#include "effects/reverb_network.inc"
#undef QRVN_NETWORK_TARGET
#undef QRVN_NETWORK_LANES

namespace {

QRVN_FX_AVX2 void RunNetworkAvx2(const NetworkLanes& net, const double* input, int count, double loopGain,
                                 double excursion, int modOffset, int resyncInterval) {
  Network<Avx2NetworkLanes>::Run(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

QRVN_FX_AVX512 void RunNetworkAvx512(const NetworkLanes& net, const double* input, int count, double loopGain,
                                     double excursion, int modOffset, int resyncInterval) {
  Network<Avx512NetworkLanes>::Run(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

}  // namespace

#undef QRVN_NET512_HOT
#undef QRVN_NET256_HOT
#endif  // QRVN_FX_HAS_WIDE_LANES

namespace {

void RunNetworkPlain(const NetworkLanes& net, const double* input, int count, double loopGain, double excursion,
                     int modOffset, int resyncInterval) {
  Network<PlainNetworkLanes>::Run(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

}  // namespace

void RunNetwork(const NetworkLanes& net, const double* input, int count, double loopGain, double excursion,
                int modOffset, int resyncInterval) {
#if QRVN_FX_HAS_WIDE_LANES
  if (EffectsUseAvx2()) {
    if (Avx512Active()) return RunNetworkAvx512(net, input, count, loopGain, excursion, modOffset, resyncInterval);
    return RunNetworkAvx2(net, input, count, loopGain, excursion, modOffset, resyncInterval);
  }
#endif
  RunNetworkPlain(net, input, count, loopGain, excursion, modOffset, resyncInterval);
}

void SumTapsWide(const TapSet& taps, int count, double* sum) {
  int j;
#if QRVN_FX_HAS_WIDE_LANES
  if (EffectsUseAvx2()) {
    j = Avx512Active() ? Network<Avx512NetworkLanes>::SumTaps(taps, count, sum)
                       : Network<Avx2NetworkLanes>::SumTaps(taps, count, sum);
  } else {
    j = Network<PlainNetworkLanes>::SumTaps(taps, count, sum);
  }
#else
  j = Network<PlainNetworkLanes>::SumTaps(taps, count, sum);
#endif
  SumTaps(taps, j, count, sum);
}

}  // namespace rvb
}  // namespace qrvn::dsp
