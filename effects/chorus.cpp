#include "effects/chorus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/effect_simd.h"
#include "effects/fx_kernels.h"
#include "effects/fx_knob_value.h"
#include "effects/lfo_phase.h"
#include <initializer_list>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrvn::dsp {

namespace {

inline double OnePoleCoef(double hz, double rate) { return 1.0 - std::exp(-kTwoPi * hz / rate); }

// Linear interpolation `delay` samples behind `write` in a line whose length
// is a power of two; the mask keeps every index inside the line.
template <std::size_t N>
inline double ReadLinear(const double* line, int write, double delay) {
  static_assert((N & (N - 1)) == 0, "line length must be a power of two");
  constexpr int kMask = static_cast<int>(N) - 1;
  double p = static_cast<double>(write) - delay;
  if (p < 0.0) p += static_cast<double>(N);
  // Callers keep the delay below N, so p >= 0 here and truncation is the
  // floor (std::floor is a library call on baseline x86-64).
  const int fl = static_cast<int>(p);
  const double f = p - fl;
  const int i = fl & kMask;
  return (1.0 - f) * line[i] + f * line[(i + 1) & kMask];
}

template <std::size_t N>
inline double ReadLinear(const ZeroPageLine<N>& line, int write, double delay) {
  return ReadLinear<N>(line.data(), write, delay);
}

// ReadLinear on two lines at once, the left line's delay in lane 0 and the
// right's in lane 1, each clamped to 1..kLineLength - 4: the same arithmetic
// lane by lane, in half the instructions.
template <std::size_t N>
inline Stereo2 ReadLinear2(const double* lineL, const double* lineR, int write, Stereo2 delay) {
  static_assert((N & (N - 1)) == 0, "line length must be a power of two");
  constexpr int kMask = static_cast<int>(N) - 1;
  constexpr double kMaxRead = static_cast<double>(N) - 4.0;
  delay = delay < 1.0 ? Splat2(1.0) : delay;
  delay = kMaxRead < delay ? Splat2(kMaxRead) : delay;
  Stereo2 p = static_cast<double>(write) - delay;
  // p is never -0 (write - delay is +0 when they are equal), so adding +0
  // where no wrap is due leaves it as it is.
  p += reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(Splat2(static_cast<double>(N))) & (p < 0.0));
#if defined(__SSE2__)
  const __m128i whole = _mm_cvttpd_epi32(reinterpret_cast<__m128d>(p));
  const Stereo2 f = p - reinterpret_cast<Stereo2>(_mm_cvtepi32_pd(whole));
  const int iL = _mm_cvtsi128_si32(whole) & kMask;
  const int iR = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)) & kMask;
#else
  const int flL = static_cast<int>(p[0]);
  const int flR = static_cast<int>(p[1]);
  const Stereo2 f = p - Stereo2{static_cast<double>(flL), static_cast<double>(flR)};
  const int iL = flL & kMask;
  const int iR = flR & kMask;
#endif
  const Stereo2 a = {lineL[iL], lineR[iR]};
  const Stereo2 b = {lineL[(iL + 1) & kMask], lineR[(iR + 1) & kMask]};
  return (1.0 - f) * a + f * b;
}

// ---- Synth Chorus model table ------------------------------------------
struct SynthRow {
  double lfoHz;
  double delaySec;
  double depth;
  double wet;
  double direct;
  double input;
  double inLpHz;
  double outLpHz;
  double widthFactor;
};

constexpr SynthRow kSynthRows[6] = {
    {0.51, 0.0072, 0.16, 0.86, 0.92, 1.18, 7200.0, 5200.0, 1.0},
    {0.86, 0.0067, 0.24, 0.94, 0.9, 1.24, 7200.0, 5200.0, 1.0},
    {7.1, 0.0058, 0.12, 0.72, 0.95, 1.12, 7600.0, 5600.0, 1.04},
    {0.6, 0.0066, 0.18, 0.88, 0.9, 1.1, 8400.0, 6300.0, 1.08},
    {1.08, 0.0061, 0.28, 1.0, 0.88, 1.14, 8500.0, 6500.0, 1.14},
    {6.7, 0.0053, 0.15, 0.8, 0.92, 1.08, 9000.0, 7000.0, 1.16},
};

// The longest read the masked lines allow with room for the interpolation.
constexpr double kSynthMaxRead = SynthChorus::kLineLength - 4;

// ---- Studio Chorus mode table -------------------------------------------
struct StudioRow {
  double delaySec;
  double depthSec;
  double lfoHz;
};

constexpr StudioRow kStudioRows[3] = {
    {0.01, 0.002, 0.25},
    {0.0075, 0.0025, 0.25},
    {0.0075, 0.0015, 0.5},
};

constexpr double kStudioMaxRead = StudioChorus::kLineLength - 4;

constexpr double kDigitalMaxRead = DigitalChorus::kLineLength - 4;

}  // namespace

// ========================================================================
// SynthChorus
// ========================================================================

void SynthChorus::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  ApplyModelRow();
  Reset();
}

void SynthChorus::Reset() {
  // Cleared in place: no line-sized temporaries on the caller's stack.
  for (Line* line : {&mA, &mB}) {
    // A line that wrote only zeros for its whole length holds only zeros:
    // clearing it would make an untouched line resident for nothing.
    if (line->zeroRun < kLineLength) line->buffer.fill(0.0);
    line->write = 0;
    line->inLp = 0.0;
    line->outLp = 0.0;
    line->zeroRun = kLineLength;
  }
  mPhase = 0.0;
}

bool SynthChorus::AtRest() const {
  for (const Line* line : {&mA, &mB}) {
    if (line->zeroRun < kLineLength || line->inLp != 0.0 || line->outLp != 0.0) return false;
  }
  return true;
}

// The lines keep their zeros; the LFO phase moves on in one step.
void SynthChorus::AdvanceSilence(int count) {
  if (count <= 0) return;
  AdvancePhaseBy(mPhase, mLfoIncrement, count);
  for (Line* line : {&mA, &mB}) line->write = (line->write + count) & (kLineLength - 1);
}

void SynthChorus::ApplyModelRow() {
  const SynthRow& row = kSynthRows[mModel * 3 + mMode];
  mDelay = mRate * row.delaySec;
  mDepth = row.depth;
  mWet = row.wet;
  mDirect = row.direct;
  mInputGain = row.input;
  mWidthFactor = row.widthFactor;
  mInLpCoef = OnePoleCoef(row.inLpHz, mRate);
  mOutLpCoef = OnePoleCoef(row.outLpHz, mRate);
  mLfoIncrement = kTwoPi * row.lfoHz / mRate;
  RecomputeNormaliser();
}

void SynthChorus::RecomputeNormaliser() {
  mNormaliser = 1.0 / (std::max(mWidthFactor * mWidth, 1.0) * mInputGain * mWet + mDirect);
}

void SynthChorus::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0: {
      const int model = FxKnobChoice(FxKnobOf(EffectType::SynthChorus, 0), v) > 0 ? 1 : 0;
      if (model != mModel) {
        mModel = model;
        ApplyModelRow();
      }
      break;
    }
    case 1: {
      const int mode = FxKnobChoice(FxKnobOf(EffectType::SynthChorus, 1), v);
      if (mode != mMode) {
        mMode = mode;
        ApplyModelRow();
      }
      break;
    }
    case 2:
      mWidth = FxKnobShare(FxShareKnobOf(EffectType::SynthChorus, 2), v);
      RecomputeNormaliser();
      break;
    case 3:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::SynthChorus, 3), v);
      break;
    default:
      break;
  }
}

double SynthChorus::RunLine(Line& line, double mono, double lfo, double sign) {
  line.inLp = FlushDenormal(line.inLp + (mono * mInputGain - line.inLp) * mInLpCoef);
  line.buffer[line.write] = line.inLp;
  line.zeroRun = line.inLp == 0.0 ? std::min(line.zeroRun + 1, kLineLength) : 0;
  const double factor = std::clamp(1.0 + sign * lfo * mDepth, 0.55, 1.55);
  const double d = std::clamp(mDelay / factor, 1.0, kSynthMaxRead);
  const double r = ReadLinear(line.buffer, line.write, d);
  line.write = (line.write + 1) & (kLineLength - 1);
  line.outLp = FlushDenormal(line.outLp + (r - line.outLp) * mOutLpCoef);
  return line.outLp;
}

void SynthChorus::Process(double& left, double& right) {
  const double m = (left + right) * 0.5;
  const double p = mPhase / kTwoPi;
  // The phase is never negative, so truncation is the floor.
  const double tri = std::fabs(p - static_cast<int>(p) - 0.5) * 4.0 - 1.0;  // 1 at phase 0, -1 at pi
  AdvancePhase(mPhase, mLfoIncrement);

  const double a = RunLine(mA, m, tri, 1.0);
  const double b = RunLine(mB, m, tri, -1.0);

  const double mid = (a + b) * 0.5;
  const double side = (a - b) * 0.5 * mWidth * mWidthFactor;
  const double direct = m * mDirect;
  left = ((mid + side) * mWet + direct) * mNormaliser * mMix + (1.0 - mMix) * left;
  right = ((mid - side) * mWet + direct) * mNormaliser * mMix + (1.0 - mMix) * right;
}

// ========================================================================
// StudioChorus
// ========================================================================

void StudioChorus::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  mHpCoef = std::exp(-kTwoPi * 80.0 / mRate);
  mLpCoef = OnePoleCoef(9000.0, mRate);
  mAttack = std::exp(-1.0 / (0.003 * mRate));
  mRelease = std::exp(-1.0 / (0.09 * mRate));
  ApplyMode();
  Reset();
}

void StudioChorus::Reset() {
  if (mCh.zeroRun < kLineLength) {  // as SynthChorus::Reset
    mCh.bufferL.fill(0.0);
    mCh.bufferR.fill(0.0);
  }
  mCh.write = 0;
  mCh.zeroRun = kLineLength;
  mCh.hpPrevIn = mCh.hpOut = mCh.preLp = mCh.postLp = mCh.env = Stereo2{0.0, 0.0};
  mPhase = 0.0;
}

bool StudioChorus::AtRest() const {
  const auto zero = [](Stereo2 v) { return v[0] == 0.0 && v[1] == 0.0; };
  const Channels& ch = mCh;
  return ch.zeroRun >= kLineLength && zero(ch.hpPrevIn) && zero(ch.hpOut) && zero(ch.preLp) && zero(ch.postLp) &&
         zero(ch.env);
}

void StudioChorus::AdvanceSilence(int count) {
  AdvancePhaseBy(mPhase, mLfoIncrement, count);
  mCh.write = (mCh.write + count) & (kLineLength - 1);
}

void StudioChorus::ApplyMode() {
  const StudioRow& row = kStudioRows[std::min(mMode, 2)];
  // The centre delay is held inside the line as well, so that at very high
  // sample rates the read (centre plus sweep) never runs past the line.
  mDelay = std::min(mRate * row.delaySec, kStudioMaxRead);
  mDepth = std::min(std::max(kLineLength - mDelay - 4.0, 0.0), mRate * row.depthSec);
  mLfoIncrement = kTwoPi * row.lfoHz / mRate;
  mLevel = std::pow(10.0, (mMode == 3 ? -5.5 : -10.0) / 20.0);
  // The reads reach at most delay + depth (held below the line length)
  // plus one behind the write index; a later sample of a stretch writes
  // at least the line length minus the stretch behind it.
  const int reach = static_cast<int>(std::min(mDelay + mDepth, kStudioMaxRead)) + 3;
  mStretch = std::clamp(kLineLength - reach, 1, kMaxStretch);
}

void StudioChorus::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mMode = FxKnobChoice(FxKnobOf(EffectType::StudioChorus, 0), v);
      ApplyMode();
      break;
    case 1:
      mWidth = FxKnobShare(FxShareKnobOf(EffectType::StudioChorus, 1), v);
      break;
    default:
      break;
  }
}

void StudioChorus::Process(double& left, double& right) { ProcessBlock(&left, &right, 1); }

// The filters ahead of the line and the envelope of one sample.
template <bool kFlush>
[[gnu::always_inline]] inline void StudioChorus::Front(Flow& ch, const Knobs& kn, double left, double right,
                                                       Stereo2& pre, Stereo2& env, Stereo2& changed) {
  // 80 Hz high-pass and 9 kHz low-pass ahead of the line.
  const Stereo2 x = {left, right};
  ch.hpOut = FlushOrNote2<kFlush>((x + ch.hpOut - ch.hpPrevIn) * kn.hpCoef, changed);
  ch.hpPrevIn = x;
  ch.preLp = FlushOrNote2<kFlush>(ch.preLp + (ch.hpOut - ch.preLp) * kn.lpCoef, changed);
  // Compander: compress into the line by the envelope, expand after it by
  // the same gain.
  const Stereo2 level = reinterpret_cast<Stereo2>(reinterpret_cast<StereoMask2>(ch.preLp) & kMagnitudeBits2);
  const StereoMask2 rising = ch.env < level;
  const Stereo2 k = reinterpret_cast<Stereo2>((reinterpret_cast<StereoMask2>(Splat2(kn.attack)) & rising) |
                                              (reinterpret_cast<StereoMask2>(Splat2(kn.release)) & ~rising));
  ch.env = FlushOrNote2<kFlush>((1.0 - k) * level + k * ch.env, changed);
  pre = ch.preLp;
  env = ch.env;
}

// The reads of one sample: the LFO's triangle sweeps the two lines' read
// points in opposite directions.
[[gnu::always_inline]] inline Stereo2 StudioChorus::Read(Flow& ch, const Knobs& kn) {
  // Triangle of the phase, asin(sin(phase)) x 2 / pi: 0 at 0, +1 at pi / 2,
  // -1 at 3 pi / 2, written out piecewise instead of two library calls.
  double tri;
  if (ch.phase <= kPi / 2.0) {
    tri = ch.phase;
  } else if (ch.phase < 1.5 * kPi) {
    tri = kPi - ch.phase;
  } else {
    tri = ch.phase - kTwoPi;
  }
  tri *= 2.0 / kPi * kn.depth;
  AdvancePhase(ch.phase, kn.lfoIncrement);

  const Stereo2 r = ReadLinear2<kLineLength>(kn.lineL, kn.lineR, ch.write, Stereo2{kn.delay + tri, kn.delay - tri});
  ch.write = (ch.write + 1) & (kLineLength - 1);
  return r;
}

// The filter after the line on a sample's reads, the expander (by the
// sample's compander gain) and the mix.
template <bool kFlush>
[[gnu::always_inline]] inline void StudioChorus::Back(Flow& ch, const Knobs& kn, Stereo2 r, Stereo2 gain,
                                                      double& left, double& right, Stereo2& changed) {
  ch.postLp = FlushOrNote2<kFlush>(ch.postLp + (r - ch.postLp) * kn.lpCoef, changed);
  const Stereo2 wet = ch.postLp * gain * (1.0 / kCompanderGain);
  const double a = wet[0];
  const double b = wet[1];

  const double mid = (a + b) * 0.5 * 0.8;
  const double side = (a - b) * 0.5 * kn.width * 1.8;
  left = (mid + side) * kn.level + left;
  right = (mid - side) * kn.level + right;
}

// ========================================================================
// DigitalChorus
// ========================================================================

void DigitalChorus::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  mBaseDelay = std::min(0.007 * mRate, 4096.0);
  mDcCoef = std::exp(-kTwoPi * 100.0 / mRate);
  mLpCoef = OnePoleCoef(9000.0, mRate);
  ApplyDepth();
  RecomputeIncrements();
  Reset();
}

void DigitalChorus::Reset() {
  if (mZeroRun < kLineLength) {  // as SynthChorus::Reset
    mLineL.fill(0.0);
    mLineR.fill(0.0);
  }
  mWrite = 0;
  mZeroRun = kLineLength;
  mFbL = FeedbackPath{};
  mFbR = FeedbackPath{};
  for (int i = 0; i < kMaxVoices; ++i) {
    mPhase[i] = mVoices == 1 ? 0.0 : kTwoPi * i / mVoices;
  }
}

void DigitalChorus::RecomputeIncrements() {
  const double w = kTwoPi * mRateHz / mRate;
  const int n = mVoices;
  for (int i = 0; i < kMaxVoices; ++i) {
    if (n >= 2 && i < n) {
      mIncrement[i] = w * (1.0 + 0.05 * mSpread * (2.0 * i / (n - 1) - 1.0));
    } else {
      mIncrement[i] = w;
    }
  }
}

// Depth follows the last Depth value at the current rate; until one is set
// it keeps its sample count.
void DigitalChorus::ApplyDepth() {
  const double cap = std::max(kLineLength - mBaseDelay - 4.0, 0.0);
  const double wanted = mDepthParam >= 0.0 ? 15.0 * mDepthParam * mRate / 1000.0 : mDepth;
  mDepth = std::min(wanted, cap);
}

void DigitalChorus::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mRateHz = FxKnobValue(FxKnobOf(EffectType::DigitalChorus, 0), v);
      RecomputeIncrements();
      break;
    case 1:
      mDepthParam = FxKnobShare(FxShareKnobOf(EffectType::DigitalChorus, 1), v);
      ApplyDepth();
      break;
    case 2:
      mWidth = FxKnobShare(FxShareKnobOf(EffectType::DigitalChorus, 2), v);
      break;
    case 3:
      // The knob is a share of its travel.
      mFeedback = 0.7 * FxKnobShare(FxShareKnobOf(EffectType::DigitalChorus, 3), v);
      break;
    case 4:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::DigitalChorus, 4), v);
      break;
    case 5: {
      const int voices = FxKnobChoice(FxKnobOf(EffectType::DigitalChorus, 5), v) + 1;
      if (voices != mVoices) {
        mVoices = voices;
        RecomputeIncrements();  // phases keep running
      }
      break;
    }
    case 6:
      mSpread = FxKnobShare(FxShareKnobOf(EffectType::DigitalChorus, 6), v);
      RecomputeIncrements();
      break;
    default:
      break;
  }
}

bool DigitalChorus::AtRest() const {
  for (const FeedbackPath* path : {&mFbL, &mFbR}) {
    if (path->dcPrevIn != 0.0 || path->dcOut != 0.0 || path->lp != 0.0) return false;
  }
  return mZeroRun >= kLineLength;
}

// The lines keep their zeros; the phases of the voices in use move on in
// one step each.
void DigitalChorus::AdvanceSilence(int count) {
  if (count <= 0) return;
  for (int i = 0; i < mVoices; ++i) AdvancePhaseBy(mPhase[i], mIncrement[i], count);
  mWrite = (mWrite + count) & (kLineLength - 1);
}

double DigitalChorus::RunFeedback(FeedbackPath& path, double x) const {
  path.dcOut = FlushDenormal(mDcCoef * path.dcOut + x - path.dcPrevIn);
  path.dcPrevIn = x;
  path.lp = FlushDenormal(path.lp + (path.dcOut - path.lp) * mLpCoef);
  return SoftClip(path.lp * mFeedback);
}

void DigitalChorus::Process(double& left, double& right) {
  const int n = mVoices;
  double sumL = 0.0;
  double sumR = 0.0;
  for (int i = 0; i < n; ++i) {
    const double sL = std::sin(mPhase[i]);
    const double sR = std::sin(mPhase[i] + kPi);
    AdvancePhase(mPhase[i], mIncrement[i]);
    const double dL = std::clamp((sL + 1.0) * mDepth * 0.5 + mBaseDelay, 1.0, kDigitalMaxRead);
    const double dR = std::clamp((sR + 1.0) * mDepth * 0.5 + mBaseDelay, 1.0, kDigitalMaxRead);
    sumL += ReadLinear(mLineL, mWrite, dL);
    sumR += ReadLinear(mLineR, mWrite, dR);
  }

  double wetL = sumL;
  double wetR = sumR;
  double fbInL = sumL;
  double fbInR = sumR;
  if (n >= 2) {
    const double root = std::sqrt(static_cast<double>(n));
    wetL = sumL / root;
    wetR = sumR / root;
    fbInL = sumL / n;
    fbInR = sumR / n;
  }

  const double intoL = RunFeedback(mFbL, fbInL) + left;
  const double intoR = RunFeedback(mFbR, fbInR) + right;
  mLineL[mWrite] = intoL;
  mLineR[mWrite] = intoR;
  mZeroRun = intoL == 0.0 && intoR == 0.0 ? std::min(mZeroRun + 1, kLineLength) : 0;
  mWrite = (mWrite + 1) & (kLineLength - 1);

  const double side = (wetL - wetR) * 0.5 * mWidth;
  const double mid = (wetL + wetR) * 0.5;
  left = (mid + side) * mMix + (1.0 - mMix) * left;
  right = (mid - side) * mMix + (1.0 - mMix) * right;
}

void SynthChorus::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

// Stretch by stretch, stage by stage: the filters ahead of the line and the
// envelope, sample by sample; then the compander gains of the whole stretch,
// square roots and divisions that no sample waits on; then the writes into
// the lines; then the reads, the filter after the line and the mix. The
// stretch is short enough that no read sees a write of a later sample. The
// first stage of the next stretch shares one loop with the last stage of
// this one: the two touch nothing in common, and their filters, each a
// chain of dependent operations from sample to sample, then run side by
// side. Every sample gets exactly the arithmetic of one at a time.
void StudioChorus::ProcessBlock(double* left, double* right, int count) {
  if (count <= 0) return;
#if QRVN_FX_HAS_WIDE_LANES
  if (EffectsUseAvx2()) {
    RunAvx2(left, right, count);
    return;
  }
#endif
  RunBaseline(left, right, count);
}

void StudioChorus::RunBaseline(double* left, double* right, int count) { Run(left, right, count); }

#if QRVN_FX_HAS_WIDE_LANES
// The same code built for AVX2 (three-operand instructions, fewer register
// copies); no fused multiply-add is enabled, so every value is the same.
QRVN_FX_AVX2 void StudioChorus::RunAvx2(double* left, double* right, int count) {
  Run(left, right, count);
}
#endif

// The filter after the line and the mix of a stretch, sharing one loop with
// the filters ahead of the line of the next stretch. Without kFlush, returns
// whether the flush would have changed a value.
template <bool kFlush>
[[gnu::always_inline]] inline bool StudioChorus::BackAndFront(Flow& flow, const Knobs& kn, const Stereo2* reads,
                                                              const Stereo2* gain, double* l, double* r, int n,
                                                              const double* nextL, const double* nextR, int next,
                                                              Stereo2* preNext, Stereo2* gainNext) {
  Stereo2 changed = {0.0, 0.0};
  const int both = std::min(n, next);
  int i = 0;
  for (; i < both; ++i) {
    Front<kFlush>(flow, kn, nextL[i], nextR[i], preNext[i], gainNext[i], changed);
    Back<kFlush>(flow, kn, reads[i], gain[i], l[i], r[i], changed);
  }
  for (int j = i; j < n; ++j) Back<kFlush>(flow, kn, reads[j], gain[j], l[j], r[j], changed);
  for (int j = i; j < next; ++j) Front<kFlush>(flow, kn, nextL[j], nextR[j], preNext[j], gainNext[j], changed);
  return AnyBits2(changed);
}

// The filters run without their flush of tiny values, which sits on each
// one's sample-to-sample chain yet changes nothing until the sound has died
// away to about -600 dB; a stretch where it would have changed a value runs
// again with it, from the states and samples it started with. The same bits
// either way.
[[gnu::always_inline]] inline void StudioChorus::Run(double* left, double* right, int count) {
  Flow flow{mCh.write, mCh.hpPrevIn, mCh.hpOut, mCh.preLp, mCh.postLp, mCh.env, mCh.zeroRun, mPhase};
  const Knobs kn{mHpCoef, mLpCoef, mAttack, mRelease, mDelay, mDepth, mLfoIncrement, mWidth, mLevel,
                 mCh.bufferL.data(), mCh.bufferR.data()};
  constexpr int kMask = kLineLength - 1;
  const int stretch = mStretch;
  Stereo2 preA[kMaxStretch], gainA[kMaxStretch], preB[kMaxStretch], gainB[kMaxStretch];
  Stereo2 into[kMaxStretch];
  Stereo2 reads[kMaxStretch];
  double dryL[kMaxStretch], dryR[kMaxStretch];
  Stereo2* pre = preA;
  Stereo2* gain = gainA;
  Stereo2* preNext = preB;
  Stereo2* gainNext = gainB;
  int n = std::min(stretch, count);
  // The filters ahead of the line of the first stretch (no stretch before
  // it to mix).
  const Flow start = flow;
  if (BackAndFront<false>(flow, kn, reads, gain, left, right, 0, left, right, n, pre, gain)) {
    flow = start;
    BackAndFront<true>(flow, kn, reads, gain, left, right, 0, left, right, n, pre, gain);
  }
  for (int from = 0; from < count; from += n) {
    n = std::min(stretch, count - from);
    // The compander gains of the stretch: g = sqrt(1 + 1.6 env) replaces
    // each envelope value in `gain`, and `into` gets pre x (1.18 / g).
    fx::StudioCompand(pre, gain, into, n, kCompanderGain);
    // The zeros in a row at the stretch's end: counted on from before it
    // when the whole stretch wrote zeros, else from its last sound.
    int lastSound = -1;
    for (int i = 0; i < n; ++i) {
      const int w = (flow.write + i) & kMask;
      kn.lineL[w] = into[i][0];
      kn.lineR[w] = into[i][1];
      lastSound = into[i][0] == 0.0 && into[i][1] == 0.0 ? lastSound : i;
    }
    flow.zeroRun = lastSound < 0 ? std::min(flow.zeroRun + n, kLineLength) : n - 1 - lastSound;
    // Every read of the stretch first: they wait on nothing but the LFO's
    // phase, so they run back to back rather than in the filters' chains.
    for (int i = 0; i < n; ++i) reads[i] = Read(flow, kn);
    double* const l = left + from;
    double* const r = right + from;
    const int next = std::min(stretch, count - from - n);
    std::memcpy(dryL, l, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(dryR, r, sizeof(double) * static_cast<size_t>(n));
    const Flow before = flow;
    if (BackAndFront<false>(flow, kn, reads, gain, l, r, n, l + n, r + n, next, preNext, gainNext)) {
      flow = before;
      std::memcpy(l, dryL, sizeof(double) * static_cast<size_t>(n));
      std::memcpy(r, dryR, sizeof(double) * static_cast<size_t>(n));
      BackAndFront<true>(flow, kn, reads, gain, l, r, n, l + n, r + n, next, preNext, gainNext);
    }
    std::swap(pre, preNext);
    std::swap(gain, gainNext);
  }
  mCh.write = flow.write;
  mCh.hpPrevIn = flow.hpPrevIn;
  mCh.hpOut = flow.hpOut;
  mCh.preLp = flow.preLp;
  mCh.postLp = flow.postLp;
  mCh.env = flow.env;
  mCh.zeroRun = flow.zeroRun;
  mPhase = flow.phase;
}

void DigitalChorus::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

}  // namespace qrvn::dsp
