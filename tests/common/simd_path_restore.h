#pragma once
// Tests that run code on each instruction-set path: the path and the
// AVX-512 choice in force before, put back at the end of the scope.
#include <functional>

#include "engine/simd_path.h"

namespace qrvn::test {

struct SimdPathRestore {
  SimdPath path = ActiveSimdPath();
  bool wide = Avx512Active();
  SimdPathRestore() = default;
  SimdPathRestore(const SimdPathRestore&) = delete;
  SimdPathRestore& operator=(const SimdPathRestore&) = delete;
  ~SimdPathRestore() {
    SelectSimdPath(path);
    SelectAvx512(wide);
  }
};

// Runs `body` once on each of the baseline, AVX2 and AVX-512 paths that
// this processor has, with the path's name; restores the choice after.
inline void ForEachSimdPath(const std::function<void(const char* name)>& body) {
  const SimdPathRestore restore;
  const struct {
    const char* name;
    SimdPath path;
    bool wide;
  } paths[] = {{"baseline", SimdPath::kSse2, false}, {"AVX2", SimdPath::kWide, false}, {"AVX-512", SimdPath::kWide, true}};
  for (const auto& p : paths) {
    SelectSimdPath(p.path);
    SelectAvx512(p.wide);
    if (ActiveSimdPath() != p.path || Avx512Active() != p.wide) continue;  // not on this processor
    body(p.name);
  }
}

}  // namespace qrvn::test
