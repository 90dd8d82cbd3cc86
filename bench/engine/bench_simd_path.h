// Runs a benchmark body on the instruction-set path named by argument 1 of
// the state (0 = SSE2, 1 = AVX2 at eight lanes, 2 = AVX2 widened to
// AVX-512, 3 = scalar), restoring the path afterwards; skipped with an error on
// processors without it.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/simd_path.h"

namespace qrvn::bench {

template <typename Body>
void OnSimdPath(benchmark::State& state, Body body) {
  const SimdPath before = ActiveSimdPath();
  const bool wideBefore = Avx512Active();
  const SimdPath path = state.range(1) == 3 ? SimdPath::kScalar : state.range(1) != 0 ? SimdPath::kWide : SimdPath::kSse2;
  const bool wide = state.range(1) == 2;
  SelectSimdPath(path);
  SelectAvx512(wide);
  if (ActiveSimdPath() == path && Avx512Active() == wide) {
    state.SetLabel(wide ? "avx512" : SimdPathName(path));
    body(state);
  } else {
    state.SkipWithError(wide ? "this processor lacks AVX-512" : "this processor lacks AVX2");
  }
  SelectSimdPath(before);
  SelectAvx512(wideBefore);
}

}  // namespace qrvn::bench
