// Runs a benchmark body on the instruction-set path named by argument 1 of
// the state (0 = SSE2, 1 = AVX2), restoring the path afterwards; skipped
// with an error on processors without AVX2.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/simd_path.h"

namespace qrvn::bench {

template <typename Body>
void OnSimdPath(benchmark::State& state, Body body) {
  const SimdPath before = ActiveSimdPath();
  const SimdPath path = state.range(1) != 0 ? SimdPath::kAvx2 : SimdPath::kSse2;
  SelectSimdPath(path);
  if (ActiveSimdPath() == path) {
    state.SetLabel(SimdPathName(path));
    body(state);
  } else {
    state.SkipWithError("this processor lacks AVX2");
  }
  SelectSimdPath(before);
}

}  // namespace qrvn::bench
