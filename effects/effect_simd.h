#pragma once
// Whether the effects take their AVX2 code: the one instruction-set choice
// the chip core makes too (engine/simd_path.h), so QRVN_SIMD=sse2 keeps the
// whole baseline tested on machines that have AVX2. Both paths produce
// identical samples.

#include "engine/simd_path.h"

namespace qrvn::dsp {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRVN_FX_HAVE_AVX2 1
#else
#define QRVN_FX_HAVE_AVX2 0
#endif

// The path in use: one relaxed load, fine for the audio thread.
inline bool EffectsUseAvx2() { return ActiveSimdPath() == SimdPath::kAvx2; }

}  // namespace qrvn::dsp
