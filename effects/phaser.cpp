#include "effects/phaser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/fx_knob_value.h"
#include "effects/lfo_phase.h"

namespace qrvn::dsp {
namespace {

constexpr double kMaxFinite = std::numeric_limits<double>::max();

}  // namespace

void Phaser::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  // The LFO follows the rate last chosen with P0 at the new sample rate;
  // until P0 is set it runs at 0.4 Hz.
  if (mRateHz > 0.0) {
    mIncrement = kTwoPi * mRateHz / mSampleRate;
  } else if (mIncrement == 0.0) {
    mIncrement = kTwoPi * 0.4 / mSampleRate;
  }
  mOmegaScale = kTwoPi / mSampleRate;
  mMaxHz = 0.45 * mSampleRate;
  mDcPole = std::exp(-kTwoPi * 140.0 / mSampleRate);
  mLpCoef = 1.0 - std::exp(-kTwoPi * 9000.0 / mSampleRate);
  ClearState();
}

void Phaser::Reset() { ClearState(); }

// The swept sections form a time-varying loop: flushing its states one by
// one would keep re-exciting it at the flush level, so a side is cleared
// as a whole once every state of its loop has decayed below about -600 dB.
bool Phaser::IsQuiet(const Loop& p, int side) const {
  constexpr double kQuiet = 1e-30;
  double m = std::max({std::fabs(p.last[side]), std::fabs(p.dcX[side]), std::fabs(p.dcY[side]), std::fabs(p.lp[side])});
  for (int k = 0; k < mSections; ++k) {
    const Section& s = p.sections[k];
    m = std::max({m, std::fabs(s.x1[side]), std::fabs(s.x2[side]), std::fabs(s.y1[side]), std::fabs(s.y2[side])});
  }
  return m < kQuiet;
}

void Phaser::ClearSide(Loop& p, int side) {
  for (Section& s : p.sections) s.x1[side] = s.x2[side] = s.y1[side] = s.y2[side] = 0.0;
  p.last[side] = p.dcX[side] = p.dcY[side] = p.lp[side] = 0.0;
}

void Phaser::ClearState() {
  mLoop = Loop{};
  mQuietCountdown = kQuietCheckInterval;
  mPhaseL = 0.0;
  mPhaseR = mStereo ? kPi : 0.0;
}

void Phaser::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mRateHz = FxKnobValue(FxKnobOf(EffectType::Phaser, 0), v);
      mIncrement = kTwoPi * mRateHz / mSampleRate;
      break;
    case 1:
      mDepth = FxKnobShare(FxShareKnobOf(EffectType::Phaser, 1), v);
      break;
    case 2:
      mFeedback = FxKnobShare(FxShareKnobOf(EffectType::Phaser, 2), v);
      break;
    case 3:
      mSections = kStageChoices[FxKnobChoice(FxKnobOf(EffectType::Phaser, 3), v)];
      break;
    case 4:
      mCentreHz = FxKnobValue(FxKnobOf(EffectType::Phaser, 4), v);
      break;
    case 5: {
      const bool on = FxKnobChoice(FxKnobOf(EffectType::Phaser, 5), v) > 0;
      if (on != mStereo) {
        mStereo = on;
        mPhaseR = StereoRightPhase(mPhaseL, on);
      }
      break;
    }
    case 6:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::Phaser, 6), v);
      break;
    case 7:
      mQ = FxKnobValue(FxKnobOf(EffectType::Phaser, 7), v);
      mInvTwoQ = 1.0 / (2.0 * mQ);
      break;
    default:
      break;
  }
}

// All-pass coefficients of both sides (one per lane) for their triangle
// values: the centre swept exponentially by up to three octaves, held inside
// 20 Hz .. 0.45 x rate.
void Phaser::Coefficients(double triL, double triR, Stereo2& a, Stereo2& b) const {
  const double eL = std::exp2(3.0 * mDepth * triL);
  // Without stereo phase both LFOs sit on the same phase.
  const double eR = triR == triL ? eL : std::exp2(3.0 * mDepth * triR);
  Stereo2 f = mCentreHz * Stereo2{eL, eR};
  // std::max(f, 20) then std::min(f, mMaxHz), lane by lane.
  const StereoMask2 low = f < 20.0;
  f = reinterpret_cast<Stereo2>((reinterpret_cast<StereoMask2>(f) & ~low) |
                                (reinterpret_cast<StereoMask2>(Splat2(20.0)) & low));
  const StereoMask2 high = Splat2(mMaxHz) < f;
  f = reinterpret_cast<Stereo2>((reinterpret_cast<StereoMask2>(f) & ~high) |
                                (reinterpret_cast<StereoMask2>(Splat2(mMaxHz)) & high));
  Stereo2 sn, cs;
  SinCosUpToPi2(f * mOmegaScale, sn, cs);
  const Stereo2 alpha = sn * mInvTwoQ;
  a = (1.0 - alpha) / (1.0 + alpha);
  b = -(a + 1.0) * cs;
}

void Phaser::Process(double& left, double& right) { ProcessBlock(&left, &right, 1); }

void Phaser::ProcessBlock(double* left, double* right, int count) {
  // The sweep follows the LFO alone, never the audio, so the all-pass
  // coefficients of a stretch of samples are worked out first, in a loop of
  // independent iterations, and the filter loop only runs the sections.
  // Without depth the sweep stands still: one design serves the stretch.
  constexpr int kStretch = 64;
  Loop loop = mLoop;
  Stereo2 a[kStretch];
  Stereo2 b[kStretch];
  // The phases in locals: the stores of the coefficients could alias them.
  double phaseL = mPhaseL;
  double phaseR = mPhaseR;
  const double increment = mIncrement;
  for (int start = 0; start < count; start += kStretch) {
    const int n = std::min(kStretch, count - start);
    if (mDepth == 0.0) {
      Stereo2 a0, b0;
      Coefficients(Triangle(phaseL), Triangle(phaseR), a0, b0);
      for (int i = 0; i < n; ++i) {
        AdvancePhase(phaseL, increment);
        AdvancePhase(phaseR, increment);
        a[i] = a0;
        b[i] = b0;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const double triL = Triangle(phaseL);
        const double triR = Triangle(phaseR);
        AdvancePhase(phaseL, increment);
        AdvancePhase(phaseR, increment);
        Coefficients(triL, triR, a[i], b[i]);
      }
    }
    switch (mSections) {
      case 2: FilterStretch<2>(loop, left + start, right + start, a, b, n); break;
      case 3: FilterStretch<3>(loop, left + start, right + start, a, b, n); break;
      case 4: FilterStretch<4>(loop, left + start, right + start, a, b, n); break;
      default: FilterStretch<kMaxSections>(loop, left + start, right + start, a, b, n); break;
    }
  }
  mPhaseL = phaseL;
  mPhaseR = phaseR;
  mLoop = loop;
}

// The stretch's samples through the feedback filters and the sections,
// with each sample's all-pass coefficients. The number of sections is a
// constant here, so the section loop unrolls and every state of the loop
// stays in a register from sample to sample; the quiet check, once per
// kQuietCheckInterval samples, goes through the loop in memory.
template <int S>
void Phaser::FilterStretch(Loop& p, double* left, double* right, const Stereo2* a, const Stereo2* b, int n) {
  Section sec[S];
  for (int k = 0; k < S; ++k) sec[k] = p.sections[k];
  Stereo2 last = p.last, dcX = p.dcX, dcY = p.dcY, lp = p.lp;
  const Stereo2 pole = Splat2(mDcPole);
  const Stereo2 lpCoef = Splat2(mLpCoef);
  const Stereo2 feedback = Splat2(mFeedback);
  // Members in locals too: the output stores could alias the doubles.
  const double fb = mFeedback;
  const double mix = mMix;
  int countdown = mQuietCountdown;
  for (int i = 0; i < n; ++i) {
    const double inL = left[i];
    const double inR = right[i];

    // Both sides run through the same feedback filters and sections, one per lane.
    dcY = (pole * dcY - dcX) + last;  // the loop's newest value added last
    dcX = last;
    lp = lp + (dcY - lp) * lpCoef;
    // Without feedback the clipper sees lp x 0, a zero (or NaN) that it
    // passes through unchanged, and a zero added to a nonzero input leaves
    // it as it is. So with a finite lp and a nonzero input the sections take
    // the input itself: the same bits, and as the test is a branch the
    // processor predicts, the next sample no longer waits for the feedback
    // filters of this one.
    const Stereo2 fed = lp * feedback;
    const Stereo2 input = {inL, inR};
    Stereo2 x;
    if (fb != 0.0) {
      x = SoftClip2(fed) + input;
    } else if (inL != 0.0 && inR != 0.0 && std::fabs(lp[0]) <= kMaxFinite && std::fabs(lp[1]) <= kMaxFinite) {
      x = input;
    } else {
      x = fed + input;
    }
    const Stereo2 ai = a[i];
    const Stereo2 bi = b[i];
#pragma GCC unroll 6
    for (int k = 0; k < S; ++k) {
      Section& s = sec[k];
      // The new input enters last: the sections form one serial chain per
      // sample (and the feedback closes it into a loop), so only a x + ...
      // sits on it; the state terms are summed off the chain.
      const Stereo2 y = ai * x + (((bi * s.x1 + s.x2) - bi * s.y1) - ai * s.y2);
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      x = y;
    }
    last = x;
    const double yL = x[0];
    const double yR = x[1];
    if (--countdown <= 0) {
      countdown = kQuietCheckInterval;
      for (int k = 0; k < S; ++k) p.sections[k] = sec[k];
      p.last = last, p.dcX = dcX, p.dcY = dcY, p.lp = lp;
      if (IsQuiet(p, 0)) ClearSide(p, 0);
      if (IsQuiet(p, 1)) ClearSide(p, 1);
      for (int k = 0; k < S; ++k) sec[k] = p.sections[k];
      last = p.last, dcX = p.dcX, dcY = p.dcY, lp = p.lp;
    }

    if (mix != 0.0) {
      left[i] = (yL + inL) / 2.0 * mix + (1.0 - mix) * inL;
      right[i] = (yR + inR) / 2.0 * mix + (1.0 - mix) * inR;
    }
  }
  mQuietCountdown = countdown;
  for (int k = 0; k < S; ++k) p.sections[k] = sec[k];
  p.last = last, p.dcX = dcX, p.dcY = dcY, p.lp = lp;
}

bool Phaser::AtRest() const {
  const auto zero = [](Stereo2 v) { return v[0] == 0.0 && v[1] == 0.0; };
  const Loop& p = mLoop;
  if (!zero(p.last) || !zero(p.dcX) || !zero(p.dcY) || !zero(p.lp)) return false;
  for (int k = 0; k < mSections; ++k) {
    const Section& s = p.sections[k];
    if (!zero(s.x1) || !zero(s.x2) || !zero(s.y1) || !zero(s.y2)) return false;
  }
  return true;
}

void Phaser::AdvanceSilence(int count) {
  if (count <= 0) return;
  AdvancePhaseBy(mPhaseL, mIncrement, count);
  AdvancePhaseBy(mPhaseR, mIncrement, count);
  // The quiet checks would find the loop at 0 and clear nothing; only their
  // countdown (1..kQuietCheckInterval, reloaded when it reaches 0) moves on.
  mQuietCountdown = (((mQuietCountdown - 1 - count) % kQuietCheckInterval) + kQuietCheckInterval) %
                        kQuietCheckInterval +
                    1;
}

}  // namespace qrvn::dsp
