// The chip's sample loop (engine/opz_kernel.inc) built once per lanes type,
// and the choice between them by the active instruction-set path:
//   scalar  eight plain lanes, on every processor (QRVN_SIMD=scalar);
//   SSE2    two four-lane vectors per operator stage (the x86-64 baseline);
//   AVX2    one eight-lane vector per stage, up to four chips side by side;
//   AVX-512 two chips per sixteen-lane vector, or one busy chip alone with
//           two operator stages per vector (Wavefront<Avx512Stages>).
// The wide ones are functions with target attributes, so every compiler
// builds them and the dispatcher calls them only on processors that have
// the instructions. Each lane computes exactly what the scalar lanes do
// (the same float products, the same conversions), so the samples are the
// same on every path.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/opz_engine.h"
#include "engine/opz_engine_clock.h"
#include "engine/opz_rounding.h"
#include "engine/simd_path.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QRVN_KERNEL_X86 1
#else
#define QRVN_KERNEL_X86 0
#endif

#define QRVN_LANES_HOT [[gnu::always_inline]] static inline

namespace qrvn::opz {
namespace {

// ----------------------------------------------------------------- scalar

struct ScalarLanes {
  static constexpr uint32_t kChips = 1;
  struct V {
    int32_t v[8];
  };
  struct F {
    float v[8];
  };
  using H = V;

  // Integer lanes wrap like the vector instructions do (the phases).
  QRVN_LANES_HOT int32_t Wrap(uint32_t x) { return static_cast<int32_t>(x); }
  template <typename Op>
  QRVN_LANES_HOT V Each(Op op) {
    V r;
    for (uint32_t c = 0; c < 8; ++c) r.v[c] = op(c);
    return r;
  }

  QRVN_LANES_HOT H LoadHalf(const void* p) {
    H r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  QRVN_LANES_HOT void StoreHalf(void* p, H v) { std::memcpy(p, v.v, sizeof v.v); }
  QRVN_LANES_HOT H AddHalf(H a, H b) { return Add(a, b); }
  QRVN_LANES_HOT V Join(H a, H /*b*/) { return a; }
  QRVN_LANES_HOT H Half(V v, uint32_t /*h*/) { return v; }
  QRVN_LANES_HOT V Load(const void* a, const void* /*b*/) { return LoadHalf(a); }
  QRVN_LANES_HOT F LoadFloats(const float* a, const float* /*b*/) {
    F r;
    std::memcpy(r.v, a, sizeof r.v);
    return r;
  }
  QRVN_LANES_HOT void StoreAll(int32_t* p, V v) { std::memcpy(p, v.v, sizeof v.v); }
  QRVN_LANES_HOT V Zero() { return V{}; }
  QRVN_LANES_HOT V And(V a, V b) {
    return Each([&](uint32_t c) { return a.v[c] & b.v[c]; });
  }
  QRVN_LANES_HOT V Add(V a, V b) {
    return Each([&](uint32_t c) { return Wrap(static_cast<uint32_t>(a.v[c]) + static_cast<uint32_t>(b.v[c])); });
  }
  QRVN_LANES_HOT V ShiftRight(V v, V shifts, int32_t /*common*/) {
    return Each([&](uint32_t c) { return v.v[c] >> shifts.v[c]; });
  }
  QRVN_LANES_HOT V Select(V m, V a, V b) {
    return Each([&](uint32_t c) { return (m.v[c] & a.v[c]) | (~m.v[c] & b.v[c]); });
  }
  QRVN_LANES_HOT V SignExtend16(V v) {
    return Each([&](uint32_t c) { return static_cast<int32_t>(static_cast<int16_t>(v.v[c])); });
  }
  QRVN_LANES_HOT V TwicePhase(V v) {
    return Each([&](uint32_t c) { return Wrap((static_cast<uint32_t>(v.v[c]) >> 10) << 1); });
  }
  QRVN_LANES_HOT V Splat(int32_t x) {
    return Each([&](uint32_t /*c*/) { return x; });
  }
  // The parts of StageOutput (engine/opz_kernel.inc).
  static constexpr bool kRoundInFloat = false;
  template <bool kLater>
  QRVN_LANES_HOT F Fetch(const float* waves, V idx) {
    F r;
    for (uint32_t c = 0; c < 8; ++c) r.v[c] = waves[static_cast<uint32_t>(idx.v[c])];
    return r;
  }
  QRVN_LANES_HOT F MulF(F a, F b) {
    F r;
    for (uint32_t c = 0; c < 8; ++c) r.v[c] = a.v[c] * b.v[c];
    return r;
  }
  QRVN_LANES_HOT V RoundInDouble(F product) {
    return Each([&](uint32_t c) { return RoundHalfEven(static_cast<double>(product.v[c]) * 32767.0); });
  }
  QRVN_LANES_HOT V WithNoise(V y, uint32_t /*h*/, int32_t value) {
    y.v[7] = value;
    return y;
  }
  // sum / 4 rounded to nearest with halves away from zero (for a negative
  // sum that is floor((sum + 1) / 4)), limited to 16 bits.
  QRVN_LANES_HOT V ChannelValue(V sum) {
    return Each([&](uint32_t c) {
      const int32_t q = (sum.v[c] + 2 + (sum.v[c] >> 31)) >> 2;
      return std::clamp(q, -32768, 32767);
    });
  }
  // The (left, right) sums of a sample's channel values.
  QRVN_LANES_HOT void Fold(V v, V left, V right, int32_t* const* outputs, uint32_t /*chips*/, uint32_t i) {
    int32_t l = 0;
    int32_t r = 0;
    for (uint32_t c = 0; c < 8; ++c) {
      l += v.v[c] & left.v[c];
      r += v.v[c] & right.v[c];
    }
    outputs[0][2 * i] = l;
    outputs[0][2 * i + 1] = r;
  }
  // DacRound (engine/opz_kernel.inc) one value at a time.
  static constexpr bool kVectorDac = false;
};

}  // namespace

#define QRVN_KERNEL_LANES ScalarLanes
#define QRVN_KERNEL_TARGET
#include "engine/opz_kernel.inc"
#undef QRVN_KERNEL_TARGET
#undef QRVN_KERNEL_LANES

#if QRVN_KERNEL_X86

namespace {

// ------------------------------------------------------------------- SSE2

struct Sse2Lanes {
  static constexpr uint32_t kChips = 1;
  struct V {
    __m128i lo, hi;
  };
  struct F {
    __m128 lo, hi;
  };
  using H = V;

  QRVN_LANES_HOT __m128i Load4(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  QRVN_LANES_HOT void Store4(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  QRVN_LANES_HOT H LoadHalf(const void* p) {
    const auto* q = static_cast<const int32_t*>(p);
    return {Load4(q), Load4(q + 4)};
  }
  QRVN_LANES_HOT void StoreHalf(void* p, H v) {
    auto* q = static_cast<int32_t*>(p);
    Store4(q, v.lo);
    Store4(q + 4, v.hi);
  }
  QRVN_LANES_HOT H AddHalf(H a, H b) { return Add(a, b); }
  QRVN_LANES_HOT V Join(H a, H /*b*/) { return a; }
  QRVN_LANES_HOT H Half(V v, uint32_t /*h*/) { return v; }
  QRVN_LANES_HOT V Load(const void* a, const void* /*b*/) { return LoadHalf(a); }
  QRVN_LANES_HOT F LoadFloats(const float* a, const float* /*b*/) { return {_mm_loadu_ps(a), _mm_loadu_ps(a + 4)}; }
  QRVN_LANES_HOT void StoreAll(int32_t* p, V v) { StoreHalf(p, v); }
  QRVN_LANES_HOT V Zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
  QRVN_LANES_HOT V And(V a, V b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
  QRVN_LANES_HOT V Add(V a, V b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
  QRVN_LANES_HOT __m128i Select4(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
  }
  QRVN_LANES_HOT V Select(V m, V a, V b) { return {Select4(m.lo, a.lo, b.lo), Select4(m.hi, a.hi, b.hi)}; }
  // SSE2 shifts all lanes alike: one shift when every channel with
  // feedback has the same (common >= 0), else lane by lane.
  QRVN_LANES_HOT V ShiftRight(V v, V shifts, int32_t common) {
    if (common >= 0) {
      const __m128i shift = _mm_cvtsi32_si128(common);
      return {_mm_sra_epi32(v.lo, shift), _mm_sra_epi32(v.hi, shift)};
    }
    alignas(16) int32_t x[8];
    alignas(16) int32_t s[8];
    StoreHalf(x, v);
    StoreHalf(s, shifts);
    for (uint32_t c = 0; c < 8; ++c) x[c] >>= s[c];
    return LoadHalf(x);
  }
  QRVN_LANES_HOT V SignExtend16(V v) {
    return {_mm_srai_epi32(_mm_slli_epi32(v.lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v.hi, 16), 16)};
  }
  QRVN_LANES_HOT V TwicePhase(V v) {
    return {_mm_slli_epi32(_mm_srli_epi32(v.lo, 10), 1), _mm_slli_epi32(_mm_srli_epi32(v.hi, 10), 1)};
  }
  // Four waveform values at the indices of idx.
  QRVN_LANES_HOT __m128 Gather4(const float* table, __m128i idx) {
    const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(idx));
    const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(idx, idx)));
    return _mm_set_ps(table[hi >> 32], table[static_cast<uint32_t>(hi)], table[lo >> 32],
                      table[static_cast<uint32_t>(lo)]);
  }
  QRVN_LANES_HOT V Splat(int32_t x) { return {_mm_set1_epi32(x), _mm_set1_epi32(x)}; }
  static constexpr bool kRoundInFloat = false;
  template <bool kLater>
  QRVN_LANES_HOT F Fetch(const float* waves, V idx) { return {Gather4(waves, idx.lo), Gather4(waves, idx.hi)}; }
  QRVN_LANES_HOT F MulF(F a, F b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
  // The conversion rounds to nearest, ties to even.
  QRVN_LANES_HOT __m128i RoundInDouble4(__m128 product) {
    const __m128d scale = _mm_set1_pd(32767.0);
    const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(product), scale);
    const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(product, product)), scale);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(lo), _mm_cvtpd_epi32(hi));
  }
  QRVN_LANES_HOT V RoundInDouble(F product) { return {RoundInDouble4(product.lo), RoundInDouble4(product.hi)}; }
  QRVN_LANES_HOT V WithNoise(V y, uint32_t /*h*/, int32_t value) {
    return {y.lo, Select4(_mm_set_epi32(-1, 0, 0, 0), _mm_set1_epi32(value), y.hi)};
  }
  // See ScalarLanes; the saturating pack limits to 16 bits.
  QRVN_LANES_HOT __m128i ChannelValue4(__m128i sum) {
    const __m128i q = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2)), _mm_srai_epi32(sum, 31)), 2);
    const __m128i packed = _mm_packs_epi32(q, q);
    return _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
  }
  QRVN_LANES_HOT V ChannelValue(V sum) { return {ChannelValue4(sum.lo), ChannelValue4(sum.hi)}; }
  QRVN_LANES_HOT void Fold(V v, V left, V right, int32_t* const* outputs, uint32_t /*chips*/, uint32_t i) {
    const __m128i l4 = _mm_add_epi32(_mm_and_si128(v.lo, left.lo), _mm_and_si128(v.hi, left.hi));
    const __m128i r4 = _mm_add_epi32(_mm_and_si128(v.lo, right.lo), _mm_and_si128(v.hi, right.hi));
    const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(l4, r4), _mm_unpackhi_epi32(l4, r4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&outputs[0][2 * i]), _mm_add_epi32(lr, _mm_srli_si128(lr, 8)));
  }
  static constexpr bool kVectorDac = false;
};

}  // namespace

#define QRVN_KERNEL_LANES Sse2Lanes
#define QRVN_KERNEL_TARGET
#include "engine/opz_kernel.inc"
#undef QRVN_KERNEL_TARGET
#undef QRVN_KERNEL_LANES

// ------------------------------------------------------------------- AVX2

#define QRVN_AVX2 __attribute__((target("avx2")))
#define QRVN_AVX2_HOT [[gnu::always_inline]] QRVN_AVX2 static inline

namespace {

struct Avx2Lanes {
  static constexpr uint32_t kChips = 1;
  using V = __m256i;
  using F = __m256;
  using H = V;

  QRVN_AVX2_HOT H LoadHalf(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  QRVN_AVX2_HOT void StoreHalf(void* p, H v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  QRVN_AVX2_HOT H AddHalf(H a, H b) { return _mm256_add_epi32(a, b); }
  QRVN_AVX2_HOT V Join(H a, H /*b*/) { return a; }
  QRVN_AVX2_HOT H Half(V v, uint32_t /*h*/) { return v; }
  QRVN_AVX2_HOT V Load(const void* a, const void* /*b*/) { return LoadHalf(a); }
  QRVN_AVX2_HOT F LoadFloats(const float* a, const float* /*b*/) { return _mm256_loadu_ps(a); }
  QRVN_AVX2_HOT void StoreAll(int32_t* p, V v) { StoreHalf(p, v); }
  QRVN_AVX2_HOT V Zero() { return _mm256_setzero_si256(); }
  QRVN_AVX2_HOT V And(V a, V b) { return _mm256_and_si256(a, b); }
  QRVN_AVX2_HOT V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  QRVN_AVX2_HOT V Select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
  QRVN_AVX2_HOT V ShiftRight(V v, V shifts, int32_t /*common*/) { return _mm256_srav_epi32(v, shifts); }
  QRVN_AVX2_HOT V SignExtend16(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }
  QRVN_AVX2_HOT V TwicePhase(V v) { return _mm256_slli_epi32(_mm256_srli_epi32(v, 10), 1); }
  QRVN_AVX2_HOT V Splat(int32_t x) { return _mm256_set1_epi32(x); }
  static constexpr bool kRoundInFloat = true;
  // kLater: the waveform values by one gather; O1, which the next sample
  // waits on through feedback, fetches them one by one (shorter latency).
  template <bool kLater>
  QRVN_AVX2_HOT F Fetch(const float* waves, V idx) {
    if constexpr (kLater) {
      return _mm256_i32gather_ps(waves, idx, 4);
    } else {
      const __m128i lo = _mm256_castsi256_si128(idx);
      const __m128i hi = _mm256_extracti128_si256(idx, 1);
      const auto a = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
      const auto b = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
      const auto c = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
      const auto d = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
      return _mm256_set_ps(waves[d >> 32], waves[static_cast<uint32_t>(d)], waves[c >> 32],
                           waves[static_cast<uint32_t>(c)], waves[b >> 32], waves[static_cast<uint32_t>(b)],
                           waves[a >> 32], waves[static_cast<uint32_t>(a)]);
    }
  }
  QRVN_AVX2_HOT F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  QRVN_AVX2_HOT F SplatF(float x) { return _mm256_set1_ps(x); }
  QRVN_AVX2_HOT V RoundF(F h) { return _mm256_cvtps_epi32(h); }
  QRVN_AVX2_HOT bool AnyHalfway(F h, V rounded) {
    const __m256 off = _mm256_sub_ps(h, _mm256_cvtepi32_ps(rounded));
    const __m256 tie = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), off), _mm256_set1_ps(0.5f), _CMP_EQ_OQ);
    return !_mm256_testz_ps(tie, tie);
  }
  QRVN_AVX2_HOT V RoundInDouble(F product) {
    const __m256d scale = _mm256_set1_pd(32767.0);
    const __m128i lo = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(product)), scale));
    const __m128i hi = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(product, 1)), scale));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  QRVN_AVX2_HOT V WithNoise(V y, uint32_t /*h*/, int32_t value) {
    return Select(_mm256_set_epi32(-1, 0, 0, 0, 0, 0, 0, 0), _mm256_set1_epi32(value), y);
  }
  // See ScalarLanes.
  QRVN_AVX2_HOT V ChannelValue(V sum) {
    const __m256i q =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2)), _mm256_srai_epi32(sum, 31)), 2);
    return Clamp16(q);
  }
  // Eight lanes each side, folded to (left, right).
  QRVN_AVX2_HOT __m128i FoldPair(__m256i left, __m256i right) {
    const __m128i l4 = _mm_add_epi32(_mm256_castsi256_si128(left), _mm256_extracti128_si256(left, 1));
    const __m128i r4 = _mm_add_epi32(_mm256_castsi256_si128(right), _mm256_extracti128_si256(right, 1));
    const __m128i lr = _mm_add_epi32(_mm_unpacklo_epi32(l4, r4), _mm_unpackhi_epi32(l4, r4));
    return _mm_add_epi32(lr, _mm_srli_si128(lr, 8));
  }
  QRVN_AVX2_HOT void Fold(V v, V left, V right, int32_t* const* outputs, uint32_t /*chips*/, uint32_t i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&outputs[0][2 * i]),
                     FoldPair(_mm256_and_si256(v, left), _mm256_and_si256(v, right)));
  }
  // The parts of DacRound (engine/opz_kernel.inc).
  static constexpr bool kVectorDac = true;
  QRVN_AVX2_HOT V LoadAll(const int32_t* p) { return LoadHalf(p); }
  QRVN_AVX2_HOT V Clamp16(V v) { return _mm256_max_epi32(_mm256_min_epi32(v, Splat(32767)), Splat(-32768)); }
  QRVN_AVX2_HOT V Magnitude(V v) { return _mm256_xor_si256(v, _mm256_srai_epi32(v, 31)); }
  QRVN_AVX2_HOT V FloatExponent(V v) { return _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(v)), 23); }
  QRVN_AVX2_HOT V Max(V a, V b) { return _mm256_max_epi32(a, b); }
  QRVN_AVX2_HOT V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  QRVN_AVX2_HOT V ShiftLeft(V v, V shifts) { return _mm256_sllv_epi32(v, shifts); }
  QRVN_AVX2_HOT V TopWhereOver(V x, V v, V top) { return _mm256_blendv_epi8(x, top, _mm256_cmpgt_epi32(v, top)); }
};

}  // namespace

#define QRVN_KERNEL_LANES Avx2Lanes
#define QRVN_KERNEL_TARGET QRVN_AVX2
#include "engine/opz_kernel.inc"
#undef QRVN_KERNEL_TARGET
#undef QRVN_KERNEL_LANES

// ---------------------------------------------------------------- AVX-512

#define QRVN_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))
#define QRVN_AVX512_HOT [[gnu::always_inline]] QRVN_AVX512 static inline

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions undefined on purpose, which its own analysis then reports.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// Two chips per vector: lanes 0..7 the first, 8..15 the second.
struct Avx512Lanes {
  static constexpr uint32_t kChips = 2;
  using V = __m512i;
  using F = __m512;
  using H = __m256i;

  QRVN_AVX512_HOT H LoadHalf(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  QRVN_AVX512_HOT void StoreHalf(void* p, H v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  QRVN_AVX512_HOT H AddHalf(H a, H b) { return _mm256_add_epi32(a, b); }
  QRVN_AVX512_HOT V Join(H a, H b) { return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1); }
  QRVN_AVX512_HOT H Half(V v, uint32_t h) { return h == 0 ? _mm512_castsi512_si256(v) : _mm512_extracti64x4_epi64(v, 1); }
  QRVN_AVX512_HOT V Load(const void* a, const void* b) { return Join(LoadHalf(a), LoadHalf(b)); }
  QRVN_AVX512_HOT F LoadFloats(const float* a, const float* b) { return _mm512_castsi512_ps(Load(a, b)); }
  QRVN_AVX512_HOT void StoreAll(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
  QRVN_AVX512_HOT V Zero() { return _mm512_setzero_si512(); }
  QRVN_AVX512_HOT V And(V a, V b) { return _mm512_and_si512(a, b); }
  QRVN_AVX512_HOT V Add(V a, V b) { return _mm512_add_epi32(a, b); }
  QRVN_AVX512_HOT V Select(V m, V a, V b) { return _mm512_mask_mov_epi32(b, _mm512_movepi32_mask(m), a); }
  QRVN_AVX512_HOT V ShiftRight(V v, V shifts, int32_t /*common*/) { return _mm512_srav_epi32(v, shifts); }
  QRVN_AVX512_HOT V SignExtend16(V v) { return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16); }
  QRVN_AVX512_HOT V TwicePhase(V v) { return _mm512_slli_epi32(_mm512_srli_epi32(v, 10), 1); }
  QRVN_AVX512_HOT V Splat(int32_t x) { return _mm512_set1_epi32(x); }
  static constexpr bool kRoundInFloat = true;
  // See Avx2Lanes::Fetch; O1 fetches by two eight-lane gathers.
  template <bool kLater>
  QRVN_AVX512_HOT F Fetch(const float* waves, V idx) {
    if constexpr (kLater) {
      return _mm512_i32gather_ps(idx, waves, 4);
    } else {
      const __m256 lo = _mm256_i32gather_ps(waves, _mm512_castsi512_si256(idx), 4);
      const __m256 hi = _mm256_i32gather_ps(waves, _mm512_extracti64x4_epi64(idx, 1), 4);
      return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
    }
  }
  QRVN_AVX512_HOT F MulF(F a, F b) { return _mm512_mul_ps(a, b); }
  QRVN_AVX512_HOT F SplatF(float x) { return _mm512_set1_ps(x); }
  QRVN_AVX512_HOT V RoundF(F h) { return _mm512_cvtps_epi32(h); }
  // h - round(h) in one step, beside the conversion rather than after it.
  QRVN_AVX512_HOT bool AnyHalfway(F h, V /*rounded*/) {
    const __m512 off = _mm512_reduce_ps(h, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm512_cmp_ps_mask(_mm512_abs_ps(off), _mm512_set1_ps(0.5f), _CMP_EQ_OQ) != 0;
  }
  QRVN_AVX512_HOT V RoundInDouble(F product) {
    const __m512d scale = _mm512_set1_pd(32767.0);
    const __m256 upper = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(product), 1));
    const __m256i lo = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(product)), scale));
    const __m256i hi = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(upper), scale));
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
  }
  QRVN_AVX512_HOT V WithNoise(V y, uint32_t h, int32_t value) {
    return _mm512_mask_mov_epi32(y, static_cast<__mmask16>(0x80u << (8 * h)), _mm512_set1_epi32(value));
  }
  // See ScalarLanes.
  QRVN_AVX512_HOT V ChannelValue(V sum) {
    const __m512i q =
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(2)), _mm512_srai_epi32(sum, 31)), 2);
    return Clamp16(q);
  }
  QRVN_AVX512_HOT void Fold(V v, V left, V right, int32_t* const* outputs, uint32_t chips, uint32_t i) {
    const __m512i l = _mm512_and_si512(v, left);
    const __m512i r = _mm512_and_si512(v, right);
    for (uint32_t h = 0; h < chips; ++h) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&outputs[h][2 * i]), Avx2Lanes::FoldPair(Half(l, h), Half(r, h)));
    }
  }
  static constexpr bool kVectorDac = true;
  QRVN_AVX512_HOT V LoadAll(const int32_t* p) { return _mm512_loadu_si512(p); }
  QRVN_AVX512_HOT V Clamp16(V v) { return _mm512_max_epi32(_mm512_min_epi32(v, Splat(32767)), Splat(-32768)); }
  QRVN_AVX512_HOT V Magnitude(V v) { return _mm512_xor_si512(v, _mm512_srai_epi32(v, 31)); }
  QRVN_AVX512_HOT V FloatExponent(V v) { return _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(v)), 23); }
  QRVN_AVX512_HOT V Max(V a, V b) { return _mm512_max_epi32(a, b); }
  QRVN_AVX512_HOT V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  QRVN_AVX512_HOT V ShiftLeft(V v, V shifts) { return _mm512_sllv_epi32(v, shifts); }
  QRVN_AVX512_HOT V TopWhereOver(V x, V v, V top) {
    return _mm512_mask_mov_epi32(x, _mm512_cmpgt_epi32_mask(v, top), top);
  }
};

// One busy chip at sixteen lanes, two operator stages per vector (the
// type only names that layout for Wavefront below).
struct Avx512Stages {};

}  // namespace

#define QRVN_KERNEL_LANES Avx512Lanes
#define QRVN_KERNEL_TARGET QRVN_AVX512
#include "engine/opz_kernel.inc"
#undef QRVN_KERNEL_TARGET
#undef QRVN_KERNEL_LANES

#include "engine/opz_kernel_stages.inc"

#pragma GCC diagnostic pop

#endif  // QRVN_KERNEL_X86

ChipKernel ActiveChipKernel(uint32_t chips) {
#if QRVN_KERNEL_X86
  switch (ActiveSimdPath()) {
    case SimdPath::kScalar:
      break;
    case SimdPath::kSse2:
      return ChipKernel::kSse2;
    case SimdPath::kWide:
      if (!Avx512Active()) return ChipKernel::kAvx2;
      return chips == 1 ? ChipKernel::kAvx512Stages : ChipKernel::kAvx512Pairs;
  }
#else
  (void)chips;
#endif
  return ChipKernel::kScalar;
}

const char* ChipKernelName(ChipKernel kernel) {
  switch (kernel) {
    case ChipKernel::kSse2:
      return "sse2";
    case ChipKernel::kAvx2:
      return "avx2";
    case ChipKernel::kAvx512Pairs:
      return "avx512-pairs";
    case ChipKernel::kAvx512Stages:
      return "avx512-stages";
    case ChipKernel::kScalar:
      break;
  }
  return "scalar";
}

namespace {

// 0..8, or above 8 for the path's own limit.
std::atomic<uint32_t> gSoundingChannelLimit{9};

// The eight lanes of the channels in a mask, for the four operator stages.
uint32_t ChannelLanes(uint32_t channels) { return channels * 0x01010101u; }

}  // namespace

// Channel by channel, a chip sample with one channel sounding costs about
// 15 ns with its clocks on AVX-512 (16 AVX2, 20 SSE2, 36 scalar) and each
// further channel about 6 ns (6, 8.5, 22), against about 28 ns for the
// eight channels side by side (31, 43, 96), on an AMD EPYC of the Zen 5
// family (bench_engine's BM_HeldChordPath): channel by channel wins up to
// three channels on every path.
uint32_t SoundingChannelLimit() {
  const uint32_t chosen = gSoundingChannelLimit.load(std::memory_order_relaxed);
  return chosen <= 8 ? chosen : 3;
}

void SelectSoundingChannelLimit(uint32_t channels) {
  gSoundingChannelLimit.store(channels, std::memory_order_relaxed);
}

uint32_t Engine::ChannelsAboutToSound() const {
  uint32_t channels = mActiveChannels;
  if (mModifiedChannels != 0) {
    for (const Operator& op : mOperators) {
      if (op.mLiveKeyOn != 0 || op.mKeyState != 0) channels |= 1u << op.mChannel;
    }
  }
  return channels;
}

void Engine::CatchUpSilentChannels(uint32_t silent, uint32_t lazyLanes, uint32_t behind) {
  if (behind == 0) return;
  for (uint32_t m = lazyLanes; m != 0; m &= m - 1) {
    const auto lane = static_cast<uint32_t>(std::countr_zero(m));
    mLanePhase[lane] += mLaneStep[lane] * behind;
  }
  // A silent channel's feedback input holds still and moves through the
  // history.
  for (uint32_t m = silent; m != 0; m &= m - 1) {
    const auto c = static_cast<uint32_t>(std::countr_zero(m));
    mFeedbackOld[c] = behind >= 2 ? mFeedbackIn[c] : mFeedbackNew[c];
    mFeedbackNew[c] = mFeedbackIn[c];
  }
}

namespace {

// The lanes the channel-by-channel loop computes a run in.
struct RunKernels {
  void (*overTime)(const SoundingRun&);
  void (*output)(int32_t*, const int32_t*, const int32_t*, uint32_t);
};

template <typename Lanes>
RunKernels RunKernelsOf() {
  return {&Wavefront<Lanes>::ChannelOverTime, &Wavefront<Lanes>::RunOutput};
}

RunKernels ActiveRunKernels() {
  switch (ActiveChipKernel(1)) {
#if QRVN_KERNEL_X86
    case ChipKernel::kSse2:
      return RunKernelsOf<Sse2Lanes>();
    case ChipKernel::kAvx2:
      return RunKernelsOf<Avx2Lanes>();
    case ChipKernel::kAvx512Pairs:
    case ChipKernel::kAvx512Stages:
      return RunKernelsOf<Avx512Lanes>();
#endif
    default:
      break;
  }
  return RunKernelsOf<ScalarLanes>();
}

}  // namespace

// Which channels sound in the channel-by-channel loop, and how their lanes
// move: set up at the start of a call and after each prepare.
struct Engine::SoundingSet {
  uint32_t active = 0;
  uint32_t lazyLanes = 0;      // silent lanes whose phase waits for `behind` steps
  uint32_t varying = 0;        // lanes whose step changes from sample to sample
  uint32_t channels[8] = {};   // the sounding channels in order
  uint32_t sounding = 0;       // how many
  uint32_t soundingLanes = 0;  // their lanes
  bool noiseOn = false;        // as the call found it (registers change between calls)
};

// A run's samples as the two passes hand them over: the sounding
// operators' phases and gains sample by sample, then the operators' values
// and the sums to the left and right.
struct Engine::SoundingBuffers {
  static constexpr uint32_t kRun = SoundingRun::kSamples;
  struct Sounding {
    alignas(64) uint32_t twicePhase[4][kRun];
    alignas(64) float gain[4][kRun];
  };
  // The lanes past a short run's end compute from what these hold: zeroed
  // before a sounding channel first uses them.
  Sounding ops[8];
  uint32_t zeroed = 0;
  alignas(64) int32_t noiseValues[kRun] = {};
  alignas(64) int32_t y1[kRun] = {};
  alignas(64) int32_t left[kRun];
  alignas(64) int32_t right[kRun];
  alignas(64) int32_t values[8][kRun];
  float gains[8][4] = {};
};

namespace {

// One O1 with feedback: the waveform value at the feedback plus twice the
// phase's top bits, times the gain, rounded on the 16-bit scale, exactly as
// the lanes of every kernel compute it.
int32_t FeedbackStage(const float* waves, uint32_t wave, uint32_t twicePhase, float gain, int32_t mod) {
  const uint32_t idx = ((static_cast<uint32_t>(mod) + twicePhase) & 0x1FFFu) + wave;
  return RoundHalfEven(static_cast<double>(gain * waves[idx]) * 32767.0);
}

}  // namespace

void Engine::SetUpSounding(SoundingSet& set) const {
  set.active = mActiveChannels;
  set.varying = 0;
  for (uint32_t m = mPmOperators | mFixedOperators; m != 0; m &= m - 1) {
    set.varying |= 1u << mOperators[static_cast<uint32_t>(std::countr_zero(m))].mLane;
  }
  set.soundingLanes = ChannelLanes(set.active);
  set.lazyLanes = ~set.soundingLanes & ~set.varying;
  set.sounding = 0;
  for (uint32_t m = set.active; m != 0; m &= m - 1) set.channels[set.sounding++] = static_cast<uint32_t>(std::countr_zero(m));
}

void Engine::ClockRun(const SoundingSet& set, SoundingBuffers& b, uint32_t s0, uint32_t n, uint32_t count,
                      bool& prepared) {
  const bool quietClocks = mFixedOperators == 0 && !set.noiseOn;
  // The envelope lanes that can be due in this run: a parked lane (its
  // step mask all ones) is due only where the counter's step index is 0,
  // and leaves its parking only when clocked under its check bit (or at a
  // prepare, which starts a run).
  uint32_t unparked = 0;
  for (uint32_t lane = 0; lane < 32; ++lane) {
    if (mLaneEgSkip[lane] != Operator::kEgParked) unparked |= 1u << lane;
  }
  // The sounding gains as they stand from sample gainsFrom on.
  uint32_t gainsFrom = 0;
  const auto fillGains = [&](uint32_t end) {
    for (uint32_t j = 0; j < set.sounding; ++j) {
      for (uint32_t k = 0; k < 4; ++k) std::fill(&b.ops[j].gain[k][gainsFrom], &b.ops[j].gain[k][end], b.gains[j][k]);
    }
    gainsFrom = end;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = s0 + i;
    const uint32_t next = NextEnvCounter(mEnvCounter);
    if (quietClocks && !prepared && mLfoRunHeld && s > mLfoRunStart && s < mLfoRunEnd && (next & 3) != 0) {
      // A sample between envelope steps while the LFO holds still, with
      // no fixed frequency and no noise, and no prepare since the sample
      // before: its clock would find nothing moved since then (the same
      // PM word and AM values, no gain to redo), so only the envelope
      // counter moves.
      mEnvCounter = next;
    } else {
      const uint32_t* due = nullptr;
      uint32_t dueLanes = 0;
      if ((next & 3) == 0) {
        const uint32_t step = next >> 2;
        if (step != 0) {
          for (uint32_t m = unparked; m != 0; m &= m - 1) {
            const auto lane = static_cast<uint32_t>(std::countr_zero(m));
            if ((step & mLaneEgSkip[lane]) == 0) dueLanes |= 1u << lane;
          }
          due = &dueLanes;
        }
        unparked |= mEgCheck;
      }
      bool noise = false;
      int32_t noiseValue = 0;
      ClockSample(LfoRunSample(s, count), noise, noiseValue, due);
      prepared = false;
      b.noiseValues[i] = noiseValue;
      if ((mGainsMoved & set.soundingLanes) != 0) {
        mGainsMoved = 0;
        fillGains(i);
        for (uint32_t j = 0; j < set.sounding; ++j) {
          for (uint32_t k = 0; k < 4; ++k) b.gains[j][k] = mLaneGain[8 * k + set.channels[j]];
        }
      }
    }
    if (set.varying != 0) {
      for (uint32_t m = set.varying; m != 0; m &= m - 1) {
        const auto lane = static_cast<uint32_t>(std::countr_zero(m));
        mLanePhase[lane] += mLaneStep[lane];
      }
      for (uint32_t j = 0; j < set.sounding; ++j) {
        for (uint32_t k = 0; k < 4; ++k) b.ops[j].twicePhase[k][i] = (mLanePhase[8 * k + set.channels[j]] >> 10) << 1;
      }
    }
  }
  fillGains(n);
}

void Engine::RunChannelOverTime(const SoundingSet& set, SoundingBuffers& b, uint32_t j, uint32_t n,
                                void (*overTime)(const SoundingRun&)) {
  const uint32_t c = set.channels[j];
  const SoundingBuffers::Sounding& o = b.ops[j];
  const uint32_t steady = set.soundingLanes & ~set.varying;
  SoundingRun run{};
  run.waves = mWaves;
  run.varying = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t lane = 8 * k + c;
    run.wave[k] = mLaneWave[lane];
    run.step[k] = mLaneStep[lane];
    run.phase[k] = mLanePhase[lane];
    if (((steady >> lane) & 1) != 0) {
      mLanePhase[lane] += mLaneStep[lane] * n;
    } else {
      run.varying |= 1u << k;
    }
  }
  for (uint32_t k = 0; k < 9; ++k) run.route[k] = mRoute[k][c];
  run.twicePhase = o.twicePhase;
  run.gain = o.gain;
  // Channel 7's O4 plays the noise value instead of its waveform.
  run.noise = set.noiseOn && c == 7 ? b.noiseValues : nullptr;
  run.toLeft = mLaneLeft[c];
  run.toRight = mLaneRight[c];
  run.count = n;
  run.first = j == 0;
  run.values = b.values[j];
  run.left = b.left;
  run.right = b.right;
  // The feedback input (kept even without feedback) holds O1's output as a
  // 16-bit value; with feedback O1 waits on the two samples before.
  int32_t fbOld = mFeedbackOld[c];
  int32_t fbNew = mFeedbackNew[c];
  int32_t fbIn = mFeedbackIn[c];
  if (mFeedbackOn[c] != 0) {
    const int32_t shift = mFeedbackShift[c];
    const uint32_t w1 = run.wave[0];
    const bool steady1 = (run.varying & 1) == 0;
    uint32_t phase1 = run.phase[0];
    for (uint32_t i = 0; i < n; ++i) {
      fbOld = fbNew;
      fbNew = fbIn;
      phase1 += run.step[0];
      const uint32_t twice = steady1 ? (phase1 >> 10) << 1 : o.twicePhase[0][i];
      b.y1[i] = FeedbackStage(mWaves, w1, twice, o.gain[0][i], (fbOld + fbNew) >> shift);
      fbIn = static_cast<int16_t>(b.y1[i]);
    }
    run.y1 = b.y1;
    run.y1Out = nullptr;
    overTime(run);
  } else {
    run.y1 = nullptr;
    run.y1Out = b.y1;
    overTime(run);
    for (uint32_t i = n >= 3 ? n - 3 : 0; i < n; ++i) {
      fbOld = fbNew;
      fbNew = fbIn;
      fbIn = static_cast<int16_t>(b.y1[i]);
    }
  }
  mFeedbackOld[c] = fbOld;
  mFeedbackNew[c] = fbNew;
  mFeedbackIn[c] = fbIn;
}

void Engine::RunSoundingChannels(int32_t* output, uint32_t count) {
  const int64_t captureBase = mCaptureRows != nullptr ? (output - mCaptureOrigin) / 2 : -1;
  SoundingSet set;
  set.noiseOn = mRegs.NoiseEnable();
  SetUpSounding(set);
  uint32_t behind = 0;

  // The samples go in runs of up to kRun that no prepare interrupts, each
  // in two passes: first the clocks of every sample, keeping the sounding
  // operators' gains (and the phases of those whose step moves) as each
  // sample leaves them; then each channel's four operators over the whole
  // run, a sample a lane of the path's vectors. Only O1 with feedback waits
  // on the samples before; the silent channels cost nothing there at all.
  SoundingBuffers b;
  mGainsMoved = ~0u;
  bool prepared = false;  // a prepare since the last sample clocked
  const RunKernels kernels = ActiveRunKernels();

  for (uint32_t s0 = 0; s0 < count;) {
    // The first sample of a run may prepare; the run ends before the next
    // sample that would (register writes and keys come between calls, so
    // only the periodic prepare can fall inside a call).
    ++mTotalClocks;
    if (mModifiedChannels != 0 || mPrepareCount++ >= 4096) {
      CatchUpSilentChannels(~set.active & 0xFF, set.lazyLanes, behind);
      behind = 0;
      PrepareChannels();
      SetUpSounding(set);
      mGainsMoved = ~0u;
      prepared = true;
    }
    const uint32_t n = std::min({SoundingBuffers::kRun, count - s0, 4097 - mPrepareCount});
    mTotalClocks = static_cast<uint8_t>(mTotalClocks + n - 1);
    mPrepareCount += n - 1;
    for (; b.zeroed < set.sounding; ++b.zeroed) b.ops[b.zeroed] = SoundingBuffers::Sounding{};
    ClockRun(set, b, s0, n, count, prepared);
    behind += n;

    if (set.sounding == 0) {
      std::fill_n(&output[2 * s0], 2 * n, 0);
      s0 += n;
      continue;
    }
    for (uint32_t j = 0; j < set.sounding; ++j) RunChannelOverTime(set, b, j, n, kernels.overTime);
    kernels.output(&output[2 * s0], b.left, b.right, n);
    if (mRegs.mCapture != 0) {
      int32_t sample[8] = {};
      for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < set.sounding; ++j) sample[set.channels[j]] = b.values[j][i];
        CaptureSample(captureBase, s0 + i, sample);
      }
    }
    s0 += n;
  }
  CatchUpSilentChannels(~set.active & 0xFF, set.lazyLanes, behind);
}

void Engine::GenerateActive(int32_t* output, uint32_t count) {
  Engine* self = this;
  GenerateActiveGroup(&self, &output, 1, count);
}

void Engine::GenerateActiveGroup(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  // Every kernel's sample loop starts a new LFO run at its first sample.
  for (uint32_t i = 0; i < chips; ++i) engines[i]->mLfoRunEnd = 0;
  // The chips with few channels sounding go channel by channel, each on its
  // own; the rest are computed together. (Chips share nothing, so each
  // one's samples are the same either way.)
  const uint32_t limit = SoundingChannelLimit();
  Engine* wide[kMaxGroup];
  int32_t* wideOutputs[kMaxGroup];
  uint32_t group = 0;
  for (uint32_t i = 0; i < chips; ++i) {
    if (static_cast<uint32_t>(std::popcount(engines[i]->ChannelsAboutToSound())) <= limit) {
      engines[i]->RunSoundingChannels(outputs[i], count);
    } else {
      wide[group] = engines[i];
      wideOutputs[group] = outputs[i];
      ++group;
    }
  }
  if (group > 0) RunChipKernel(wide, wideOutputs, group, count);
  for (uint32_t i = 0; i < chips; ++i) engines[i]->mLfoStepClock += count;
}

void Engine::RunChipKernel(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count) {
  switch (ActiveChipKernel(chips)) {
#if QRVN_KERNEL_X86
    case ChipKernel::kSse2:
      Wavefront<Sse2Lanes>::Run(engines, outputs, chips, count);
      return;
    case ChipKernel::kAvx2:
      Wavefront<Avx2Lanes>::Run(engines, outputs, chips, count);
      return;
    case ChipKernel::kAvx512Pairs:
      Wavefront<Avx512Lanes>::Run(engines, outputs, chips, count);
      return;
    case ChipKernel::kAvx512Stages:
      Wavefront<Avx512Stages>::Run(*engines[0], outputs[0], count);
      return;
#endif
    default:
      break;
  }
  Wavefront<ScalarLanes>::Run(engines, outputs, chips, count);
}

}  // namespace qrvn::opz
