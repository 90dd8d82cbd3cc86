#pragma once
// Whether the effects take their AVX2 code. Decided once while the program
// loads: AVX2 when the processor has it, unless the environment variable
// QRVN_SIMD is "sse2" (the same switch the chip core obeys, so one setting
// keeps the whole baseline tested on machines that have AVX2). Both paths
// produce identical samples.

namespace qrvn::dsp {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRVN_FX_HAVE_AVX2 1
#else
#define QRVN_FX_HAVE_AVX2 0
#endif

// The path in use: one relaxed load, fine for the audio thread.
bool EffectsUseAvx2();

// Selects a path for tests and benchmarks (AVX2 only where the processor
// has it). Call it while nothing renders.
void SelectEffectsAvx2(bool on);

}  // namespace qrvn::dsp
