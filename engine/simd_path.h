#pragma once

// Which vector instruction set the chip core, the resampler and the effects
// use. The choice is made once at start-up: AVX2 when the processor has it,
// else SSE2 (the x86-64 baseline). Setting the environment variable QRVN_SIMD to
// "sse2" forces the SSE2 path, so the baseline stays tested on machines
// that have AVX2. Both paths produce identical samples.
//
// On processors with AVX-512 (F, VL, DQ, BW) the AVX2 path of the chip core
// widens to two chips per vector where several chips are busy, and to two
// operator stages per vector where one is; QRVN_SIMD
// set to "avx2" (or "sse2") keeps it to eight lanes. The samples are the
// same either way.

// Vector code that must give the same bits on every path keeps each
// multiply apart from its add: GCC would otherwise fuse them where the
// target has fused multiply-add, rounding once instead of twice. The build
// turns contraction off everywhere (-ffp-contract=off); the attribute keeps
// these functions exact should a file be built without it. Clang takes the
// command-line setting only, so it needs no attribute.
#if defined(__clang__)
#define QRVN_SEPARATE_MULTIPLY_ADD
#else
#define QRVN_SEPARATE_MULTIPLY_ADD __attribute__((optimize("fp-contract=off")))
#endif

namespace qrvn {

enum class SimdPath { kSse2, kAvx2, kScalar };

// kScalar runs the chip core's sample loop and the "Analog Out" filter's
// blocks lane by lane, the code every processor builds (the resampler and
// the effects keep SSE2 there); it is
// chosen only by QRVN_SIMD set to "scalar", so that it stays tested on
// processors with vector units.

// The path in use. Cheap enough for the audio thread (one relaxed load).
SimdPath ActiveSimdPath();

// The path the processor and the environment allow (what start-up chose).
SimdPath DetectedSimdPath();

// Selects a path for tests and benchmarks; AVX2 is only taken when the
// processor has it. Call it while nothing renders.
void SelectSimdPath(SimdPath path);

// True while the AVX2 path is active and widens to AVX-512 (see above).
// Cheap enough for the audio thread.
bool Avx512Active();

// Allows or forbids the AVX-512 widening for tests and benchmarks; it is
// only taken when the processor has it. Call it while nothing renders.
void SelectAvx512(bool on);

// "avx2", "sse2" or "scalar".
const char* SimdPathName(SimdPath path);

}  // namespace qrvn
