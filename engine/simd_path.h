#pragma once

// Which vector instruction set the chip core and the resampler use. The
// choice is made once at start-up: AVX2 when the processor has it, else
// SSE2 (the x86-64 baseline). Setting the environment variable QRVN_SIMD to
// "sse2" forces the SSE2 path, so the baseline stays tested on machines
// that have AVX2. Both paths produce identical samples.

namespace qrvn {

enum class SimdPath { kSse2, kAvx2 };

// The path in use. Cheap enough for the audio thread (one relaxed load).
SimdPath ActiveSimdPath();

// The path the processor and the environment allow (what start-up chose).
SimdPath DetectedSimdPath();

// Selects a path for tests and benchmarks; AVX2 is only taken when the
// processor has it. Call it while nothing renders.
void SelectSimdPath(SimdPath path);

// "avx2" or "sse2".
const char* SimdPathName(SimdPath path);

// Whether routines that have a 512-bit (AVX-512F) form may use it: only on
// the AVX2 path, only when the processor has AVX-512F, and not when
// QRVN_SIMD asks for a narrower path ("avx2" or "sse2"). Every such form
// gives the same samples as the narrower ones.
bool WideVectorsActive();

// Allows or forbids the 512-bit forms for tests and benchmarks (allowing
// takes effect only where the processor has them); returns the setting it
// replaced. Call it while nothing renders.
bool SelectWideVectors(bool allow);

}  // namespace qrvn
