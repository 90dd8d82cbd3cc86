#pragma once
// Drives an effect the way the chain does in the plug-in: blocks of 512
// stereo samples through EffectBase::ProcessBlock.
#include <algorithm>
#include <cstddef>

#include "effects/effect_base.h"

namespace qrvn::dsp::bench {

inline constexpr int kDriverBlock = 512;

// count samples of input (left and right read through the strides given)
// through fx; returns the sum of every output sample, for the optimiser.
inline double RunBlocks(EffectBase& fx, const double* inL, const double* inR, std::ptrdiff_t stride, int count) {
  double l[kDriverBlock];
  double r[kDriverBlock];
  double sink = 0.0;
  for (int start = 0; start < count; start += kDriverBlock) {
    const int n = std::min(kDriverBlock, count - start);
    for (int i = 0; i < n; ++i) {
      l[i] = inL[(start + i) * stride];
      r[i] = inR[(start + i) * stride];
    }
    fx.ProcessBlock(l, r, n);
    for (int i = 0; i < n; ++i) sink += l[i] + r[i];
  }
  return sink;
}

}  // namespace qrvn::dsp::bench
