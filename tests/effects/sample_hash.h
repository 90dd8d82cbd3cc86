#pragma once
// A fingerprint of rendered samples, for tests that keep a render's exact
// bits: a rework for speed must leave every sample as it was.
#include <cstdint>
#include <cstring>

namespace qrvn::dsp::test {

inline constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;

// 64-bit FNV-1a over the bits of each sample, lowest byte first.
inline void HashSample(uint64_t& h, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  for (int b = 0; b < 8; ++b) {
    h ^= (bits >> (8 * b)) & 0xFFu;
    h *= 0x100000001B3ull;
  }
}

}  // namespace qrvn::dsp::test
