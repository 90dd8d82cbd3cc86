#pragma once
// The interface of the reverb's algorithm cores, and the small building
// blocks the cores share: fixed-capacity sample lines, the diffusing
// all-pass and the eight-line modulated feedback network of the hall and
// the room.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <numbers>

#include "effects/effect_base.h"
#include "effects/effect_simd.h"
#include "effects/fx_kernels.h"
#include "effects/zeroed_line.h"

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
  // count samples, in[i] giving left[i] and right[i], exactly as Process on
  // each in order; one call per block instead of one per sample.
  virtual void ProcessBlock(const double* in, double* left, double* right, int count) {
    for (int i = 0; i < count; ++i) Process(in[i], left[i], right[i]);
  }
  // As EffectBase::AtRest and AdvanceSilence, for silence in.
  virtual bool AtRest() const { return false; }
  virtual void AdvanceSilence(int count) { (void)count; }
  // As EffectBase::MakeResident.
  virtual void MakeResident() const {}
};

namespace rvb {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The state of an eight-line feedback network as its vector code sees it:
// per-line values as eight doubles in line order, the lines one after the
// other in one block of memory.
struct NetworkLanes {
  double* data;
  int size;
  int mask;
  int* write;
  int* zeroRun;
  int* resyncCountdown;
  const int* delay;
  double* damped;
  const double* dampCoef;
  double* phase;
  const double* increment;
  double* sin;
  double* cos;
  const double* rotCos;
  const double* rotSin;
};

// Re-derives the eight rotating LFO vectors from their phases.
inline void ResyncLfos(const double* phase, double* sin, double* cos) {
  for (int k = 0; k < 8; ++k) {
    sin[k] = std::sin(phase[k]);
    cos[k] = std::cos(phase[k]);
  }
}

// Output taps read from spans of the lines at whole samples, all summed
// into one output in list order.
struct TapSet {
  static constexpr int kMaxTaps = 32;
  int count = 0;
  const double* tap[kMaxTaps] = {};
};

// sum[j] for from <= j < count, one sample at a time, with the additions
// of the vector code (from 0, the taps in order), so the same sums.
inline void SumTaps(const TapSet& taps, int from, int count, double* sum) {
  for (int j = from; j < count; ++j) {
    double s = 0.0;
    for (int t = 0; t < taps.count; ++t) s += taps.tap[t][j];
    sum[j] = s;
  }
}

// The network's sample loop for one lanes type (effects/reverb_network.inc).
template <typename Lanes>
struct Network;

// count steps of FeedbackNetwork8::Step, the eight lines side by side in
// the widest lanes the active path allows (effects/fx_kernels.cpp): the same
// arithmetic per line in the same order, so the same samples.
void RunNetwork(const NetworkLanes& net, const double* input, int count, double loopGain, double excursion,
                int modOffset, int resyncInterval);

// SumTaps from 0, eight samples a step in the widest lanes the active path
// allows: the same sums.
void SumTapsWide(const TapSet& taps, int count, double* sum);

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

// A circular line of up to N samples (N a power of two), allocated once at
// construction and never resized. It circles over a power of two of them,
// all N until Activate asks for fewer: a line that circles over little more
// than its delay writes each sample where it has just read one, still in
// the cache, instead of on memory last touched a whole capacity ago, and the
// rest of the capacity is never touched (nor made resident) at all. The
// write index counts modulo N whatever the size, so a fractional read
// computes its position with the same arithmetic at every size: the same
// samples as a line circling over all N.
template <int N>
class SampleLine {
  static_assert(N > 0 && (N & (N - 1)) == 0, "line capacity must be a power of two");

 public:
  static constexpr int kSize = N;

  SampleLine() : mData(N) {}

  // Circle over the smallest power of two of at least `samples` (at most
  // N), cleared. Reads reach back at most that many samples less one.
  void Activate(int samples) {
    int size = 1;
    while (size < samples && size < N) size *= 2;
    mSize = size;
    mMask = size - 1;
    Clear();
  }
  int Size() const { return mSize; }

  void Clear() {
    mData.Clear(static_cast<std::size_t>(mSize));
    mW = 0;
    mZeroRun = mSize;
  }
  // As ZeroedLine::MakeResident, for the part the line circles over.
  void MakeResident() const { mData.MakeResident(static_cast<std::size_t>(mSize)); }
  // Every sample of the line is 0.
  bool AllZero() const { return mZeroRun >= mSize; }
  // count zeros written to a line that holds only zeros.
  void SkipZeros(int count) { mW = (mW + count) & kCountMask; }
  // The sample written `delay` samples before the write index.
  double At(int delay) const { return mData[(mW - delay) & mMask]; }
  // Linear interpolation at a fractional distance behind the write index.
  double Interp(double delay) const {
    double p = mW - delay;
    while (p < 0.0) p += N;
    const int i = static_cast<int>(p);
    const double f = p - i;
    return (1.0 - f) * mData[i & mMask] + f * mData[(i + 1) & mMask];
  }
  void Push(double x) {
    mData[mW & mMask] = x;
    mW = (mW + 1) & kCountMask;
    mZeroRun = x == 0.0 ? std::min(mZeroRun + 1, mSize) : 0;
  }

  // count steps of the all-pass v = x - g d, y = g v + d around this line
  // with d the sample `delay` behind, x[j] replaced by y[j]: exactly count
  // calls of AllpassLine::Process. Needs count <= delay < Size(): then no step
  // reads what an earlier step of the same call wrote, so the samples can go
  // side by side through the contiguous pieces of the line.
  void RunAllpass(double* x, int count, int delay, double g) {
    double* const data = mData.data();
    int lastNonZero = -1;
    for (int j = 0; j < count;) {
      const int w = mW & mMask;
      const int r = (w - delay) & mMask;
      const int piece = std::min({count - j, mSize - r, mSize - w});
      const int last = fx::Allpass(data + r, data + w, x + j, piece, g);
      if (last >= 0) lastNonZero = j + last;
      mW = (mW + piece) & kCountMask;
      j += piece;
    }
    mZeroRun = lastNonZero < 0 ? std::min(mZeroRun + count, mSize) : count - 1 - lastNonZero;
  }

 private:
  static constexpr int kCountMask = N - 1;

  ZeroedLine mData;
  int mSize = N;  // the samples it circles over
  int mMask = N - 1;
  int mW = 0;  // the write index modulo N; the sample it writes is mW & mMask
  int mZeroRun = N;  // zeros pushed in a row, up to mSize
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
  // count samples in place, exactly as Process on each; count <= delay.
  void ProcessSpan(double* x, int count) { line.RunAllpass(x, count, delay, g); }
};

// Eight modulated, damped delay lines mixed through a normalised 8 x 8
// Hadamard matrix. The lines are always written together, so they share one
// write index and one block of memory. N is the capacity at the largest
// rate; Resize gives the lines only what a prepared rate needs.
template <int N>
class FeedbackNetwork8 {
  static_assert(N > 0 && (N & (N - 1)) == 0, "line capacity must be a power of two");

 public:
  static constexpr int kLines = 8;
  // Modulated reads are taken at (delay + kModOffset) - u with u = kModOffset
  // - m > 0, so the whole/fraction split of u is a plain truncation; any
  // excursion below kModOffset - 1 works.
  static constexpr int kModOffset = 16;
  // Samples between re-derivations of the rotating LFOs from their phases.
  static constexpr int kResyncInterval = 256;

  FeedbackNetwork8() : mData(static_cast<size_t>(kLines) * N) {}

  // Lines of the smallest power of two that holds `samples` (at most N),
  // cleared. Allocates: Prepare only.
  void Resize(int samples) {
    int size = 1;
    while (size < samples && size < N) size *= 2;
    if (size != mSize) {
      mSize = size;
      mMask = size - 1;
      mData.Allocate(static_cast<size_t>(kLines) * static_cast<size_t>(size));
    }
    Clear();
  }
  int Size() const { return mSize; }
  int WriteIndex() const { return mW; }

  // See ZeroedLine::MakeResident.
  void MakeResident() const { mData.MakeResident(); }
  void Clear() {
    mData.Clear();
    mW = 0;
    mZeroRun = mSize;
    for (Stereo2& d : mDamped) d = Stereo2{0.0, 0.0};
  }
  // Every line holds only zeros and the damping filters are at 0.
  bool AtRest() const {
    if (mZeroRun < mSize) return false;
    for (const Stereo2& d : mDamped) {
      if (d[0] != 0.0 || d[1] != 0.0) return false;
    }
    return true;
  }
  // count steps with silence in while at rest: the lines keep their zeros
  // and the LFO phases move on in one step each. Their rotating vectors are
  // re-derived from the phases when the network next runs, as every
  // kResyncInterval samples anyway: a silent block costs a few adds.
  void AdvanceSilence(int count) {
    if (count <= 0) return;
    const Stereo2 steps = Splat2(static_cast<double>(count));
    for (int q = 0; q < kPairs; ++q) {
      Stereo2 ph = mPhase[q] + mIncrement[q] * steps;
      for (int lane = 0; lane < 2; ++lane) {
        if (ph[lane] > kTwoPi) ph[lane] = std::fmod(ph[lane], kTwoPi);
      }
      mPhase[q] = ph;
    }
    mLfoStale = true;
    mW = (mW + count) & mMask;
  }
  void SetDelay(int k, int samples) { mDelay[k] = samples; }
  int Delay(int k) const { return mDelay[k]; }
  // LFO rates in Hz; phases restart at k pi / 4.
  void SetLfo(const double* ratesHz, double sampleRate) {
    for (int k = 0; k < kLines; ++k) {
      const double inc = kTwoPi * ratesHz[k] / sampleRate;
      mIncrement[k / 2][k % 2] = inc;
      mPhase[k / 2][k % 2] = k * std::numbers::pi / 4.0;
      mRotCos[k / 2][k % 2] = std::cos(inc);
      mRotSin[k / 2][k % 2] = std::sin(inc);
    }
    Resync();
  }
  // Line k's damping cutoff is spread around the given one by 2^(e_k / 24).
  void SetDampingCutoff(double cutoffHz, double sampleRate) {
    static constexpr int kSpread[kLines] = {-6, 3, 6, -3, -4, 1, 4, -1};
    for (int k = 0; k < kLines; ++k)
      mDampCoef[k / 2][k % 2] = OnePoleCoef(cutoffHz * std::exp2(kSpread[k] / 24.0), sampleRate);
  }
  double DampingCoef(int k) const { return mDampCoef[k / 2][k % 2]; }
  double Damped(int k) const { return mDamped[k / 2][k % 2]; }
  double PhaseIncrement(int k) const { return mIncrement[k / 2][k % 2]; }
  double Phase(int k) const { return mPhase[k / 2][k % 2]; }
  // The LFO value of line k for the current phase, sin(phase).
  double LfoValue(int k) const { return mLfoStale ? std::sin(Phase(k)) : mSin[k / 2][k % 2]; }

  // One step: read every line at its modulated delay, damp, mix and write
  // back scaled by the loop gain plus the diffused input.
  void Step(double input, double loopGain, double excursion) {
    // Eight std::sin calls per sample would cost more than the rest of the
    // network together. Each LFO is instead a unit vector (sin, cos) turned by
    // its increment every sample; the phase itself still advances as before,
    // and every kResyncInterval samples the vector is re-derived from it, so
    // rounding never builds up (the values stay within about 1e-14 of
    // sin(phase)) and rate, phase and excursion are exactly those of the phase.
    // Two lines per step of the loop, one per lane; only the reads are scalar.
    if (mLfoStale) [[unlikely]]
      Resync();
    double m[kLines];
    for (int q = 0; q < kPairs; ++q) {
      const Stereo2 s = TurnLfo(q);
      const Stereo2 u = kModOffset - excursion * s;
      const int whole0 = static_cast<int>(u[0]);
      const int whole1 = static_cast<int>(u[1]);
      const Stereo2 r = {Lerp(2 * q, mDelay[2 * q] + kModOffset - whole0, u[0] - whole0),
                         Lerp(2 * q + 1, mDelay[2 * q + 1] + kModOffset - whole1, u[1] - whole1)};
      const Stereo2 d = FlushDenormal2(mDamped[q] + (r - mDamped[q]) * mDampCoef[q]);
      mDamped[q] = d;
      m[2 * q] = d[0];
      m[2 * q + 1] = d[1];
    }
    if (--mResyncCountdown <= 0) Resync();
    // Fast Walsh-Hadamard transform written out: natural order, entry (k, j)
    // is (-1)^popcount(k & j).
    const double a0 = m[0] + m[1], a1 = m[0] - m[1], a2 = m[2] + m[3], a3 = m[2] - m[3];
    const double a4 = m[4] + m[5], a5 = m[4] - m[5], a6 = m[6] + m[7], a7 = m[6] - m[7];
    const double b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
    const double b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
    const double scale = loopGain / std::sqrt(8.0);
    mZeroRun = input == 0.0 && m[0] == 0.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 0.0 && m[4] == 0.0 &&
                       m[5] == 0.0 && m[6] == 0.0 && m[7] == 0.0
                   ? std::min(mZeroRun + 1, mSize)
                   : 0;
    double* const at = mData.data() + mW;
    const size_t n = static_cast<size_t>(mSize);
    at[0 * n] = (b0 + b4) * scale + input;
    at[1 * n] = (b1 + b5) * scale + input;
    at[2 * n] = (b2 + b6) * scale + input;
    at[3 * n] = (b3 + b7) * scale + input;
    at[4 * n] = (b0 - b4) * scale + input;
    at[5 * n] = (b1 - b5) * scale + input;
    at[6 * n] = (b2 - b6) * scale + input;
    at[7 * n] = (b3 - b7) * scale + input;
    mW = (mW + 1) & mMask;
  }

  // count steps, input[j] into step j: exactly count calls of Step, with
  // the processor's widest vector code.
  void Run(const double* input, int count, double loopGain, double excursion) {
    if (mLfoStale) Resync();
    auto lanes = [](Stereo2* v) { return reinterpret_cast<double*>(v); };
    auto clanes = [](const Stereo2* v) { return reinterpret_cast<const double*>(v); };
    const NetworkLanes net{mData.data(),      mSize,       mMask,       &mW,
                           &mZeroRun,         &mResyncCountdown, mDelay, lanes(mDamped),
                           clanes(mDampCoef), lanes(mPhase), clanes(mIncrement), lanes(mSin),
                           lanes(mCos),       clanes(mRotCos), clanes(mRotSin)};
    RunNetwork(net, input, count, loopGain, excursion, kModOffset, kResyncInterval);
  }

  // The sample of line k `delay` samples behind its write index.
  double At(int k, int delay) const { return mData[static_cast<size_t>(k) * mSize + ((mW - delay) & mMask)]; }
  // Line k as it lies in memory: Size() samples, the write index wrapping.
  const double* Line(int k) const { return std::as_const(mData).data() + static_cast<size_t>(k) * mSize; }

 private:
  // (1 - f) x the sample `delay` behind the write index of line k + f x the
  // one after it.
  double Lerp(int k, int delay, double f) const {
    const double* line = Line(k);
    const int i = (mW - delay) & mMask;
    return (1.0 - f) * line[i] + f * line[(i + 1) & mMask];
  }
  // One sample of the LFOs of pair q; returns the new sines.
  Stereo2 TurnLfo(int q) {
    Stereo2 ph = mPhase[q] + mIncrement[q];
    const StereoMask2 wrap = ph > kTwoPi;
    ph -= reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(Splat2(kTwoPi)) & wrap);
    mPhase[q] = ph;
    const Stereo2 s = mSin[q] * mRotCos[q] + mCos[q] * mRotSin[q];
    const Stereo2 c = mCos[q] * mRotCos[q] - mSin[q] * mRotSin[q];
    mSin[q] = s;
    mCos[q] = c;
    return s;
  }
  void Resync() {
    ResyncLfos(reinterpret_cast<const double*>(mPhase), reinterpret_cast<double*>(mSin),
               reinterpret_cast<double*>(mCos));
    mResyncCountdown = kResyncInterval;
    mLfoStale = false;
  }

  ZeroedLine mData;  // line k at [k mSize, (k + 1) mSize)
  int mSize = N;
  int mMask = N - 1;
  int mW = 0;
  int mZeroRun = N;  // steps in a row that wrote 0 to every line, up to the line size
  int mDelay[kLines] = {};
  // Per-line values in pairs of lanes: line k is lane k % 2 of pair k / 2.
  static constexpr int kPairs = kLines / 2;
  Stereo2 mDamped[kPairs] = {};
  Stereo2 mDampCoef[kPairs] = {};
  Stereo2 mPhase[kPairs] = {};
  Stereo2 mIncrement[kPairs] = {};
  Stereo2 mSin[kPairs] = {};
  Stereo2 mCos[kPairs] = {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
  Stereo2 mRotCos[kPairs] = {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
  Stereo2 mRotSin[kPairs] = {};
  int mResyncCountdown = kResyncInterval;
  bool mLfoStale = false;  // phases moved on by AdvanceSilence; vectors not yet re-derived
};

}  // namespace rvb
}  // namespace qrvn::dsp
