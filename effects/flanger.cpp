/*
 * Delays each side by a time that a triangle LFO sweeps, and blends the result with the dry input
 * or with a second, fixed tap. Prepare and SetParam turn knob values into per-sample constants;
 * Process then steps the phases, filters the previous read into the feedback, writes the lines and
 * reads them back. ClearState wipes the signal state and restarts the LFO but keeps the knob
 * settings. AtRest tells when nothing is left to sound, the state in which AdvanceSilence can
 * stand in for Process.
 */
#include "effects/flanger.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"
#include "effects/hermite_read.h"
#include "effects/lfo_phase.h"

namespace qrvn::dsp {

Flanger::Flanger() : mLineL(kLineSize), mLineR(kLineSize) {}

void Flanger::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  // The LFO follows the rate last chosen with P0 at the new sample rate;
  // until P0 is set it runs at 0.3 Hz.
  if (mRateHz > 0.0) {
    mIncrement = kTwoPi * mRateHz / mSampleRate;
  } else if (mIncrement == 0.0) {
    mIncrement = kTwoPi * 0.3 / mSampleRate;
  }
  // In samples: 2 ms at 48 kHz gives 96. It depends on both the knob and the rate, so P3
  // recomputes it too.
  mBaseDelay = mDelayMs * 0.001 * mSampleRate;
  mDcPole = std::exp(-kTwoPi * 100.0 / mSampleRate);
  mLpCoef = 1.0 - std::exp(-kTwoPi * 9000.0 / mSampleRate);
  ClearState();
}

void Flanger::Reset() { ClearState(); }

void Flanger::ClearState() {
  mLineL.Clear();
  mLineR.Clear();
  mWriteIndex = 0;
  // Cleared lines hold only zeros, so the run starts full and AtRest holds at once.
  mZeroRun = kLineSize;
  mLastL = mLastR = 0.0;
  mDcXL = mDcYL = mDcXR = mDcYR = 0.0;
  mLpL = mLpR = 0.0;
  mPhaseL = 0.0;
  mPhaseR = mStereo ? kPi : 0.0;
}

void Flanger::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mRateHz = FxKnobValue(FxKnobOf(EffectType::Flanger, 0), v);
      mIncrement = kTwoPi * mRateHz / mSampleRate;
      break;
    case 1:
      // The knob is a share of its travel.
      mDepth = 2.0 * FxKnobShare(FxShareKnobOf(EffectType::Flanger, 1), v);
      break;
    case 2:
      mFeedback = FxKnobShare(FxShareKnobOf(EffectType::Flanger, 2), v);
      break;
    case 3:
      mDelayMs = FxKnobValue(FxKnobOf(EffectType::Flanger, 3), v);
      mBaseDelay = mDelayMs * 0.001 * mSampleRate;
      break;
    case 4: {
      const bool on = FxKnobChoice(FxKnobOf(EffectType::Flanger, 4), v) > 0;
      // Only a real change moves the right phase; repeating the same value leaves the LFO
      // undisturbed.
      if (on != mStereo) {
        mStereo = on;
        mPhaseR = StereoRightPhase(mPhaseL, on);
      }
      break;
    }
    case 5:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::Flanger, 5), v);
      break;
    case 6:
      mPolarity = FxKnobChoice(FxKnobOf(EffectType::Flanger, 6), v) > 0 ? -1.0 : 1.0;
      break;
    case 7:
      mThroughZero = FxKnobChoice(FxKnobOf(EffectType::Flanger, 7), v) > 0;
      break;
    default:
      break;
  }
}

void Flanger::Process(double& left, double& right) {
  const double inL = left;
  const double inR = right;

  const double triL = Triangle(mPhaseL);
  const double triR = Triangle(mPhaseR);
  AdvancePhase(mPhaseL, mIncrement);
  AdvancePhase(mPhaseR, mIncrement);

  // The sweep is in octaves: with a base of 96 and a depth of 1, a triangle value of 1 gives 192
  // samples and -1 gives 48.
  const double dL = std::clamp(mBaseDelay * std::exp2(mDepth * triL), kMinDelay, kMaxDelay);
  const double dR = std::clamp(mBaseDelay * std::exp2(mDepth * triR), kMinDelay, kMaxDelay);

  // Feedback: the last reads through a DC blocker and a low-pass.
  mDcYL = FlushDenormal(mDcPole * mDcYL + mLastL - mDcXL);
  // Stored after the filter step above, which needs the previous input.
  mDcXL = mLastL;
  mLpL = FlushDenormal(mLpL + (mDcYL - mLpL) * mLpCoef);
  mDcYR = FlushDenormal(mDcPole * mDcYR + mLastR - mDcXR);
  mDcXR = mLastR;
  mLpR = FlushDenormal(mLpR + (mDcYR - mLpR) * mLpCoef);

  const int w = mWriteIndex;
  const double intoL = FlushDenormal(SoftClip(mLpL * mFeedback) * mPolarity + inL);
  const double intoR = FlushDenormal(SoftClip(mLpR * mFeedback) * mPolarity + inR);
  mLineL[w] = intoL;
  mLineR[w] = intoR;
  // One nonzero write to either line restarts the count; a full run means both lines hold only
  // zeros.
  mZeroRun = intoL == 0.0 && intoR == 0.0 ? std::min(mZeroRun + 1, kLineSize) : 0;

  const double hL = HermiteRead(mLineL.data(), kLineSize, w, dL);
  const double hR = HermiteRead(mLineR.data(), kLineSize, w, dR);
  mLastL = hL;
  mLastR = hR;

  double aL = inL;
  double aR = inR;
  // The fixed tap sits at the unswept delay, so the sweep can cross it; there, with negative
  // polarity, the two reads cancel.
  if (mThroughZero) {
    const double t = std::clamp(mBaseDelay, kMinDelay, kMaxDelay);
    aL = HermiteRead(mLineL.data(), kLineSize, w, t);
    aR = HermiteRead(mLineR.data(), kLineSize, w, t);
  }

  mWriteIndex = (w + 1) & (kLineSize - 1);

  // At zero mix the input passes unchanged, while the lines and filters above keep running.
  if (mMix != 0.0) {
    left = (mPolarity * hL + aL) / 2.0 * mMix + (1.0 - mMix) * inL;
    right = (mPolarity * hR + aR) / 2.0 * mMix + (1.0 - mMix) * inR;
  }
}

void Flanger::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

bool Flanger::AtRest() const {
  return mZeroRun >= kLineSize && mLastL == 0.0 && mLastR == 0.0 && mDcXL == 0.0 && mDcYL == 0.0 && mDcXR == 0.0 &&
         mDcYR == 0.0 && mLpL == 0.0 && mLpR == 0.0;
}

// The lines keep their zeros; the LFO phases move on in one step each.
void Flanger::AdvanceSilence(int count) {
  if (count <= 0) return;
  AdvancePhaseBy(mPhaseL, mIncrement, count);
  AdvancePhaseBy(mPhaseR, mIncrement, count);
  mWriteIndex = (mWriteIndex + count) & (kLineSize - 1);
}

}  // namespace qrvn::dsp
