// Rounding steps of the chip's output shared by its kernels.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvn::opz {

// Nearest integer, ties to even (the default IEEE rounding mode).
[[gnu::always_inline]] inline int32_t RoundHalfEven(double x) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

// See DacRound (engine/opz_engine.h); inlined into the sample loops.
// Without branches: how many bits it clears follows the waveform, so a
// branch on it would be mispredicted every few samples, and each miss
// waits for the whole chain of operators that made the value.
[[gnu::always_inline]] inline int32_t DacRoundValue(int32_t v) {
  const uint32_t s = static_cast<uint32_t>(v ^ (v >> 31));  // v, or NOT v when negative
  const int32_t m = 31 - std::countl_zero(s | 1u);          // 0 for s = 0 as for s = 1
  const int32_t clear = std::max(m - 8, 0);
  int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) & (~0u << clear));
  r = v > 32767 ? 32767 : r;
  r = v < -32768 ? -32768 : r;
  return r;
}

}  // namespace qrvn::opz
