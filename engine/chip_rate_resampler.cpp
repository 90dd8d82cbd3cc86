#include "engine/chip_rate_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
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

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double Sinc(double v) {
  if (std::fabs(v) < 1e-9) return 1.0;
  return std::sin(kPi * v) / (kPi * v);
}

// The window sum of one output sample: taps interpolated between the phase
// rows t0 and t1 = t0 + diff by d, times the 96 samples of each side. The
// interpolation reads the row of differences t1 - t0 that Prepare stored:
// the same float the subtraction would give, one add fewer per tap. The
// products are spread over 32 running sums per side (tap j into sum j mod
// 32, three products each), so the adds do not wait on each other, and the
// sums are folded in halves: 32 -> 16 -> 8 -> 4, then (0 + 2) + (1 + 3).
// Each running sum starts from its first product rather than from 0 + that
// product, and the total gets + 0 at the end: the values are the same, and
// the final + 0 turns the one zero the two orders could tell apart (-0 from
// all products -0) into the +0 a sum started at 0 would give. Every vector
// width below keeps exactly this order (and no fused multiply-add), so all
// paths give the same bits.
//
// kMono: the window is the same on both sides (each sample of the left
// equal to the right one), as it is whenever every part sounds in the
// middle. The right side's sums would repeat the left's operations on the
// same values, so the left's are taken for both: the same bits (a zero of
// the other sign on one side changes no sum but one of zeros, which the
// final + 0 makes +0 on both).
constexpr int32_t kLanes = 32;
static_assert(ChipRateResampler::kTaps % kLanes == 0, "the window is a whole number of lane groups");
constexpr int32_t kTaps = ChipRateResampler::kTaps;

template <bool kMono>
[[gnu::always_inline]] inline void WindowSums(const float* t0, const float* xl, const float* xr, float d,
                                              float& accL, float& accR) {
  const float* diff = t0 + kTaps;
  Float4 sumL[8];
  Float4 sumR[8];
  const Float4 dv = {d, d, d, d};
  // One group of four sums at a time, each through its three products in
  // order: few registers live, the same additions as tap by tap.
#pragma GCC unroll 8
  for (int32_t q = 0; q < 8; ++q) {
    const int32_t k0 = 4 * q;
    const Float4 t = Load4(t0 + k0) + Load4(diff + k0) * dv;
    Float4 l = t * Load4(xl + k0);
    Float4 r = kMono ? l : t * Load4(xr + k0);
#pragma GCC unroll 2
    for (int32_t j = kLanes; j < kTaps; j += kLanes) {
      const int32_t k = j + k0;
      const Float4 tk = Load4(t0 + k) + Load4(diff + k) * dv;
      l += tk * Load4(xl + k);
      if constexpr (!kMono) r += tk * Load4(xr + k);
    }
    sumL[q] = l;
    sumR[q] = r;
  }
  Float4 l16[4], r16[4];
#pragma GCC unroll 4
  for (int32_t q = 0; q < 4; ++q) {
    l16[q] = sumL[q] + sumL[q + 4];
    r16[q] = sumR[q] + sumR[q + 4];
  }
  const Float4 l = (l16[0] + l16[2]) + (l16[1] + l16[3]);
  const Float4 r = (r16[0] + r16[2]) + (r16[1] + r16[3]);
  accL = ((l[0] + l[2]) + (l[1] + l[3])) + 0.0f;
  accR = kMono ? accL : ((r[0] + r[2]) + (r[1] + r[3])) + 0.0f;
}

#if defined(__GNUC__) && defined(__x86_64__)
// One output's running sums, four registers of eight per side (register q
// holds what WindowSums keeps in its sums 2q and 2q + 1), folded to eight
// lanes: lane i = (sum i + sum i + 16) + (sum i + 8 + sum i + 24). The
// loops are unrolled so that the sums stay in registers.
struct Eight {
  __m256 l, r;
};

template <bool kMono>
__attribute__((target("avx2"))) inline Eight RunningEightAvx2(const float* t0, const float* xl, const float* xr,
                                                              float d) {
  const float* diff = t0 + kTaps;
  __m256 sumL[4], sumR[4];
  const __m256 dv = _mm256_set1_ps(d);
#pragma GCC unroll 4
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t k = 8 * q;
    const __m256 t = _mm256_add_ps(_mm256_loadu_ps(t0 + k), _mm256_mul_ps(_mm256_loadu_ps(diff + k), dv));
    sumL[q] = _mm256_mul_ps(t, _mm256_loadu_ps(xl + k));
    if constexpr (!kMono) sumR[q] = _mm256_mul_ps(t, _mm256_loadu_ps(xr + k));
  }
#pragma GCC unroll 2
  for (int32_t j = kLanes; j < kTaps; j += kLanes) {
#pragma GCC unroll 4
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t k = j + 8 * q;
      const __m256 t = _mm256_add_ps(_mm256_loadu_ps(t0 + k), _mm256_mul_ps(_mm256_loadu_ps(diff + k), dv));
      sumL[q] = _mm256_add_ps(sumL[q], _mm256_mul_ps(t, _mm256_loadu_ps(xl + k)));
      if constexpr (!kMono) sumR[q] = _mm256_add_ps(sumR[q], _mm256_mul_ps(t, _mm256_loadu_ps(xr + k)));
    }
  }
  const __m256 l = _mm256_add_ps(_mm256_add_ps(sumL[0], sumL[2]), _mm256_add_ps(sumL[1], sumL[3]));
  if constexpr (kMono) return {l, l};
  return {l, _mm256_add_ps(_mm256_add_ps(sumR[0], sumR[2]), _mm256_add_ps(sumR[1], sumR[3]))};
}

template <bool kMono>
__attribute__((target("avx2"))) void WindowSumsAvx2(const float* t0, const float* xl, const float* xr, float d,
                                                    float& accL, float& accR) {
  const Eight e = RunningEightAvx2<kMono>(t0, xl, xr, d);
  const __m256 l8 = e.l;
  const __m256 r8 = e.r;
  // The last folds of both sides at once: the left side in the low four
  // lanes, the right in the high four.
  const __m256 v4 = _mm256_add_ps(_mm256_permute2f128_ps(l8, r8, 0x20), _mm256_permute2f128_ps(l8, r8, 0x31));
  const __m256 v2 = _mm256_add_ps(v4, _mm256_shuffle_ps(v4, v4, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256 v1 = _mm256_add_ps(v2, _mm256_shuffle_ps(v2, v2, _MM_SHUFFLE(2, 3, 0, 1)));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v1);
  accL = lanes[0] + 0.0f;
  accR = lanes[4] + 0.0f;
}

// Two sums of sixteen per side: register q holds WindowSums' sums 4q..4q + 3.
// AVX-512F brings fused multiply-add, which GCC would form from a multiply
// and an add and so round differently from the other paths: not here
// (QRVN_SEPARATE_MULTIPLY_ADD).
// The 32 running sums of one side, as two registers of sixteen, before any
// fold.
struct Sums512 {
  __m512 l0, l1, r0, r1;
};

template <bool kMono>
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline Sums512 RunningSumsAvx512(const float* t0,
                                                                                               const float* xl,
                                                                                               const float* xr,
                                                                                               float d) {
  const float* diff = t0 + kTaps;
  const __m512 dv = _mm512_set1_ps(d);
  const __m512 ta = _mm512_add_ps(_mm512_loadu_ps(t0), _mm512_mul_ps(_mm512_loadu_ps(diff), dv));
  const __m512 tb = _mm512_add_ps(_mm512_loadu_ps(t0 + 16), _mm512_mul_ps(_mm512_loadu_ps(diff + 16), dv));
  Sums512 s{_mm512_mul_ps(ta, _mm512_loadu_ps(xl)), _mm512_mul_ps(tb, _mm512_loadu_ps(xl + 16)), {}, {}};
  if constexpr (!kMono) {
    s.r0 = _mm512_mul_ps(ta, _mm512_loadu_ps(xr));
    s.r1 = _mm512_mul_ps(tb, _mm512_loadu_ps(xr + 16));
  }
#pragma GCC unroll 2
  for (int32_t j = kLanes; j < kTaps; j += kLanes) {
    const __m512 tj = _mm512_add_ps(_mm512_loadu_ps(t0 + j), _mm512_mul_ps(_mm512_loadu_ps(diff + j), dv));
    const __m512 tk =
        _mm512_add_ps(_mm512_loadu_ps(t0 + j + 16), _mm512_mul_ps(_mm512_loadu_ps(diff + j + 16), dv));
    s.l0 = _mm512_add_ps(s.l0, _mm512_mul_ps(tj, _mm512_loadu_ps(xl + j)));
    s.l1 = _mm512_add_ps(s.l1, _mm512_mul_ps(tk, _mm512_loadu_ps(xl + j + 16)));
    if constexpr (!kMono) {
      s.r0 = _mm512_add_ps(s.r0, _mm512_mul_ps(tj, _mm512_loadu_ps(xr + j)));
      s.r1 = _mm512_add_ps(s.r1, _mm512_mul_ps(tk, _mm512_loadu_ps(xr + j + 16)));
    }
  }
  if constexpr (kMono) {
    s.r0 = s.l0;
    s.r1 = s.l1;
  }
  return s;
}

// Whole 128-bit blocks of two registers a and b, picked by index: blocks
// 0..3 are a's, 4..7 b's.
template <int X, int Y, int Z, int W>
__attribute__((target("avx512f"))) inline __m512 Blocks(__m512 a, __m512 b) {
  return _mm512_permutex2var_ps(a,
                                _mm512_setr_epi32(4 * X, 4 * X + 1, 4 * X + 2, 4 * X + 3, 4 * Y, 4 * Y + 1,
                                                  4 * Y + 2, 4 * Y + 3, 4 * Z, 4 * Z + 1, 4 * Z + 2, 4 * Z + 3,
                                                  4 * W, 4 * W + 1, 4 * W + 2, 4 * W + 3),
                                b);
}

// Folds 32 -> 8 for both sides at once: lanes 0..7 the left side (lane i
// = sum i + sum i + 8 of the sixteen), lanes 8..15 the right. Only whole
// 128-bit blocks move.
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline __m512 FoldTo8Avx512(const Sums512& s) {
  const __m512 l16 = _mm512_add_ps(s.l0, s.l1);
  const __m512 r16 = _mm512_add_ps(s.r0, s.r1);
  return _mm512_add_ps(Blocks<0, 1, 4, 5>(l16, r16), Blocks<2, 3, 6, 7>(l16, r16));
}

// The last two folds, (0 + 2) + (1 + 3), inside every 128-bit block: lane
// 4b of the result holds the total of block b.
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline __m512 FoldBlocksAvx512(__m512 v4) {
  const __m512i by2 = _mm512_setr_epi32(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m512i by1 = _mm512_setr_epi32(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m512 v2 = _mm512_add_ps(v4, _mm512_permutex2var_ps(v4, by2, v4));
  return _mm512_add_ps(v2, _mm512_permutex2var_ps(v2, by1, v2));
}

template <bool kMono>
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD void WindowSumsAvx512(const float* t0, const float* xl,
                                                                                    const float* xr, float d,
                                                                                    float& accL, float& accR) {
  const __m512 v8 = FoldTo8Avx512(RunningSumsAvx512<kMono>(t0, xl, xr, d));
  // Lane i + lane i + 4 of each side: blocks 0 and 2 get blocks 1 and 3.
  const __m512 v4 = _mm512_add_ps(v8, Blocks<1, 0, 3, 2>(v8, v8));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, FoldBlocksAvx512(v4));
  accL = lanes[0] + 0.0f;
  accR = lanes[8] + 0.0f;
}

// Two output samples: their last folds share the shuffles and adds, one
// side of one sample per 128-bit block.
template <bool kMono>
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD void WindowSumsPairAvx512(
    const float* t0a, const float* xla, const float* xra, float da, const float* t0b, const float* xlb,
    const float* xrb, float db, float* acc) {
  const __m512 a8 = FoldTo8Avx512(RunningSumsAvx512<kMono>(t0a, xla, xra, da));
  const __m512 b8 = FoldTo8Avx512(RunningSumsAvx512<kMono>(t0b, xlb, xrb, db));
  // Blocks: left a, right a, left b, right b; acc takes left a, left b,
  // right a, right b.
  const __m512 v4 = _mm512_add_ps(Blocks<0, 2, 4, 6>(a8, b8), Blocks<1, 3, 5, 7>(a8, b8));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, FoldBlocksAvx512(v4));
  acc[0] = lanes[0] + 0.0f;
  acc[1] = lanes[8] + 0.0f;
  acc[2] = lanes[4] + 0.0f;
  acc[3] = lanes[12] + 0.0f;
}
#endif

using WindowSumsFn = void (*)(const float*, const float*, const float*, float, float&, float&);
using WindowPairFn = void (*)(const float*, const float*, const float*, float, const float*, const float*,
                              const float*, float, float*);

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

template <WindowSumsFn Sums>
[[gnu::always_inline]] inline void ProduceOne(const Window& w, Position position, float* leftOut,
                                              float* rightOut) {
  Tap tap;
  float accL = 0.0f;
  float accR = 0.0f;
  if (Locate(w, position, tap)) Sums(tap.row, w.fifoL + tap.first, w.fifoR + tap.first, tap.d, accL, accR);
  *leftOut = accL;
  *rightOut = accR;
}

// Two outputs at a time with one call of Sums; the bits are those of two
// single sums.
template <WindowSumsFn Sums>
[[gnu::always_inline]] inline void PairBySingles(const float* t0a, const float* xla, const float* xra, float da,
                                                 const float* t0b, const float* xlb, const float* xrb, float db,
                                                 float* acc) {
  Sums(t0a, xla, xra, da, acc[0], acc[2]);
  Sums(t0b, xlb, xrb, db, acc[1], acc[3]);
}

// Produces count outputs from the read position on and returns the read
// position after them, two at a time where both need summing. Inlined into
// one function per instruction set, so the window sums inline too and
// nothing is called per sample.
template <WindowSumsFn Sums, WindowPairFn Pair>
[[gnu::always_inline]] inline Position ProduceRun(const Window& w, Position position, float* leftOut,
                                                  float* rightOut, int32_t count) {
  int32_t n = 0;
  for (; n + 1 < count; n += 2) {
    const Position next = Next(w, position);
    Tap a, b;
    if (Locate(w, position, a) && Locate(w, next, b)) {
      float acc[4];  // left a, left b, right a, right b
      Pair(a.row, w.fifoL + a.first, w.fifoR + a.first, a.d, b.row, w.fifoL + b.first, w.fifoR + b.first, b.d,
           acc);
      leftOut[n] = acc[0];
      leftOut[n + 1] = acc[1];
      rightOut[n] = acc[2];
      rightOut[n + 1] = acc[3];
    } else {
      ProduceOne<Sums>(w, position, leftOut + n, rightOut + n);
      ProduceOne<Sums>(w, next, leftOut + n + 1, rightOut + n + 1);
    }
    position = Next(w, next);
  }
  if (n < count) {
    ProduceOne<Sums>(w, position, leftOut + n, rightOut + n);
    position = Next(w, position);
  }
  return position;
}

template <bool kMono>
[[gnu::flatten]] Position ProduceSse2(const Window& w, Position position, float* leftOut, float* rightOut,
                                    int32_t count) {
  return ProduceRun<WindowSums<kMono>, PairBySingles<WindowSums<kMono>>>(w, position, leftOut, rightOut, count);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Eight outputs at once on the AVX2 path, where all eight windows need
// summing: each output's running sums as WindowSumsAvx2 keeps them, then
// the folds of the eight taken across outputs (each add works on eight
// outputs or four pairs at a time instead of on one output's chain of
// shuffles, a store and scalar adds), in WindowSums' order: the same bits.
constexpr int32_t kAvx2Batch = 8;

// Outputs a and b folded to four lanes each, both sides: lanes 0..3 hold
// a's lane i + lane i + 4, lanes 4..7 b's.
struct Fours {
  __m256 l, r;
};

__attribute__((target("avx2"))) inline Fours FoldPairAvx2(Eight a, Eight b) {
  return {_mm256_add_ps(_mm256_permute2f128_ps(a.l, b.l, 0x20), _mm256_permute2f128_ps(a.l, b.l, 0x31)),
          _mm256_add_ps(_mm256_permute2f128_ps(a.r, b.r, 0x20), _mm256_permute2f128_ps(a.r, b.r, 0x31))};
}

// The last two folds, (0 + 2) + (1 + 3) in every 128-bit half, of the four
// pairs (k, k + 4): lane k of the result is output k's total, lane k + 4
// output k + 4's.
__attribute__((target("avx2"))) inline __m256 TotalsAvx2(__m256 q0, __m256 q1, __m256 q2, __m256 q3) {
  const __m256 r0 = _mm256_add_ps(_mm256_shuffle_ps(q0, q1, 0x44), _mm256_shuffle_ps(q0, q1, 0xEE));
  const __m256 r1 = _mm256_add_ps(_mm256_shuffle_ps(q2, q3, 0x44), _mm256_shuffle_ps(q2, q3, 0xEE));
  const __m256 totals = _mm256_add_ps(_mm256_shuffle_ps(r0, r1, 0x88), _mm256_shuffle_ps(r0, r1, 0xDD));
  return _mm256_add_ps(totals, _mm256_setzero_ps());
}

template <bool kMono>
__attribute__((target("avx2"))) inline void SumBatchAvx2(const Window& w, const Tap* taps, float* leftOut,
                                                         float* rightOut) {
  Fours q[4];
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) {
    const Tap& a = taps[k];
    const Tap& b = taps[k + 4];
    q[k] = FoldPairAvx2(RunningEightAvx2<kMono>(a.row, w.fifoL + a.first, w.fifoR + a.first, a.d),
                        RunningEightAvx2<kMono>(b.row, w.fifoL + b.first, w.fifoR + b.first, b.d));
  }
  const __m256 left = TotalsAvx2(q[0].l, q[1].l, q[2].l, q[3].l);
  _mm256_storeu_ps(leftOut, left);
  _mm256_storeu_ps(rightOut, kMono ? left : TotalsAvx2(q[0].r, q[1].r, q[2].r, q[3].r));
}

template <bool kMono>
[[gnu::flatten]] __attribute__((target("avx2"))) Position ProduceAvx2(const Window& w, Position position, float* leftOut,
                                                   float* rightOut, int32_t count) {
  int32_t n = 0;
  for (; count - n >= kAvx2Batch; n += kAvx2Batch) {
    Tap taps[kAvx2Batch];
    Position at = position;
    bool all = true;
    for (int32_t k = 0; k < kAvx2Batch; ++k) {
      all = Locate(w, at, taps[k]) && all;
      at = Next(w, at);
    }
    if (all) {
      SumBatchAvx2<kMono>(w, taps, leftOut + n, rightOut + n);
    } else {
      ProduceRun<WindowSumsAvx2<kMono>, PairBySingles<WindowSumsAvx2<kMono>>>(w, position, leftOut + n,
                                                                             rightOut + n, kAvx2Batch);
    }
    position = at;
  }
  return ProduceRun<WindowSumsAvx2<kMono>, PairBySingles<WindowSumsAvx2<kMono>>>(w, position, leftOut + n,
                                                                                rightOut + n, count - n);
}

// GCC 12's AVX-512 headers leave the pass-through operand of some
// conversions and shuffles undefined on purpose, which its own analysis
// then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Eight outputs at once, where all eight windows need summing. Their folds
// run across the batch: each add below works on 16 sides at a time
// (outputs x left/right) instead of on one pair's chain of shuffles, and
// still takes every side's halves in the order WindowSums does (32 -> 16
// -> 8 -> 4, then (0 + 2) + (1 + 3)), so the bits are the same.
constexpr int32_t kBatch = 8;
// Outputs located together, eight at a time in vectors, before any of
// them is summed: the sums then start from addresses already known.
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

// The first fold of one side of two outputs x and y: blocks 0..1 hold x's
// lanes i + i + 8, blocks 2..3 y's.
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline __m512 FoldHalves(__m512 x, __m512 y) {
  return _mm512_add_ps(_mm512_shuffle_f32x4(x, y, 0x44), _mm512_shuffle_f32x4(x, y, 0xEE));
}

// Outputs k and k + 4 of a batch, both sides, folded to four lanes each:
// block 0 left k, block 1 left k + 4, block 2 right k, block 3 right k + 4.
template <bool kMono>
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline __m512 FoldTwoOutputsTo4(const Window& w,
                                                                                              const ChunkTaps& c,
                                                                                              int32_t a, int32_t b) {
  const Sums512 x =
      RunningSumsAvx512<kMono>(w.table + c.row[a], w.fifoL + c.first[a], w.fifoR + c.first[a], c.d[a]);
  const Sums512 y =
      RunningSumsAvx512<kMono>(w.table + c.row[b], w.fifoL + c.first[b], w.fifoR + c.first[b], c.d[b]);
  const __m512 left = FoldHalves(_mm512_add_ps(x.l0, x.l1), _mm512_add_ps(y.l0, y.l1));
  const __m512 right = FoldHalves(_mm512_add_ps(x.r0, x.r1), _mm512_add_ps(y.r0, y.r1));
  // Lane i + lane i + 4 of each eight: blocks 0 and 2 of each get 1 and 3.
  return _mm512_add_ps(_mm512_shuffle_f32x4(left, right, 0x88), _mm512_shuffle_f32x4(left, right, 0xDD));
}

// Locates the `batches` batches of a chunk from `position` on, as Locate
// does output by output (the same double operations, so the same rows and
// fractions), and returns the position after them.
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline Position LocateChunkAvx512(const Window& w,
                                                                                               Position position,
                                                                                               int32_t batches,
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
    // Positions only grow, so the first and the last window bound the rest.
    const int64_t low = c.positions[at].index;
    const int64_t high = c.positions[at + kBatch - 1].index;
    c.summed[batch] = low >= kHistory && high + 49 <= w.fill && high - kHistory <= w.lastNonZero;
  }
  return position;
}

template <bool kMono>
__attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD inline void SumBatchAvx512(const Window& w,
                                                                                        const ChunkTaps& c,
                                                                                        int32_t at, float* leftOut,
                                                                                        float* rightOut) {
  __m512 q[4];
  // Unrolled, so the four folds stay in registers instead of going through
  // the stack before the last shuffles.
#pragma GCC unroll 4
  for (int32_t k = 0; k < 4; ++k) q[k] = FoldTwoOutputsTo4<kMono>(w, c, at + k, at + k + 4);
  // Within each block: lanes i + i + 2, then the two that are left; lane
  // 4b + k ends with the total of block b of q[k]: left outputs 0..7 in
  // lanes 0..7, right ones in 8..15.
  const __m512 r0 = _mm512_add_ps(_mm512_shuffle_ps(q[0], q[1], 0x44), _mm512_shuffle_ps(q[0], q[1], 0xEE));
  const __m512 r1 = _mm512_add_ps(_mm512_shuffle_ps(q[2], q[3], 0x44), _mm512_shuffle_ps(q[2], q[3], 0xEE));
  const __m512 totals = _mm512_add_ps(_mm512_shuffle_ps(r0, r1, 0x88), _mm512_shuffle_ps(r0, r1, 0xDD));
  const __m512 out = _mm512_add_ps(totals, _mm512_setzero_ps());
  _mm256_storeu_ps(leftOut, _mm512_castps512_ps256(out));
  _mm256_storeu_ps(rightOut, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(out), 1)));
}

template <bool kMono>
[[gnu::flatten]] __attribute__((target("avx512f"))) QRVN_SEPARATE_MULTIPLY_ADD Position ProduceAvx512(
    const Window& w, Position position, float* leftOut, float* rightOut, int32_t count) {
  ChunkTaps c;
  int32_t n = 0;
  while (count - n >= kBatch) {
    const int32_t batches = std::min(count - n, kChunk) / kBatch;
    const Position after = LocateChunkAvx512(w, position, batches, c);
    for (int32_t batch = 0; batch < batches; ++batch, n += kBatch) {
      const int32_t at = batch * kBatch;
      if (c.summed[batch]) {
        SumBatchAvx512<kMono>(w, c, at, leftOut + n, rightOut + n);
      } else {
        ProduceRun<WindowSumsAvx512<kMono>, WindowSumsPairAvx512<kMono>>(w, c.positions[at], leftOut + n,
                                                                         rightOut + n, kBatch);
      }
    }
    position = after;
  }
  return ProduceRun<WindowSumsAvx512<kMono>, WindowSumsPairAvx512<kMono>>(w, position, leftOut + n, rightOut + n,
                                                                          count - n);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
template <bool kMono>
Position ProduceAvx2(const Window& w, Position position, float* leftOut, float* rightOut, int32_t count) {
  return ProduceSse2<kMono>(w, position, leftOut, rightOut, count);
}
template <bool kMono>
Position ProduceAvx512(const Window& w, Position position, float* leftOut, float* rightOut, int32_t count) {
  return ProduceSse2<kMono>(w, position, leftOut, rightOut, count);
}
#endif

// The output path of an instruction set, for stereo or mono windows.
template <bool kMono>
Position ProduceOn(const Window& w, Position position, float* leftOut, float* rightOut, int32_t count) {
  if (Avx512Active()) return ProduceAvx512<kMono>(w, position, leftOut, rightOut, count);
  if (ActiveSimdPath() == SimdPath::kWide) return ProduceAvx2<kMono>(w, position, leftOut, rightOut, count);
  return ProduceSse2<kMono>(w, position, leftOut, rightOut, count);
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
