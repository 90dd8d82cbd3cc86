#include "effects/delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/fx_knob_value.h"

namespace qrvn::dsp {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

void Delay::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  mLength = std::max(64, static_cast<int>(std::ceil(2.5 * mRate)));
  mLineL.Allocate(static_cast<std::size_t>(mLength));
  mLineR.Allocate(static_cast<std::size_t>(mLength));
  mXfadeLength = std::max(1, static_cast<int32_t>(std::floor(0.02 * mRate)));
  // The Tone setting is kept as a frequency, so a new rate keeps its sound.
  ApplyDamping();
  Retime(false);
  Reset();
}

void Delay::Reset() {
  mLineL.Clear();
  mLineR.Clear();
  mWrite = 0;
  mZeroRun = mLength;
  mDampL = 0.0;
  mDampR = 0.0;
  mPreviousDelay = mCurrentDelay;
  mXfadePos = mXfadeLength;
}

void Delay::ApplyDamping() {
  mDamping = mToneCutoff > 0.0 ? 1.0 - std::exp(-kTwoPi * mToneCutoff / mRate) : 1.0;
}

void Delay::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mFree = FxKnobChoice(FxKnobOf(EffectType::Delay, 0), v) > 0;
      Retime(true);
      break;
    case 1:
      mNoteIndex = FxKnobChoice(FxKnobOf(EffectType::Delay, 1), v);
      if (!mFree) Retime(true);
      break;
    case 2:
      mFreeTimeMs = FxKnobValue(FxKnobOf(EffectType::Delay, 2), v);
      if (mFree) Retime(true);
      break;
    case 3:
      mPingPong = FxKnobChoice(FxKnobOf(EffectType::Delay, 3), v) > 0;
      break;
    case 4:
      mFeedback = FxKnobShare(FxShareKnobOf(EffectType::Delay, 4), v);
      break;
    case 5:
      mToneCutoff = FxKnobValue(FxKnobOf(EffectType::Delay, 5), v);
      ApplyDamping();
      break;
    case 6:
      mWidth = FxKnobShare(FxShareKnobOf(EffectType::Delay, 6), v);
      break;
    case 7:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::Delay, 7), v);
      mDryGain = std::cos(mMix * std::numbers::pi / 2.0);
      mWetGain = std::sin(mMix * std::numbers::pi / 2.0);
      break;
    default:
      break;
  }
}

void Delay::SetTempo(double bpm) {
  if (!(bpm > 0.0) || std::fabs(bpm - mTempo) < 1e-6) return;
  mTempo = bpm;
  if (!mFree) Retime(true);
}

double Delay::TargetDelay() const {
  double seconds;
  if (mFree) {
    seconds = mFreeTimeMs / 1000.0;
  } else {
    const double tempo = mTempo > 0.0 ? mTempo : 120.0;
    seconds = 60.0 / tempo * kFxNoteValues[std::clamp(mNoteIndex, 0, 11)];
  }
  double d = seconds * mRate;
  const double limit = mLength < 5 ? 1.0 : static_cast<double>(mLength - 4);
  if (d > limit) d = limit;
  if (d < 1.0) d = 1.0;
  return d;
}

void Delay::Retime(bool crossfade) {
  const double d = TargetDelay();
  if (crossfade && mXfadeLength > 0) {
    if (std::fabs(d - mCurrentDelay) < 1.0) return;
    // A change during a running crossfade starts a new one from the last target.
    mPreviousDelay = mCurrentDelay;
    mCurrentDelay = d;
    mXfadePos = 0;
  } else {
    mPreviousDelay = d;
    mCurrentDelay = d;
    mXfadePos = mXfadeLength;
  }
}

Delay::ReadPosition Delay::Position(double delay) const { return PositionAt(mWrite, delay); }

[[gnu::always_inline]] inline Delay::ReadPosition Delay::PositionAt(int write, double delay) const {
  const double n = static_cast<double>(mLength);
  double p = static_cast<double>(write) - delay;
  if (p < 0.0) p += n;
  if (p >= n) p -= n;
  // p is in 0..n here, so truncation is the floor.
  const int fl = static_cast<int>(p);
  ReadPosition pos;
  pos.f = p - fl;
  int i = fl;
  if (i >= mLength) i -= mLength;
  if (i < 0) i = 0;
  int i1 = i + 1;
  if (i1 >= mLength) i1 = 0;
  pos.i0 = static_cast<std::size_t>(i);
  pos.i1 = static_cast<std::size_t>(i1);
  return pos;
}

[[gnu::always_inline]] inline double Delay::Read(const ZeroedLine& line, const ReadPosition& pos) {
  return (1.0 - pos.f) * line[pos.i0] + pos.f * line[pos.i1];
}

void Delay::Process(double& left, double& right) {
  if (mLength == 0) return;

  double rL;
  double rR;
  if (mXfadePos < mXfadeLength) {
    // Equal-power crossfade from the old read position to the new one.
    const double theta = static_cast<double>(mXfadePos) / mXfadeLength * kHalfPi;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Both lines are read at the same positions: find them once.
    const ReadPosition previous = Position(mPreviousDelay);
    const ReadPosition current = Position(mCurrentDelay);
    rL = Read(mLineL, previous) * c + Read(mLineL, current) * s;
    rR = Read(mLineR, previous) * c + Read(mLineR, current) * s;
    ++mXfadePos;
  } else {
    const ReadPosition current = Position(mCurrentDelay);
    rL = Read(mLineL, current);
    rR = Read(mLineR, current);
  }

  LoopState st{Stereo2{mDampL, mDampR}, mZeroRun, mWrite};
  FeedBack(rL, rR, left, right, st, CurrentSettings(), mLineL.data(), mLineR.data());
  mDampL = st.damp[0];
  mDampR = st.damp[1];
  mZeroRun = st.zeroRun;
  mWrite = st.write;
}

Delay::Settings Delay::CurrentSettings() const {
  return Settings{mDamping, mFeedback, mWidth, mWetGain, mDryGain, mPingPong, mLength};
}

namespace {

// The damping of one sample: acts on what is fed back; the echoes heard
// stay undamped. Both sides in one register, each lane as the scalar filter.
[[gnu::always_inline]] inline Stereo2 Damp(Stereo2 state, double rL, double rR, double damping) {
  const Stereo2 r = {rL, rR};
  return FlushDenormal2(state + (r - state) * damping);
}

// What one sample writes into the lines (wL, wR) and its output, from its
// reads and the damped feedback states.
template <bool kPingPong>
[[gnu::always_inline]] inline void MixSample(double rL, double rR, double dL, double dR, double& left, double& right,
                                             double& wL, double& wR, double feedback, double width, double wet,
                                             double dry) {
  const double m = (left + right) * 0.5;
  const double fL = dL * feedback;
  const double fR = dR * feedback;
  wL = kPingPong ? m + fR : m + fL;
  wR = kPingPong ? fL : m + fR;

  const double mid = (rL + rR) * 0.5;
  const double side = (rL - rR) * 0.5 * width;
  left = (mid + side) * wet + left * dry;
  right = (mid - side) * wet + right * dry;
}

}  // namespace

// What follows the reads of one sample: the damped feedback and the input
// into the lines, and the mix of the echoes with the input.
[[gnu::always_inline]] inline void Delay::FeedBack(double rL, double rR, double& left, double& right,
                                                   LoopState& st, const Settings& k, double* lineL,
                                                   double* lineR) {
  st.damp = Damp(st.damp, rL, rR, k.damping);
  double wL;
  double wR;
  if (k.pingPong) {
    MixSample<true>(rL, rR, st.damp[0], st.damp[1], left, right, wL, wR, k.feedback, k.width, k.wet, k.dry);
  } else {
    MixSample<false>(rL, rR, st.damp[0], st.damp[1], left, right, wL, wR, k.feedback, k.width, k.wet, k.dry);
  }
  lineL[st.write] = wL;
  lineR[st.write] = wR;
  st.zeroRun = wL == 0.0 && wR == 0.0 ? std::min(st.zeroRun + 1, k.length) : 0;
  if (++st.write >= k.length) st.write = 0;
}

bool Delay::AtRest() const {
  return mLength > 0 && mZeroRun >= mLength && mDampL == 0.0 && mDampR == 0.0;
}

void Delay::AdvanceSilence(int count) {
  if (mLength == 0 || count <= 0) return;
  // The lines keep their zeros; the write index and a running crossfade move on.
  mWrite = static_cast<int>((static_cast<int64_t>(mWrite) + count) % mLength);
  if (mXfadePos < mXfadeLength) mXfadePos = static_cast<int32_t>(std::min<int64_t>(int64_t{mXfadePos} + count, mXfadeLength));
}

// Outside a crossfade the read position only follows the write index, so a
// stretch of samples shorter than the delay reads nothing the same stretch
// has written by then (what it wraps onto is written after the read, as one
// sample at a time would have it), and the only state carried from sample to
// sample is the damping. Its chain of dependent operations sets the pace:
// the reads and the mix of each sample run beside it. The chain is kept
// short by computing the next state both from the state and from 0 and then
// choosing, instead of flushing a tiny state before the next step can start:
// flush(u) is u or +0, so the next step from flush(u) is one of the two.
// Every sample gets the arithmetic of Process.
void Delay::ProcessBlock(double* left, double* right, int count) {
  int start = 0;
  while (start < count) {
    if (mLength == 0) return;
    const int stretch = static_cast<int>(mCurrentDelay) - 1;
    if (mXfadePos < mXfadeLength || stretch < 2) {
      // A crossfade moves the read position on its own: one sample at a time.
      Process(left[start], right[start]);
      ++start;
      continue;
    }
    const int n = std::min(stretch, count - start);
    if (mPingPong) {
      RunStretch<true>(left + start, right + start, n);
    } else {
      RunStretch<false>(left + start, right + start, n);
    }
    start += n;
  }
}

template <bool kPingPong>
void Delay::RunStretch(double* __restrict left, double* __restrict right, int n) {
  const Settings k = CurrentSettings();
  const double delay = mCurrentDelay;
  double* const lineL = mLineL.data();
  double* const lineR = mLineR.data();
  const Stereo2 zero = {0.0, 0.0};
  // u: the damping state before its flush. The stored state is flushed
  // already, and flushing it again changes nothing.
  Stereo2 u = {mDampL, mDampR};
  Stereo2 state = u;
  const int w0 = mWrite;
  int w = w0;
  for (int j = 0; j < n; ++j) {
    const ReadPosition at = PositionAt(w, delay);
    const double rL = Read(mLineL, at);
    const double rR = Read(mLineR, at);
    const Stereo2 r = {rL, rR};
    const Stereo2 fromU = u + (r - u) * k.damping;
    const Stereo2 fromZero = zero + (r - zero) * k.damping;
    u = IsTiny2(u) ? fromZero : fromU;
    state = FlushDenormal2(u);
    double wL;
    double wR;
    MixSample<kPingPong>(rL, rR, state[0], state[1], left[j], right[j], wL, wR, k.feedback, k.width, k.wet,
                         k.dry);
    lineL[w] = wL;
    lineR[w] = wR;
    if (++w >= k.length) w = 0;
  }
  mDampL = state[0];
  mDampR = state[1];
  mWrite = w;

  // Samples in a row that wrote 0 to both lines, counted back from the last
  // one written.
  int zeros = 0;
  for (int at = w; zeros < n; ++zeros) {
    at = at == 0 ? k.length - 1 : at - 1;
    if (lineL[at] != 0.0 || lineR[at] != 0.0) break;
  }
  mZeroRun = zeros == n ? std::min(mZeroRun + n, k.length) : zeros;
}

}  // namespace qrvn::dsp
