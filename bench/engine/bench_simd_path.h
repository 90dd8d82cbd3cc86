// Runs a benchmark body on the instruction-set path named by argument 1 of
// the state (0 = SSE2, 1 = AVX2, 2 = AVX2 with the 512-bit forms where a
// routine has them), restoring the path afterwards; skipped with an error
// on processors without the instructions.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/simd_path.h"

namespace qrvn::bench {

template <typename Body>
void OnSimdPath(benchmark::State& state, Body body) {
  const SimdPath before = ActiveSimdPath();
  const SimdPath path = state.range(1) != 0 ? SimdPath::kAvx2 : SimdPath::kSse2;
  const bool wide = state.range(1) == 2;
  SelectSimdPath(path);
  const bool wideBefore = SelectWideVectors(wide);
  if (ActiveSimdPath() == path && WideVectorsActive() == wide) {
    state.SetLabel(wide ? "avx512" : SimdPathName(path));
    body(state);
  } else {
    state.SkipWithError(wide ? "this processor lacks AVX-512F" : "this processor lacks AVX2");
  }
  SelectWideVectors(wideBefore);
  SelectSimdPath(before);
}

}  // namespace qrvn::bench
