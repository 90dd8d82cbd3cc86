#pragma once

// What the golden-hash render tests share: a 64-bit FNV-1a hash of the
// samples, and a render in chunks that cycle through awkward sizes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qrvn::testing {

struct Fnv64 {
  uint64_t h = 0xCBF29CE484222325ull;
  void Bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001B3ull;
    }
  }
  // Each float's bits, lowest byte first.
  void Floats(const float* f, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &f[i], sizeof bits);
      for (int b = 0; b < 4; ++b) {
        h ^= (bits >> (8 * b)) & 0xFFu;
        h *= 0x100000001B3ull;
      }
    }
  }
};

struct HashedRender {
  uint64_t hash = 0;
  double peakLeft = 0.0;
  double peakRight = 0.0;
};

// Renders total samples of e in chunks that cycle through awkward sizes,
// calling event(chunk, samplesDone) before each chunk, and hashes both
// channels.
template <typename Engine, typename Event>
HashedRender HashChunkedRender(Engine& e, int total, Event event) {
  static constexpr int kChunks[] = {512, 1, 37, 584, 1000, 3, 256, 2048, 7};
  std::vector<float> left(2048), right(2048);
  Fnv64 fnv;
  HashedRender r;
  int k = 0;
  for (int done = 0; done < total; ++k) {
    event(k, done);
    const int n = std::min(kChunks[k % 9], total - done);
    e.Render(left.data(), right.data(), n);
    fnv.Floats(left.data(), n);
    fnv.Floats(right.data(), n);
    for (int i = 0; i < n; ++i) {
      r.peakLeft = std::max(r.peakLeft, static_cast<double>(std::abs(left[static_cast<std::size_t>(i)])));
      r.peakRight = std::max(r.peakRight, static_cast<double>(std::abs(right[static_cast<std::size_t>(i)])));
    }
    done += n;
  }
  r.hash = fnv.h;
  return r;
}

}  // namespace qrvn::testing
