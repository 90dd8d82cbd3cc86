#include "engine/chip_rate_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QRVN_RESAMPLER_X86 1
#else
#define QRVN_RESAMPLER_X86 0
#endif

#include "engine/simd_path.h"
#include "engine/zero_scan.h"

namespace qrvn {

namespace {

constexpr int32_t kInitialFill = 95;
constexpr int64_t kInitialReadIndex = 47;
// The chip's clock: 3579545 Hz over 64 per sample.
constexpr int64_t kChipClock = 3579545;
constexpr int64_t kChipClockDivider = 64;
// Host rates up to this many Hz give an exact step; others a step in
// 2^-32ths of a chip sample.
constexpr double kLargestExactRate = 1 << 24;
constexpr int64_t kFractionUnits = int64_t{1} << 32;
constexpr int32_t kFifoMargin = 194;
constexpr double kKaiserBeta = 9.0;
constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double t = 1.0;
  const double half = x * 0.5;
  for (int32_t k = 1; k < 64; ++k) {
    t *= half / static_cast<double>(k);
    const double term = t * t;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

double KaiserWindow(double t, double i0Beta) {
  if (t <= -1.0 || t >= 1.0) return 0.0;
  return BesselI0(kKaiserBeta * std::sqrt(1.0 - t * t)) / i0Beta;
}

double Sinc(double v) {
  if (std::fabs(v) < 1e-9) return 1.0;
  return std::sin(kPi * v) / (kPi * v);
}

// The running sums of a window, per side (see the output loop,
// engine/chip_rate_resampler_kernel.inc).
constexpr int32_t kSums = 32;
constexpr int32_t kTaps = ChipRateResampler::kTaps;
static_assert(kTaps % kSums == 0, "the window is a whole number of running-sum groups");

// A read position: FIFO index and fraction in 1/denominator steps.
struct Position {
  int64_t index;
  int64_t fraction;
};

// What a run of output samples reads.
struct Window {
  const float* table;
  const float* fifoL;
  const float* fifoR;
  int64_t stepIndex;
  int64_t stepFraction;
  int64_t denominator;
  double fractionToPhase;  // kPhases / denominator
  int32_t fill;
  int32_t lastNonZero;
};

// The position one output later: integer adds only, so it is the same
// however many outputs each call produced before it.
[[gnu::always_inline]] inline Position Next(const Window& w, Position at) {
  at.index += w.stepIndex;
  at.fraction += w.stepFraction;
  if (at.fraction >= w.denominator) {
    at.fraction -= w.denominator;
    ++at.index;
  }
  return at;
}

// Where the output at `position` reads: its phase row, its first FIFO
// sample and the interpolation fraction. False when the output is 0
// without summing: not enough history or input yet, or a window of pure
// silence (every product is 0).
struct Tap {
  const float* row;
  int32_t first;
  float d;
};

// Whether the window at FIFO index c needs summing.
[[gnu::always_inline]] inline bool Summed(const Window& w, int64_t c) {
  constexpr int32_t kHistory = ChipRateResampler::kHistory;
  return c >= kHistory && c + 49 <= w.fill && c - kHistory <= w.lastNonZero;
}

[[gnu::always_inline]] inline bool Locate(const Window& w, Position position, Tap& tap) {
  if (!Summed(w, position.index)) return false;
  // The fraction is below 2^32, so its double is exact; the phase is below
  // kPhases.
  const double f = static_cast<double>(position.fraction) * w.fractionToPhase;
  const auto p = static_cast<int32_t>(f);
  tap.d = static_cast<float>(f - p);
  tap.row = w.table + p * ChipRateResampler::kRowFloats;
  tap.first = static_cast<int32_t>(position.index) - ChipRateResampler::kHistory;
  return true;
}

// Where the wide paths sum eight outputs at once: batches of eight,
// located a chunk at a time before any of them is summed, so the sums
// start from addresses already known.
constexpr int32_t kBatch = 8;
constexpr int32_t kChunk = 64;

// Where the outputs of a chunk read, located before any is summed.
struct ChunkTaps {
  alignas(64) double fractions[kChunk];  // each output's read fraction, exact
  alignas(64) int32_t row[kChunk];        // offset of the phase row in the table
  alignas(64) int32_t first[kChunk];
  alignas(64) float d[kChunk];
  Position positions[kChunk];
  bool summed[kChunk / kBatch];  // every window of the batch needs summing
};

// Whether every window of the batch from `first` to `last` needs summing:
// positions only grow, so the first and the last window bound the rest.
[[gnu::always_inline]] inline bool BatchSummed(const Window& w, Position first, Position last) {
  return Summed(w, first.index) && Summed(w, last.index);
}

// Locates the `batches` batches of a chunk from `position` on, output by
// output as Locate does, and returns the position after them.
[[gnu::always_inline]] inline Position LocateChunkInOrder(const Window& w, Position position, int32_t batches,
                                                          ChunkTaps& c) {
  for (int32_t k = 0; k < batches * kBatch; ++k) {
    c.positions[k] = position;
    const double f = static_cast<double>(position.fraction) * w.fractionToPhase;
    const auto p = static_cast<int32_t>(f);
    c.d[k] = static_cast<float>(f - p);
    c.row[k] = p * ChipRateResampler::kRowFloats;
    c.first[k] = static_cast<int32_t>(position.index) - ChipRateResampler::kHistory;
    position = Next(w, position);
  }
  for (int32_t batch = 0; batch < batches; ++batch) {
    c.summed[batch] = BatchSummed(w, c.positions[batch * kBatch], c.positions[batch * kBatch + kBatch - 1]);
  }
  return position;
}

// ------------------------------------------------------------ lanes types
//
// Each gives kWidth floats in a register V, Splat, Load, Add and Mul, and
// the folds within a register: Total (one output, both sides, + 0); where
// kPairedTotals, TotalPair (two outputs: left a, left b, right a, right b);
// where kBatched, Pair, FoldPair, StoreTotals and LocateChunk for batches
// of eight.

// The last folds of four lanes, (0 + 2) + (1 + 3), lane by lane.
template <typename V>
[[gnu::always_inline]] inline float TotalOfFour(V v) {
  return ((v[0] + v[2]) + (v[1] + v[3])) + 0.0f;
}

template <typename V>
[[gnu::always_inline]] inline void TotalsOfFour(V l, V r, float* acc) {
  acc[0] = TotalOfFour(l);
  acc[1] = TotalOfFour(r);
}

// Four plain lanes, on every processor (QRVN_SIMD=scalar).
struct ScalarLanes {
  static constexpr int32_t kWidth = 4;
  static constexpr bool kPairedTotals = false;
  static constexpr bool kBatched = false;
  struct V {
    float v[4];
    float operator[](int32_t i) const { return v[i]; }
  };
  template <typename Op>
  [[gnu::always_inline]] static inline V Each(Op op) {
    V r;
    for (int32_t i = 0; i < 4; ++i) r.v[i] = op(i);
    return r;
  }
  [[gnu::always_inline]] static inline V Splat(float x) { return {{x, x, x, x}}; }
  [[gnu::always_inline]] static inline V Load(const float* p) {
    V r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  [[gnu::always_inline]] static inline V Add(V a, V b) {
    return Each([&](int32_t i) { return a.v[i] + b.v[i]; });
  }
  [[gnu::always_inline]] static inline V Mul(V a, V b) {
    return Each([&](int32_t i) { return a.v[i] * b.v[i]; });
  }
  [[gnu::always_inline]] static inline void Total(V l, V r, float* acc) { TotalsOfFour(l, r, acc); }
};

// One 16-byte vector of four (SSE2, the x86-64 baseline).
struct Sse2Lanes {
  static constexpr int32_t kWidth = 4;
  static constexpr bool kPairedTotals = false;
  static constexpr bool kBatched = false;
  typedef float V __attribute__((vector_size(16)));
  [[gnu::always_inline]] static inline V Splat(float x) { return V{x, x, x, x}; }
  [[gnu::always_inline]] static inline V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static inline V Add(V a, V b) { return a + b; }
  [[gnu::always_inline]] static inline V Mul(V a, V b) { return a * b; }
  [[gnu::always_inline]] static inline void Total(V l, V r, float* acc) { TotalsOfFour(l, r, acc); }
};

#if QRVN_RESAMPLER_X86
#define QRVN_RESAMPLER_AVX2 __attribute__((target("avx2")))
#define QRVN_RESAMPLER_AVX2_HOT [[gnu::always_inline]] QRVN_RESAMPLER_AVX2 static inline

// One AVX2 register of eight.
struct Avx2Lanes {
  static constexpr int32_t kWidth = 8;
  static constexpr bool kPairedTotals = false;
  static constexpr bool kBatched = true;
  using V = __m256;
  QRVN_RESAMPLER_AVX2_HOT V Splat(float x) { return _mm256_set1_ps(x); }
  QRVN_RESAMPLER_AVX2_HOT V Load(const float* p) { return _mm256_loadu_ps(p); }
  QRVN_RESAMPLER_AVX2_HOT V Add(V a, V b) { return _mm256_add_ps(a, b); }
  QRVN_RESAMPLER_AVX2_HOT V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // The last folds of both sides at once: the left side in the low four
  // lanes, the right in the high four.
  QRVN_RESAMPLER_AVX2_HOT void Total(V l8, V r8, float* acc) {
    const __m256 v4 = _mm256_add_ps(_mm256_permute2f128_ps(l8, r8, 0x20), _mm256_permute2f128_ps(l8, r8, 0x31));
    const __m256 v2 = _mm256_add_ps(v4, _mm256_shuffle_ps(v4, v4, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256 v1 = _mm256_add_ps(v2, _mm256_shuffle_ps(v2, v2, _MM_SHUFFLE(2, 3, 0, 1)));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v1);
    acc[0] = lanes[0] + 0.0f;
    acc[1] = lanes[4] + 0.0f;
  }
  // Outputs a and b folded to four lanes each, both sides: lanes 0..3 hold
  // a's lane i + lane i + 4, lanes 4..7 b's.
  struct Pair {
    __m256 l, r;
  };
  QRVN_RESAMPLER_AVX2_HOT Pair FoldPair(V la, V ra, V lb, V rb) {
    return {_mm256_add_ps(_mm256_permute2f128_ps(la, lb, 0x20), _mm256_permute2f128_ps(la, lb, 0x31)),
            _mm256_add_ps(_mm256_permute2f128_ps(ra, rb, 0x20), _mm256_permute2f128_ps(ra, rb, 0x31))};
  }
  // The last two folds, (0 + 2) + (1 + 3) in every 128-bit half, of the
  // four pairs (k, k + 4): lane k of the result is output k's total, lane
  // k + 4 output k + 4's.
  QRVN_RESAMPLER_AVX2_HOT __m256 Totals(__m256 q0, __m256 q1, __m256 q2, __m256 q3) {
    const __m256 r0 = _mm256_add_ps(_mm256_shuffle_ps(q0, q1, 0x44), _mm256_shuffle_ps(q0, q1, 0xEE));
    const __m256 r1 = _mm256_add_ps(_mm256_shuffle_ps(q2, q3, 0x44), _mm256_shuffle_ps(q2, q3, 0xEE));
    const __m256 totals = _mm256_add_ps(_mm256_shuffle_ps(r0, r1, 0x88), _mm256_shuffle_ps(r0, r1, 0xDD));
    return _mm256_add_ps(totals, _mm256_setzero_ps());
  }
  template <bool kMono>
  QRVN_RESAMPLER_AVX2_HOT void StoreTotals(const Pair* q, float* leftOut, float* rightOut) {
    const __m256 left = Totals(q[0].l, q[1].l, q[2].l, q[3].l);
    _mm256_storeu_ps(leftOut, left);
    _mm256_storeu_ps(rightOut, kMono ? left : Totals(q[0].r, q[1].r, q[2].r, q[3].r));
  }
  QRVN_RESAMPLER_AVX2_HOT Position LocateChunk(const Window& w, Position position, int32_t batches,
                                               ChunkTaps& c) {
    return LocateChunkInOrder(w, position, batches, c);
  }
};

// AVX-512F brings fused multiply-add, which GCC would form from a multiply
// and an add and so round differently from the other paths: not here
// (QRVN_SEPARATE_MULTIPLY_ADD).
#define QRVN_RESAMPLER_AVX512 __attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD
#define QRVN_RESAMPLER_AVX512_HOT [[gnu::always_inline]] QRVN_RESAMPLER_AVX512 static inline

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions and shuffles undefined on purpose, which its own analysis
// then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// One AVX-512 register of sixteen. Only whole 128-bit blocks move between
// the sides and outputs a fold puts side by side.
struct Avx512Lanes {
  static constexpr int32_t kWidth = 16;
  static constexpr bool kPairedTotals = true;
  static constexpr bool kBatched = true;
  using V = __m512;
  QRVN_RESAMPLER_AVX512_HOT V Splat(float x) { return _mm512_set1_ps(x); }
  QRVN_RESAMPLER_AVX512_HOT V Load(const float* p) { return _mm512_loadu_ps(p); }
  QRVN_RESAMPLER_AVX512_HOT V Add(V a, V b) { return _mm512_add_ps(a, b); }
  QRVN_RESAMPLER_AVX512_HOT V Mul(V a, V b) { return _mm512_mul_ps(a, b); }

  // Whole 128-bit blocks of two registers a and b, picked by index: blocks
  // 0..3 are a's, 4..7 b's.
  template <int X, int Y, int Z, int W>
  QRVN_RESAMPLER_AVX512_HOT __m512 Blocks(__m512 a, __m512 b) {
    return _mm512_permutex2var_ps(a,
                                  _mm512_setr_epi32(4 * X, 4 * X + 1, 4 * X + 2, 4 * X + 3, 4 * Y, 4 * Y + 1,
                                                    4 * Y + 2, 4 * Y + 3, 4 * Z, 4 * Z + 1, 4 * Z + 2, 4 * Z + 3,
                                                    4 * W, 4 * W + 1, 4 * W + 2, 4 * W + 3),
                                  b);
  }
  // 16 -> 8 for both sides at once: lanes 0..7 the left side (lane i + lane
  // i + 8), lanes 8..15 the right.
  QRVN_RESAMPLER_AVX512_HOT __m512 FoldTo8(V l16, V r16) {
    return _mm512_add_ps(Blocks<0, 1, 4, 5>(l16, r16), Blocks<2, 3, 6, 7>(l16, r16));
  }
  // The last two folds, (0 + 2) + (1 + 3), inside every 128-bit block: lane
  // 4b of the result holds the total of block b.
  QRVN_RESAMPLER_AVX512_HOT __m512 FoldBlocks(__m512 v4) {
    const __m512i by2 = _mm512_setr_epi32(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m512i by1 = _mm512_setr_epi32(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m512 v2 = _mm512_add_ps(v4, _mm512_permutex2var_ps(v4, by2, v4));
    return _mm512_add_ps(v2, _mm512_permutex2var_ps(v2, by1, v2));
  }
  QRVN_RESAMPLER_AVX512_HOT void Total(V l16, V r16, float* acc) {
    const __m512 v8 = FoldTo8(l16, r16);
    // Lane i + lane i + 4 of each side: blocks 0 and 2 get blocks 1 and 3.
    const __m512 v4 = _mm512_add_ps(v8, Blocks<1, 0, 3, 2>(v8, v8));
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, FoldBlocks(v4));
    acc[0] = lanes[0] + 0.0f;
    acc[1] = lanes[8] + 0.0f;
  }
  // Two outputs: their last folds share the shuffles and adds, one side of
  // one output per 128-bit block.
  QRVN_RESAMPLER_AVX512_HOT void TotalPair(V la, V ra, V lb, V rb, float* acc) {
    const __m512 a8 = FoldTo8(la, ra);
    const __m512 b8 = FoldTo8(lb, rb);
    // Blocks: left a, right a, left b, right b; acc takes left a, left b,
    // right a, right b.
    const __m512 v4 = _mm512_add_ps(Blocks<0, 2, 4, 6>(a8, b8), Blocks<1, 3, 5, 7>(a8, b8));
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, FoldBlocks(v4));
    acc[0] = lanes[0] + 0.0f;
    acc[1] = lanes[8] + 0.0f;
    acc[2] = lanes[4] + 0.0f;
    acc[3] = lanes[12] + 0.0f;
  }
  // The first fold of one side of two outputs x and y: blocks 0..1 hold
  // x's lanes i + i + 8, blocks 2..3 y's.
  QRVN_RESAMPLER_AVX512_HOT __m512 FoldHalves(__m512 x, __m512 y) {
    return _mm512_add_ps(_mm512_shuffle_f32x4(x, y, 0x44), _mm512_shuffle_f32x4(x, y, 0xEE));
  }
  // Outputs a and b, both sides, folded to four lanes each: block 0 left
  // a, block 1 left b, block 2 right a, block 3 right b.
  using Pair = __m512;
  QRVN_RESAMPLER_AVX512_HOT Pair FoldPair(V la, V ra, V lb, V rb) {
    const __m512 left = FoldHalves(la, lb);
    const __m512 right = FoldHalves(ra, rb);
    // Lane i + lane i + 4 of each eight: blocks 0 and 2 of each get 1 and 3.
    return _mm512_add_ps(_mm512_shuffle_f32x4(left, right, 0x88), _mm512_shuffle_f32x4(left, right, 0xDD));
  }
  // Within each block: lanes i + i + 2, then the two that are left; lane
  // 4b + k ends with the total of block b of q[k]: left outputs 0..7 in
  // lanes 0..7, right ones in 8..15.
  template <bool kMono>
  QRVN_RESAMPLER_AVX512_HOT void StoreTotals(const Pair* q, float* leftOut, float* rightOut) {
    const __m512 r0 = _mm512_add_ps(_mm512_shuffle_ps(q[0], q[1], 0x44), _mm512_shuffle_ps(q[0], q[1], 0xEE));
    const __m512 r1 = _mm512_add_ps(_mm512_shuffle_ps(q[2], q[3], 0x44), _mm512_shuffle_ps(q[2], q[3], 0xEE));
    const __m512 totals = _mm512_add_ps(_mm512_shuffle_ps(r0, r1, 0x88), _mm512_shuffle_ps(r0, r1, 0xDD));
    const __m512 out = _mm512_add_ps(totals, _mm512_setzero_ps());
    _mm256_storeu_ps(leftOut, _mm512_castps512_ps256(out));
    _mm256_storeu_ps(rightOut, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(out), 1)));
  }
  // LocateChunkInOrder eight outputs per vector: the same double
  // operations, so the same rows and fractions.
  QRVN_RESAMPLER_AVX512_HOT Position LocateChunk(const Window& w, Position position, int32_t batches,
                                                 ChunkTaps& c) {
    constexpr int32_t kHistory = ChipRateResampler::kHistory;
    for (int32_t k = 0; k < batches * kBatch; ++k) {
      c.positions[k] = position;
      c.fractions[k] = static_cast<double>(position.fraction);
      c.first[k] = static_cast<int32_t>(position.index) - kHistory;
      position = Next(w, position);
    }
    const __m512d toPhase = _mm512_set1_pd(w.fractionToPhase);
    for (int32_t batch = 0; batch < batches; ++batch) {
      const int32_t at = batch * kBatch;
      const __m512d f = _mm512_mul_pd(_mm512_load_pd(c.fractions + at), toPhase);
      const __m256i p = _mm512_cvttpd_epi32(f);
      _mm256_store_si256(reinterpret_cast<__m256i*>(c.row + at),
                         _mm256_mullo_epi32(p, _mm256_set1_epi32(ChipRateResampler::kRowFloats)));
      _mm256_store_ps(c.d + at, _mm512_cvtpd_ps(_mm512_sub_pd(f, _mm512_cvtepi32_pd(p))));
      c.summed[batch] = BatchSummed(w, c.positions[at], c.positions[at + kBatch - 1]);
    }
    return position;
  }
};
#endif  // QRVN_RESAMPLER_X86

// ------------------------------------------------- the loop per lanes type

// The output loops keep their sums in the order written: GCC's replacement
// of single-use temporaries would move each product's loads down to its
// add, leaving every interpolated tap of a window computed ahead of them and
// spilled to the stack (a tenth slower on SSE2).
#if defined(__clang__)
#define QRVN_RESAMPLER_IN_ORDER
#else
#define QRVN_RESAMPLER_IN_ORDER __attribute__((optimize("no-tree-ter")))
#endif

namespace scalar {
using L = ScalarLanes;
#define QRVN_RESAMPLER_TARGET QRVN_RESAMPLER_IN_ORDER
#include "engine/chip_rate_resampler_kernel.inc"
#undef QRVN_RESAMPLER_TARGET
}  // namespace scalar

namespace sse2 {
using L = Sse2Lanes;
#define QRVN_RESAMPLER_TARGET QRVN_RESAMPLER_IN_ORDER
#include "engine/chip_rate_resampler_kernel.inc"
#undef QRVN_RESAMPLER_TARGET
}  // namespace sse2

#if QRVN_RESAMPLER_X86
namespace avx2 {
using L = Avx2Lanes;
#define QRVN_RESAMPLER_TARGET QRVN_RESAMPLER_AVX2 QRVN_RESAMPLER_IN_ORDER
#include "engine/chip_rate_resampler_kernel.inc"
#undef QRVN_RESAMPLER_TARGET
}  // namespace avx2

namespace avx512 {
using L = Avx512Lanes;
#define QRVN_RESAMPLER_TARGET QRVN_RESAMPLER_AVX512 QRVN_RESAMPLER_IN_ORDER
#include "engine/chip_rate_resampler_kernel.inc"
#undef QRVN_RESAMPLER_TARGET
}  // namespace avx512

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif  // QRVN_RESAMPLER_X86

// The output loop of the active instruction set, for stereo or mono windows.
template <bool kMono>
Position ProduceOn(const Window& w, Position position, float* leftOut, float* rightOut, int32_t count) {
#if QRVN_RESAMPLER_X86
  if (Avx512Active()) return avx512::Produce<kMono>(w, position, leftOut, rightOut, count);
  if (ActiveSimdPath() == SimdPath::kWide) return avx2::Produce<kMono>(w, position, leftOut, rightOut, count);
#endif
  if (ActiveSimdPath() == SimdPath::kScalar) return scalar::Produce<kMono>(w, position, leftOut, rightOut, count);
  return sse2::Produce<kMono>(w, position, leftOut, rightOut, count);
}


// Index of the last sample where the two sides differ (a zero of either
// sign equal to the other), or -1.
int32_t LastDifferent(const float* left, const float* right, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    if (left[i] != right[i]) return i;
  }
  return -1;
}

// Index of the last sample that is not 0 (either sign) in either channel,
// or -1.
int32_t LastNonZero(const float* left, const float* right, int32_t count) {
  if (AllZero(left, count) && AllZero(right, count)) return -1;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (left[i] != 0.0f || right[i] != 0.0f) return i;
  }
  return -1;
}

}  // namespace

struct ChipRateResampler::PhaseTable {
  double hostRate = 0.0;
  std::vector<float> storage;
  const float* rows = nullptr;
};

namespace {

std::shared_ptr<const ChipRateResampler::PhaseTable> BuildPhaseTable(double hostRate) {
  using R = ChipRateResampler;
  constexpr int32_t kPhases = R::kPhases;
  constexpr int32_t kRowFloats = R::kRowFloats;
  constexpr int32_t kHistory = R::kHistory;
  auto built = std::make_shared<R::PhaseTable>();
  built->hostRate = hostRate;
  const double cutoff = std::min(hostRate / R::kChipRate, 1.0) * 0.5 * 0.95;  // cycles per chip sample
  const double w = 2.0 * cutoff;
  const double i0Beta = BesselI0(kKaiserBeta);
  constexpr std::size_t kLineFloats = 64 / sizeof(float);
  built->storage.assign(static_cast<std::size_t>((kPhases + 1) * kRowFloats) + kLineFloats, 0.0f);
  const auto address = reinterpret_cast<std::uintptr_t>(built->storage.data());
  float* table = built->storage.data() + ((64 - address % 64) % 64) / sizeof(float);
  built->rows = table;
  double taps[kTaps];
  for (int32_t i = 0; i <= kPhases; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < kTaps; ++j) {
      const double u = static_cast<double>(j) - kHistory - static_cast<double>(i) / kPhases;
      taps[j] = w * Sinc(w * u) * KaiserWindow(u / 48.0, i0Beta);
      sum += taps[j];
    }
    // Unity gain at DC for every phase.
    const double scale = sum > 1e-12 ? 1.0 / sum : 1.0;
    for (int32_t j = 0; j < kTaps; ++j) {
      table[i * kRowFloats + j] = static_cast<float>(taps[j] * scale);
    }
  }
  // Each row's second half: the step to the next row, in float as the
  // interpolation would take it (the last row is never interpolated from).
  for (int32_t i = 0; i < kPhases; ++i) {
    float* row = table + i * kRowFloats;
    const float* next = row + kRowFloats;
    for (int32_t j = 0; j < kTaps; ++j) row[kTaps + j] = next[j] - row[j];
  }
  return built;
}

// The tables of the last few rates prepared in this process. A host runs
// at one rate or two, so this stays a few hundred kilobytes however many
// instances it starts; a table pushed out lives on in the instances still
// holding it. Locked only by Prepare, never on the audio thread. The cache
// is an object of the module, released when the module is unloaded (a host
// unloads the plug-in's library), while instances' own tables stay theirs.
std::shared_ptr<const ChipRateResampler::PhaseTable> SharedPhaseTable(double hostRate) {
  constexpr std::size_t kKeptRates = 4;
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<const ChipRateResampler::PhaseTable> tables[kKeptRates];  // newest first
  };
  static Kept kept;
  const std::lock_guard<std::mutex> lock(kept.mutex);
  auto* const end = kept.tables + kKeptRates;
  auto* found = std::find_if(kept.tables, end, [&](const auto& t) { return t && t->hostRate == hostRate; });
  std::shared_ptr<const ChipRateResampler::PhaseTable> table =
      found != end ? *found : BuildPhaseTable(hostRate);
  if (found == end) found = end - 1;
  std::move_backward(kept.tables, found, found + 1);
  kept.tables[0] = table;
  return table;
}

}  // namespace

ChipRateResampler::ChipRateResampler() { Prepare(kDefaultHostRate, kDefaultBlockSize); }

void ChipRateResampler::Prepare(double hostRate, int32_t blockSize) {
  if (!std::isfinite(hostRate) || hostRate <= 0.0) hostRate = kDefaultHostRate;
  if (blockSize <= 0) blockSize = kDefaultBlockSize;
  mHostRate = hostRate;
  mBlockSize = blockSize;
  mRatio = kChipRate / hostRate;
  // The step as a fraction: at a whole number of Hz exactly 3579545 /
  // (64 x rate), in lowest terms; otherwise the nearest 2^-32nd. Either
  // way the denominator stays at most 2^32, so no sum in GetInputFramesNeeded
  // or Process overflows.
  int64_t numerator = 0;
  if (hostRate == std::floor(hostRate) && hostRate <= kLargestExactRate) {
    mDenominator = kChipClockDivider * static_cast<int64_t>(hostRate);
    numerator = kChipClock;
    const int64_t common = std::gcd(numerator, mDenominator);
    numerator /= common;
    mDenominator /= common;
  } else {
    mDenominator = kFractionUnits;
    numerator = std::llround(std::ldexp(mRatio, 32));
  }
  mStepIndex = numerator / mDenominator;
  mStepFraction = numerator % mDenominator;
  // The host's usual Prepare at the rate the constructor already took keeps
  // the table it holds.
  if (!mTable || mTable->hostRate != hostRate) {
    mTable = SharedPhaseTable(hostRate);
    mTableRows = mTable->rows;
  }
  const double needed = std::ceil(static_cast<double>(blockSize) * mRatio) + kFifoMargin;
  const auto size = static_cast<std::size_t>(needed);
  mFifoL.assign(size, 0.0f);
  mFifoR.assign(size, 0.0f);
  mFill = kInitialFill;
  mReadIndex = kInitialReadIndex;
  mReadFraction = 0;
  mLastNonZero = -1;
  mLastDifferent = -1;
}

void ChipRateResampler::Reset() {
  std::fill(mFifoL.begin(), mFifoL.end(), 0.0f);
  std::fill(mFifoR.begin(), mFifoR.end(), 0.0f);
  mFill = kInitialFill;
  mReadIndex = kInitialReadIndex;
  mReadFraction = 0;
  mLastNonZero = -1;
  mLastDifferent = -1;
}

double ChipRateResampler::GetLatency() const { return 48.0 / mRatio; }

int32_t ChipRateResampler::GetInputFramesNeeded(int32_t n) const {
  if (n <= 0) return 0;
  // The FIFO index of the last output's window centre, exactly.
  const int64_t steps = n - 1;
  const int64_t fraction = mReadFraction + steps * mStepFraction;
  const int64_t last = mReadIndex + steps * mStepIndex + fraction / mDenominator;
  const int64_t needed = last - mFill + 49;
  return needed > 0 ? static_cast<int32_t>(needed) : 0;
}

void ChipRateResampler::ProduceOutput(float* leftOut, float* rightOut, int32_t outputCount) {
  const Window w{Table(),
                 mFifoL.data(),
                 mFifoR.data(),
                 mStepIndex,
                 mStepFraction,
                 mDenominator,
                 static_cast<double>(kPhases) / static_cast<double>(mDenominator),
                 mFill,
                 mLastNonZero};
  const Position from{mReadIndex, mReadFraction};
  // Windows only move forward: when the first starts past the last sample
  // where the sides differ, every window of the call is the same on both.
  const Position after = mReadIndex - kHistory > mLastDifferent
                             ? ProduceOn<true>(w, from, leftOut, rightOut, outputCount)
                             : ProduceOn<false>(w, from, leftOut, rightOut, outputCount);
  mReadIndex = after.index;
  mReadFraction = after.fraction;
}

int32_t ChipRateResampler::Process(const float* leftIn, const float* rightIn, int32_t inputCount,
                                   float* leftOut, float* rightOut, int32_t outputCount) {
  if (outputCount < 1) return 0;
  const int32_t fifoSize = static_cast<int32_t>(mFifoL.size());

  // Never write past the FIFO: input beyond its free space is not taken, and
  // the count taken is reported so the caller can tell.
  int32_t taken = 0;
  if (inputCount > 0 && leftIn != nullptr && rightIn != nullptr) {
    taken = std::min(inputCount, fifoSize - mFill);
    if (taken > 0) {
      std::memcpy(mFifoL.data() + mFill, leftIn, sizeof(float) * static_cast<std::size_t>(taken));
      std::memcpy(mFifoR.data() + mFill, rightIn, sizeof(float) * static_cast<std::size_t>(taken));
      const int32_t last = LastNonZero(leftIn, rightIn, taken);
      if (last >= 0) mLastNonZero = mFill + last;
      const int32_t different = LastDifferent(leftIn, rightIn, taken);
      if (different >= 0) mLastDifferent = mFill + different;
      mFill += taken;
    } else {
      taken = 0;
    }
  }

  // Windows only move forward: when the first one of this call starts past
  // the last sound in the FIFO, every output is exactly 0 and no window
  // needs summing. The read position still advances one step per output,
  // as it would sample by sample.
  if (mReadIndex - kHistory > mLastNonZero) {
    std::memset(leftOut, 0, sizeof(float) * static_cast<std::size_t>(outputCount));
    std::memset(rightOut, 0, sizeof(float) * static_cast<std::size_t>(outputCount));
    const int64_t fraction = mReadFraction + outputCount * mStepFraction;
    mReadIndex += outputCount * mStepIndex + fraction / mDenominator;
    mReadFraction = fraction % mDenominator;
  } else {
    ProduceOutput(leftOut, rightOut, outputCount);
  }

  // Drop what is no longer needed, keeping 47 samples of history before the
  // read position.
  if (mReadIndex >= kHistory + 1) {
    const int64_t shift = mReadIndex - kHistory;
    const int64_t keep = mFill - shift;
    if (keep > 0) {
      // Only what may hold sound is moved: past the last sound the FIFO is
      // 0 on both sides of the move already (a -0 there adds nothing to
      // any sum), and the stretch that sound leaves behind is cleared.
      const auto from = static_cast<int32_t>(shift);
      const auto count = static_cast<int32_t>(keep);
      const int32_t live = std::clamp(mLastNonZero + 1 - from, 0, count);
      const int32_t stale = std::min(count, mLastNonZero + 1);
      if (live > 0) {
        std::memmove(mFifoL.data(), mFifoL.data() + from, sizeof(float) * static_cast<std::size_t>(live));
        std::memmove(mFifoR.data(), mFifoR.data() + from, sizeof(float) * static_cast<std::size_t>(live));
      }
      if (stale > live) {
        std::memset(mFifoL.data() + live, 0, sizeof(float) * static_cast<std::size_t>(stale - live));
        std::memset(mFifoR.data() + live, 0, sizeof(float) * static_cast<std::size_t>(stale - live));
      }
      mFill = count;
    } else {
      mFill = 0;
    }
    mLastNonZero = static_cast<int32_t>(std::max<int64_t>(mLastNonZero - shift, -1));
    mLastDifferent = static_cast<int32_t>(std::max<int64_t>(mLastDifferent - shift, -1));
    mReadIndex -= shift;
  }
  return taken;
}

}  // namespace qrvn
