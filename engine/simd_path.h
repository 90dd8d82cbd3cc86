#pragma once

// Which vector instruction set the chip core, the resampler and the effects
// use. There are four paths, and all of them produce identical samples:
//   - SSE2, the x86-64 baseline;
//   - AVX2;
//   - AVX-512 (F, VL, DQ, BW): the AVX2 path, with the chip core widened to
//     two chips per vector where several chips are busy, and to two operator
//     stages per vector where one is;
//   - scalar (below).
// The choice is made once at start-up: AVX2 when the processor has it, else
// SSE2, and AVX-512 on top when the processor has that too. The environment
// variable QRVN_SIMD set to "sse2", "avx2" or "scalar" forces that path (and
// no AVX-512), so every path stays tested on machines that have the widest.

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

// kWide is the AVX2 path, widened to AVX-512 while Avx512Active().
enum class SimdPath { kSse2, kWide, kScalar };

// kScalar runs the chip core's sample loop, the "Analog Out" filter's
// blocks and the resampler's window sums lane by lane, the code every
// processor builds; the effects have no lane-by-lane build and run their
// baseline two-lane vectors there (SSE2 on x86-64). It is chosen only by
// QRVN_SIMD set to "scalar", so that it stays tested on processors with
// vector units.

// The path in use. Cheap enough for the audio thread (one relaxed load).
SimdPath ActiveSimdPath();

// The path the processor and the environment allow (what start-up chose).
SimdPath DetectedSimdPath();

// Selects a path for tests and benchmarks; kWide is only taken when the
// processor has AVX2. Call it while nothing renders.
void SelectSimdPath(SimdPath path);

// True while the kWide path is active and widens to AVX-512 (see above).
// Cheap enough for the audio thread.
bool Avx512Active();

// Allows or forbids the AVX-512 widening for tests and benchmarks; it is
// only taken when the processor has it. Call it while nothing renders.
void SelectAvx512(bool on);

// "avx2", "sse2" or "scalar".
const char* SimdPathName(SimdPath path);

}  // namespace qrvn
