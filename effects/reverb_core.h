#pragma once
// The interface of the reverb's algorithm cores, and the small building
// blocks the cores share: fixed-capacity sample lines, the diffusing
// all-pass and the eight-line modulated feedback network of the hall and
// the room.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "effects/hermite_read.h"

namespace qrvn::dsp {

// One reverb algorithm: a mono sample in, a stereo wet sample out.
class ReverbCore {
 public:
  virtual ~ReverbCore() = default;
  // Stores the rate (anything not > 0, NaN included, becomes 48000),
  // computes lengths and rate-dependent coefficients, clears all state.
  virtual void Prepare(double sampleRate) = 0;
  // Clears all lines, write indexes and filter states.
  virtual void Reset() = 0;
  virtual void SetDecay(double seconds) = 0;
  virtual void SetDamping(double amount) = 0;
  virtual void SetDiffusion(double amount) = 0;
  virtual void Process(double in, double& left, double& right) = 0;
};

namespace rvb {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Coefficient of the one-pole low-pass s += (x - s) c for a cutoff in Hz.
inline double OnePoleCoef(double cutoffHz, double sampleRate) {
  return 1.0 - std::exp(-kTwoPi * cutoffHz / sampleRate);
}

// A length in samples: round(samples) clamped to 1..limit.
inline int LengthSamples(double samples, int limit) {
  const double n = std::floor(samples + 0.5);
  if (!(n >= 1.0)) return 1;
  return n > limit ? limit : static_cast<int>(n);
}

// Length of a time in milliseconds at a sample rate.
inline int LengthMs(double sampleRate, double ms, int limit) {
  return LengthSamples(sampleRate * ms / 1000.0, limit);
}

// A circular line of N samples (N a power of two), allocated once at
// construction and never resized.
template <int N>
class SampleLine {
  static_assert(N > 0 && (N & (N - 1)) == 0, "line capacity must be a power of two");

 public:
  static constexpr int kSize = N;
  static constexpr int kMask = N - 1;

  SampleLine() : data_(std::make_unique<double[]>(N)) {}

  void Clear() {
    std::fill_n(data_.get(), N, 0.0);
    w_ = 0;
  }
  // The sample written `delay` samples before the write index.
  double At(int delay) const { return data_[(w_ - delay) & kMask]; }
  // Linear interpolation at a fractional distance behind the write index.
  double Interp(double delay) const {
    double p = w_ - delay;
    while (p < 0.0) p += N;
    const int i = static_cast<int>(p);
    const double f = p - i;
    return (1.0 - f) * data_[i & kMask] + f * data_[(i + 1) & kMask];
  }
  void Push(double x) {
    data_[w_] = x;
    w_ = (w_ + 1) & kMask;
  }

 private:
  std::unique_ptr<double[]> data_;
  int w_ = 0;
};

// Schroeder all-pass on a line of N samples: v = x - g d, y = g v + d.
template <int N>
struct AllpassLine {
  SampleLine<N> line;
  int delay = 0;
  double g = 0.0;

  double Process(double x) {
    const double d = line.At(delay);
    const double v = FlushDenormal(x - g * d);
    line.Push(v);
    return g * v + d;
  }
};

// Eight modulated, damped delay lines of N samples mixed through a
// normalised 8 x 8 Hadamard matrix.
template <int N>
class FeedbackNetwork8 {
 public:
  static constexpr int kLines = 8;

  void Clear() {
    for (auto& l : lines_) l.Clear();
    std::fill(std::begin(damped_), std::end(damped_), 0.0);
  }
  void SetDelay(int k, int samples) { delay_[k] = samples; }
  int Delay(int k) const { return delay_[k]; }
  // LFO rates in Hz; phases restart at k pi / 4.
  void SetLfo(const double* ratesHz, double sampleRate) {
    for (int k = 0; k < kLines; ++k) {
      increment_[k] = kTwoPi * ratesHz[k] / sampleRate;
      phase_[k] = k * std::numbers::pi / 4.0;
    }
  }
  // Line k's damping cutoff is spread around the given one by 2^(e_k / 24).
  void SetDampingCutoff(double cutoffHz, double sampleRate) {
    static constexpr int kSpread[kLines] = {-6, 3, 6, -3, -4, 1, 4, -1};
    for (int k = 0; k < kLines; ++k)
      dampCoef_[k] = OnePoleCoef(cutoffHz * std::exp2(kSpread[k] / 24.0), sampleRate);
  }
  double DampingCoef(int k) const { return dampCoef_[k]; }
  double Damped(int k) const { return damped_[k]; }
  double PhaseIncrement(int k) const { return increment_[k]; }

  // One step: read every line at its modulated delay, damp, mix and write
  // back scaled by the loop gain plus the diffused input.
  void Step(double input, double loopGain, double excursion) {
    double mix[kLines];
    for (int k = 0; k < kLines; ++k) {
      phase_[k] += increment_[k];
      if (phase_[k] > kTwoPi) phase_[k] -= kTwoPi;
      const double m = excursion * std::sin(phase_[k]);
      const double r = lines_[k].Interp(delay_[k] + m);
      damped_[k] = FlushDenormal(damped_[k] + (r - damped_[k]) * dampCoef_[k]);
      mix[k] = damped_[k];
    }
    // Fast Walsh-Hadamard transform: natural order, entry (k, j) is
    // (-1)^popcount(k & j).
    for (int h = 1; h < kLines; h <<= 1) {
      for (int i = 0; i < kLines; i += 2 * h) {
        for (int j = i; j < i + h; ++j) {
          const double a = mix[j];
          const double b = mix[j + h];
          mix[j] = a + b;
          mix[j + h] = a - b;
        }
      }
    }
    const double norm = std::sqrt(8.0);
    for (int k = 0; k < kLines; ++k) lines_[k].Push(mix[k] / norm * loopGain + input);
  }

  // Linear-interpolated read of line k at a distance behind its write index.
  double Tap(int k, double delay) const { return lines_[k].Interp(delay); }

 private:
  SampleLine<N> lines_[kLines];
  int delay_[kLines] = {};
  double damped_[kLines] = {};
  double dampCoef_[kLines] = {};
  double phase_[kLines] = {};
  double increment_[kLines] = {};
};

}  // namespace rvb
}  // namespace qrvn::dsp
