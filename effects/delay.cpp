#include "effects/delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
      mFree = ParamChoice(v, 2) > 0;
      Retime(true);
      break;
    case 1:
      mNoteIndex = ParamChoice(v, 12);
      if (!mFree) Retime(true);
      break;
    case 2:
      mFreeTimeMs = ParamExp(v, 1.0, 2000.0);  // 2000^v ms
      if (mFree) Retime(true);
      break;
    case 3:
      mPingPong = ParamChoice(v, 2) > 0;
      break;
    case 4:
      mFeedback = 0.95 * v;
      break;
    case 5:
      mToneCutoff = ParamExp(v, 500.0, 18000.0);  // 500 x 36^v Hz
      ApplyDamping();
      break;
    case 6:
      mWidth = 2.0 * v;
      break;
    case 7:
      mMix = v;
      mDryGain = std::cos(v * std::numbers::pi / 2.0);
      mWetGain = std::sin(v * std::numbers::pi / 2.0);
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

double Delay::Read(const ZeroedLine& line, const ReadPosition& pos) {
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

// What follows the reads of one sample: the damped feedback and the input
// into the lines, and the mix of the echoes with the input.
[[gnu::always_inline]] inline void Delay::FeedBack(double rL, double rR, double& left, double& right,
                                                   LoopState& st, const Settings& k, double* lineL,
                                                   double* lineR) {
  // Damping acts on what is fed back; the echoes heard stay undamped. Both
  // sides in one register, each lane as the scalar filter.
  const Stereo2 r = {rL, rR};
  st.damp = FlushDenormal2(st.damp + (r - st.damp) * k.damping);

  const double m = (left + right) * 0.5;
  const double fL = st.damp[0] * k.feedback;
  const double fR = st.damp[1] * k.feedback;
  const double wL = k.pingPong ? m + fR : m + fL;
  const double wR = k.pingPong ? fL : m + fR;
  lineL[st.write] = wL;
  lineR[st.write] = wR;
  st.zeroRun = wL == 0.0 && wR == 0.0 ? std::min(st.zeroRun + 1, k.length) : 0;
  if (++st.write >= k.length) st.write = 0;

  const double mid = (rL + rR) * 0.5;
  const double side = (rL - rR) * 0.5 * k.width;
  left = (mid + side) * k.wet + left * k.dry;
  right = (mid - side) * k.wet + right * k.dry;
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
// sample at a time would have it): its reads go first, in
// a loop of independent iterations, and the loop that carries the damping
// from sample to sample only filters, writes and mixes. Every sample gets
// the arithmetic of Process.
void Delay::ProcessBlock(double* left, double* right, int count) {
  constexpr int kMaxStretch = 256;
  double readL[kMaxStretch];
  double readR[kMaxStretch];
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
    const int n = std::min({kMaxStretch, stretch, count - start});
    double* const l = left + start;
    double* const r = right + start;
    int w = mWrite;
    for (int j = 0; j < n; ++j) {
      const ReadPosition at = PositionAt(w, mCurrentDelay);
      readL[j] = Read(mLineL, at);
      readR[j] = Read(mLineR, at);
      if (++w >= mLength) w = 0;
    }
    LoopState st{Stereo2{mDampL, mDampR}, mZeroRun, mWrite};
    const Settings k = CurrentSettings();
    double* const lineL = mLineL.data();
    double* const lineR = mLineR.data();
    for (int j = 0; j < n; ++j) FeedBack(readL[j], readR[j], l[j], r[j], st, k, lineL, lineR);
    mDampL = st.damp[0];
    mDampR = st.damp[1];
    mZeroRun = st.zeroRun;
    mWrite = st.write;
    start += n;
  }
}

}  // namespace qrvn::dsp
