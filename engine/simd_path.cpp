/*
 * Picks the vector path while the program loads and answers cheap queries about it afterwards.
 * Detection combines the processor's features with QRVN_SIMD and fills two atomics: the active
 * path, and a separate AVX-512 permission that counts only together with kWide. The two Select
 * functions overwrite these atomics later, held to what the processor has.
 */
#include "engine/simd_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qrvn {
namespace {

bool CpuHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return CpuHasAvx2() && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
         __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#else
  return false;
#endif
}

bool DetectAvx512() {
  const char* forced = std::getenv("QRVN_SIMD");
  if (forced != nullptr && (std::strcmp(forced, "sse2") == 0 || std::strcmp(forced, "avx2") == 0 ||
                            std::strcmp(forced, "scalar") == 0)) {
    return false;
  }
  return CpuHasAvx512();
}

// The value "avx2" is not tested here. It falls through to the processor check, so on a processor
// without AVX2 it still ends at SSE2.
SimdPath Detect() {
  const char* forced = std::getenv("QRVN_SIMD");
  if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return SimdPath::kSse2;
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) return SimdPath::kScalar;
  return CpuHasAvx2() ? SimdPath::kWide : SimdPath::kSse2;
}

// Decided while the program loads, so the audio thread never reads the
// environment.
const SimdPath gDetected = Detect();
// Must stay below gDetected: dynamic initialisers in one file run in order of definition.
std::atomic<int> gActive{static_cast<int>(gDetected)};
std::atomic<bool> gWide{DetectAvx512()};

}  // namespace

SimdPath ActiveSimdPath() { return static_cast<SimdPath>(gActive.load(std::memory_order_relaxed)); }

SimdPath DetectedSimdPath() { return gDetected; }

void SelectSimdPath(SimdPath path) {
  if (path == SimdPath::kWide && !CpuHasAvx2()) path = SimdPath::kSse2;
  gActive.store(static_cast<int>(path), std::memory_order_relaxed);
}

bool Avx512Active() {
  // The permission survives a switch to SSE2, so going back to kWide widens again.
  return gWide.load(std::memory_order_relaxed) && ActiveSimdPath() == SimdPath::kWide;
}

void SelectAvx512(bool on) { gWide.store(on && CpuHasAvx512(), std::memory_order_relaxed); }

const char* SimdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::kWide:
      return "avx2";
    case SimdPath::kScalar:
      return "scalar";
    case SimdPath::kSse2:
      break;
  }
  return "sse2";
}

}  // namespace qrvn
