#include "effects/chorus.h"
#include "effects/effect_simd.h"

#if QRVN_FX_HAVE_AVX2
#include <immintrin.h>

// Only AVX2 is enabled here, not FMA, so no multiply and add is fused;
// square root and division round correctly at any width, so every lane
// gets the value the SSE2 code gives.
namespace qrvn::dsp {

__attribute__((target("avx2"))) void StudioCompandAvx2(const Stereo2* pre, Stereo2* gain, Stereo2* into, int n) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d slope = _mm256_set1_pd(1.6);
  const __m256d compander = _mm256_set1_pd(StudioChorus::kCompanderGain);
  double* const g = reinterpret_cast<double*>(gain);
  const double* const p = reinterpret_cast<const double*>(pre);
  double* const o = reinterpret_cast<double*>(into);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(one, _mm256_mul_pd(slope, _mm256_loadu_pd(g + 2 * i))));
    _mm256_storeu_pd(g + 2 * i, root);
    _mm256_storeu_pd(o + 2 * i, _mm256_mul_pd(_mm256_loadu_pd(p + 2 * i), _mm256_div_pd(compander, root)));
  }
  if (i < n) StudioCompandSse2(pre + i, gain + i, into + i, n - i);
}

}  // namespace qrvn::dsp
#endif
