#include "engine/chip_rate_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/simd_path.h"

namespace qrvn {

namespace {

constexpr int32_t kInitialFill = 95;
constexpr double kInitialReadPosition = 47.0;
constexpr int32_t kFifoMargin = 194;
constexpr double kKaiserBeta = 9.0;
constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double t = 1.0;
  const double half = x * 0.5;
  for (int32_t k = 1; k < 64; ++k) {
    t *= half / static_cast<double>(k);
    const double term = t * t;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

double KaiserWindow(double t, double i0Beta) {
  if (t <= -1.0 || t >= 1.0) return 0.0;
  return BesselI0(kKaiserBeta * std::sqrt(1.0 - t * t)) / i0Beta;
}

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double Sinc(double v) {
  if (std::fabs(v) < 1e-9) return 1.0;
  return std::sin(kPi * v) / (kPi * v);
}

// The window sum of one output sample: taps interpolated between the phase
// rows t0 and t1 by d, times the 96 samples of each side. Eight running sums
// per side instead of one, so the adds do not wait on each other and map
// onto vector registers; they are folded in a fixed order.
void WindowSums(const float* t0, const float* t1, const float* xl, const float* xr, float d, float& accL,
                float& accR) {
  Float4 sumL0{}, sumL1{}, sumR0{}, sumR1{};
  const Float4 dv = {d, d, d, d};
  for (int32_t j = 0; j < ChipRateResampler::kTaps; j += 8) {
    const Float4 a0 = Load4(t0 + j);
    const Float4 a1 = Load4(t0 + j + 4);
    const Float4 ta = a0 + (Load4(t1 + j) - a0) * dv;
    const Float4 tb = a1 + (Load4(t1 + j + 4) - a1) * dv;
    sumL0 += ta * Load4(xl + j);
    sumL1 += tb * Load4(xl + j + 4);
    sumR0 += ta * Load4(xr + j);
    sumR1 += tb * Load4(xr + j + 4);
  }
  const Float4 l = sumL0 + sumL1;
  const Float4 r = sumR0 + sumR1;
  accL = (l[0] + l[2]) + (l[1] + l[3]);
  accR = (r[0] + r[2]) + (r[1] + r[3]);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same sums with the eight of a side in one AVX register: lane i holds
// what WindowSums keeps in lane i of its two halves, added in the same order
// (no fused multiply-add), so the result is identical.
__attribute__((target("avx2"))) void WindowSumsAvx2(const float* t0, const float* t1, const float* xl,
                                                    const float* xr, float d, float& accL, float& accR) {
  __m256 sumL = _mm256_setzero_ps();
  __m256 sumR = _mm256_setzero_ps();
  const __m256 dv = _mm256_set1_ps(d);
  for (int32_t j = 0; j < ChipRateResampler::kTaps; j += 8) {
    const __m256 a = _mm256_loadu_ps(t0 + j);
    const __m256 t = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(t1 + j), a), dv));
    sumL = _mm256_add_ps(sumL, _mm256_mul_ps(t, _mm256_loadu_ps(xl + j)));
    sumR = _mm256_add_ps(sumR, _mm256_mul_ps(t, _mm256_loadu_ps(xr + j)));
  }
  alignas(16) float l[4];
  alignas(16) float r[4];
  _mm_store_ps(l, _mm_add_ps(_mm256_castps256_ps128(sumL), _mm256_extractf128_ps(sumL, 1)));
  _mm_store_ps(r, _mm_add_ps(_mm256_castps256_ps128(sumR), _mm256_extractf128_ps(sumR, 1)));
  accL = (l[0] + l[2]) + (l[1] + l[3]);
  accR = (r[0] + r[2]) + (r[1] + r[3]);
}
#else
void WindowSumsAvx2(const float* t0, const float* t1, const float* xl, const float* xr, float d, float& accL,
                    float& accR) {
  WindowSums(t0, t1, xl, xr, d, accL, accR);
}
#endif

}  // namespace

ChipRateResampler::ChipRateResampler() { Prepare(kDefaultHostRate, kDefaultBlockSize); }

void ChipRateResampler::Prepare(double hostRate, int32_t blockSize) {
  if (!std::isfinite(hostRate) || hostRate <= 0.0) hostRate = kDefaultHostRate;
  if (blockSize <= 0) blockSize = kDefaultBlockSize;
  mHostRate = hostRate;
  mBlockSize = blockSize;
  mRatio = kChipRate / hostRate;
  BuildTable();
  const double needed = std::ceil(static_cast<double>(blockSize) * mRatio) + kFifoMargin;
  const auto size = static_cast<std::size_t>(needed);
  mFifoL.assign(size, 0.0f);
  mFifoR.assign(size, 0.0f);
  mFill = kInitialFill;
  mReadPosition = kInitialReadPosition;
  mLastNonZero = -1;
}

void ChipRateResampler::BuildTable() {
  const double cutoff = std::min(mHostRate / kChipRate, 1.0) * 0.5 * 0.95;  // cycles per chip sample
  const double w = 2.0 * cutoff;
  const double i0Beta = BesselI0(kKaiserBeta);
  mTable.assign(static_cast<std::size_t>((kPhases + 1) * kTaps), 0.0f);
  double taps[kTaps];
  for (int32_t i = 0; i <= kPhases; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < kTaps; ++j) {
      const double u = static_cast<double>(j) - kHistory - static_cast<double>(i) / kPhases;
      taps[j] = w * Sinc(w * u) * KaiserWindow(u / 48.0, i0Beta);
      sum += taps[j];
    }
    // Unity gain at DC for every phase.
    const double scale = sum > 1e-12 ? 1.0 / sum : 1.0;
    for (int32_t j = 0; j < kTaps; ++j) {
      mTable[static_cast<std::size_t>(i * kTaps + j)] = static_cast<float>(taps[j] * scale);
    }
  }
}

void ChipRateResampler::Reset() {
  std::fill(mFifoL.begin(), mFifoL.end(), 0.0f);
  std::fill(mFifoR.begin(), mFifoR.end(), 0.0f);
  mFill = kInitialFill;
  mReadPosition = kInitialReadPosition;
  mLastNonZero = -1;
}

double ChipRateResampler::GetLatency() const { return 48.0 / mRatio; }

int32_t ChipRateResampler::GetInputFramesNeeded(int32_t n) const {
  if (n <= 0) return 0;
  const double last = std::floor(static_cast<double>(n - 1) * mRatio + mReadPosition);
  const double needed = last - static_cast<double>(mFill) + 49.0;
  return needed > 0.0 ? static_cast<int32_t>(needed) : 0;
}

int32_t ChipRateResampler::Process(const float* leftIn, const float* rightIn, int32_t inputCount,
                                   float* leftOut, float* rightOut, int32_t outputCount) {
  if (outputCount < 1) return 0;
  const int32_t fifoSize = static_cast<int32_t>(mFifoL.size());

  // Never write past the FIFO: input beyond its free space is not taken, and
  // the count taken is reported so the caller can tell.
  int32_t taken = 0;
  if (inputCount > 0 && leftIn != nullptr && rightIn != nullptr) {
    taken = std::min(inputCount, fifoSize - mFill);
    if (taken > 0) {
      std::memcpy(mFifoL.data() + mFill, leftIn, sizeof(float) * static_cast<std::size_t>(taken));
      std::memcpy(mFifoR.data() + mFill, rightIn, sizeof(float) * static_cast<std::size_t>(taken));
      for (int32_t i = taken - 1; i >= 0; --i) {
        if (leftIn[i] != 0.0f || rightIn[i] != 0.0f) {
          mLastNonZero = mFill + i;
          break;
        }
      }
      mFill += taken;
    } else {
      taken = 0;
    }
  }

  const float* table = mTable.data();
  const float* fifoL = mFifoL.data();
  const float* fifoR = mFifoR.data();
  const bool avx2 = ActiveSimdPath() == SimdPath::kAvx2;
  for (int32_t n = 0; n < outputCount; ++n) {
    const double position = mReadPosition;
    const double cd = std::floor(position);
    if (cd < kHistory || cd + 49.0 > static_cast<double>(mFill)) {
      leftOut[n] = 0.0f;
      rightOut[n] = 0.0f;
    } else {
      const auto c = static_cast<int32_t>(cd);
      const double f = (position - cd) * kPhases;
      const auto p = static_cast<int32_t>(f);
      const auto d = static_cast<float>(f - p);
      const float* t0 = table + p * kTaps;
      const float* t1 = t0 + kTaps;
      const float* xl = fifoL + (c - kHistory);
      const float* xr = fifoR + (c - kHistory);
      float accL = 0.0f;
      float accR = 0.0f;
      if (c - kHistory <= mLastNonZero) {
        // (Otherwise the whole window is silence: every product is 0.)
        if (avx2) {
          WindowSumsAvx2(t0, t1, xl, xr, d, accL, accR);
        } else {
          WindowSums(t0, t1, xl, xr, d, accL, accR);
        }
      }
      leftOut[n] = accL;
      rightOut[n] = accR;
    }
    mReadPosition += mRatio;
  }

  // Drop what is no longer needed, keeping 47 samples of history before the
  // read position.
  const double b = std::floor(mReadPosition);
  if (b >= kHistory + 1) {
    const double shift = b - kHistory;
    const double keep = static_cast<double>(mFill) - shift;
    if (keep > 0.0) {
      const auto from = static_cast<std::size_t>(shift);
      const auto count = static_cast<std::size_t>(keep);
      std::memmove(mFifoL.data(), mFifoL.data() + from, sizeof(float) * count);
      std::memmove(mFifoR.data(), mFifoR.data() + from, sizeof(float) * count);
      mFill = static_cast<int32_t>(count);
    } else {
      mFill = 0;
    }
    mLastNonZero = std::max(mLastNonZero - static_cast<int32_t>(shift), -1);
    mReadPosition -= shift;
  }
  return taken;
}

}  // namespace qrvn
