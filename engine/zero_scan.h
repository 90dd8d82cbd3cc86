#pragma once

// Whole-buffer silence tests for the output path: one pass of ORs without
// branches (two 16-byte lanes at a time where SSE2 is there), so that a
// silent block is told for a fraction of what processing it would cost.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvn {

namespace zero_scan_detail {

// OR of the buffer read as little-endian 64-bit words (a short tail is
// zero-extended, so a float's bits keep their place in the low word).
inline uint64_t OrBits(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t bits = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i a = _mm_setzero_si128();
  __m128i b = _mm_setzero_si128();
  for (; i + 32 <= bytes; i += 32) {
    a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_or_si128(a, b));
  bits = lanes[0] | lanes[1];
#endif
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    bits |= w;
  }
  if (i < bytes) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, bytes - i);
    bits |= w;
  }
  return bits;
}

inline std::size_t Bytes(int32_t n, std::size_t size) { return n > 0 ? static_cast<std::size_t>(n) * size : 0; }

}  // namespace zero_scan_detail

// Every sample is +0.0 (bit pattern 0).
inline bool AllPositiveZero(const float* x, int32_t n) {
  return zero_scan_detail::OrBits(x, zero_scan_detail::Bytes(n, sizeof(float))) == 0;
}

// Every sample is 0 of either sign.
inline bool AllZero(const float* x, int32_t n) {
  return (zero_scan_detail::OrBits(x, zero_scan_detail::Bytes(n, sizeof(float))) & 0x7FFFFFFF7FFFFFFFull) == 0;
}
inline bool AllZero(const double* x, int32_t n) {
  return (zero_scan_detail::OrBits(x, zero_scan_detail::Bytes(n, sizeof(double))) & 0x7FFFFFFFFFFFFFFFull) == 0;
}

}  // namespace qrvn
