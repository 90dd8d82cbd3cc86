#include "effects/effect_simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qrvn::dsp {
namespace {

bool CpuHasAvx2() {
#if QRVN_FX_HAVE_AVX2
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool Detect() {
  const char* forced = std::getenv("QRVN_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return false;
  return CpuHasAvx2();
}

// Read while the program loads, so the audio thread never reads the environment.
std::atomic<bool> gUseAvx2{Detect()};

}  // namespace

bool EffectsUseAvx2() { return gUseAvx2.load(std::memory_order_relaxed); }

void SelectEffectsAvx2(bool on) { gUseAvx2.store(on && CpuHasAvx2(), std::memory_order_relaxed); }

}  // namespace qrvn::dsp
