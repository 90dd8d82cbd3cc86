// Rounding steps of the chip's output shared by its kernels.
#pragma once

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
[[gnu::always_inline]] inline int32_t DacRoundValue(int32_t v) {
  if (v < -32768) return -32768;
  if (v > 32767) return 32767;
  const uint32_t s = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
  const int32_t m = s == 0 ? 0 : 31 - std::countl_zero(s);
  const int32_t clear = m > 8 ? m - 8 : 0;
  return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << clear) - 1u));
}

}  // namespace qrvn::opz
