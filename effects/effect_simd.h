#pragma once
// Which vector code the effects take: the one instruction-set choice the
// chip core makes too (engine/simd_path.h), so QRVN_SIMD=sse2 keeps the
// whole baseline tested on machines that have AVX2 (QRVN_SIMD=scalar gives
// the effects that same baseline: they have no lane-by-lane build). Every
// path produces identical samples.

#include "engine/simd_path.h"

// Whether the wide (AVX2 and AVX-512) code is built: on x86-64 with GCC or
// clang, as functions with target attributes, the rest of the build kept to
// the baseline.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRVN_FX_HAS_WIDE_LANES 1
#define QRVN_FX_AVX2 __attribute__((target("avx2")))
// AVX-512F brings fused multiply-add, which GCC would form from a multiply
// and an add: kept apart.
#define QRVN_FX_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl"))) QRVN_SEPARATE_MULTIPLY_ADD
#else
#define QRVN_FX_HAS_WIDE_LANES 0
#endif

namespace qrvn::dsp {

// The path in use: one relaxed load, fine for the audio thread.
inline bool EffectsUseAvx2() { return ActiveSimdPath() == SimdPath::kWide; }

}  // namespace qrvn::dsp
