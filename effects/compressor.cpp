/*
 * Turns the louder channel's level into a gain reduction in dB, smooths it, then applies one gain
 * to both channels, so the stereo balance holds until the character's colouring. SetParam turns
 * knob values into settings, and Prepare derives the rate-dependent coefficients and clears the
 * envelopes. Process carries those envelopes from sample to sample, so samples must arrive in
 * order.
 */
#include "effects/compressor.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"
#include "effects/hermite_read.h"

namespace qrvn::dsp {

// One-pole coefficient: 10 ms at 48 kHz is 480 samples, giving exp(-1/480), about 0.998. The floor
// of one sample keeps a zero time from dividing by zero.
double Compressor::TimeCoefficient(double ms) const {
  const double n = ms * 0.001 * mSampleRate;
  return std::exp(-1.0 / std::max(n, 1.0));
}

void Compressor::UpdateTimeCoefficients() {
  mAttackCoef = TimeCoefficient(mAttackMs);
  mReleaseCoef = TimeCoefficient(mReleaseMs);
  mRelease5Coef = TimeCoefficient(mReleaseMs * 5.0);
  mRelease15Coef = TimeCoefficient(mReleaseMs * 15.0);
}

void Compressor::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  UpdateTimeCoefficients();
  mOneSecondCoef = std::exp(-1.0 / std::max(mSampleRate, 1.0));
  mThreeSecondCoef = std::exp(-1.0 / std::max(3.0 * mSampleRate, 1.0));
  Reset();
}

void Compressor::Reset() {
  mEnvDb = 0.0;
  mSlowDb = 0.0;
  mProgram = 0.0;
}

// Gives back half the reduction a 0 dB peak would get above the knee: threshold -20 dB at ratio 4
// gives 0.75 * 20 / 2 = 7.5 dB, subject to the cap.
double Compressor::MakeupDb() const { return std::min(mSlope * (-mThresholdDb) / 2.0, kMaxMakeupDb); }

void Compressor::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mThresholdDb = FxKnobValue(FxKnobOf(EffectType::Compressor, 0), v);
      break;
    case 1:
      mRatio = FxKnobValue(FxKnobOf(EffectType::Compressor, 1), v);
      mSlope = 1.0 - 1.0 / mRatio;
      break;
    case 2:
      mAttackMs = FxKnobValue(FxKnobOf(EffectType::Compressor, 2), v);
      UpdateTimeCoefficients();
      break;
    case 3:
      mReleaseMs = FxKnobValue(FxKnobOf(EffectType::Compressor, 3), v);
      UpdateTimeCoefficients();
      break;
    case 4:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::Compressor, 4), v);
      break;
    case 5:
      mCharacter = FxKnobChoice(FxKnobOf(EffectType::Compressor, 5), v);
      break;
    case 6:
      mKneeDb = FxKnobValue(FxKnobOf(EffectType::Compressor, 6), v);
      break;
    default:
      break;
  }
}

void Compressor::Process(double& left, double& right) {
  const double inL = left;
  const double inR = right;

  // The 1e-6 floor reads silence as -120 dB instead of taking the logarithm of zero.
  const double x = 20.0 * std::log10(std::max(std::max(std::fabs(inL), std::fabs(inR)), 1e-6));
  const double k = mKneeDb + (mCharacter == kVariMu ? 12.0 : 0.0);
  const double over = x - mThresholdDb;

  double r;
  if (k <= 0.0) {
    r = x <= mThresholdDb ? 0.0 : mSlope * over;
  } else if (over < -k / 2.0) {
    r = 0.0;
  } else if (over > k / 2.0) {
    r = mSlope * over;
  } else {
    // The quadratic meets both straight parts: t = 0 gives 0, and t = k gives mSlope * k / 2, the
    // same as the line above the knee.
    const double t = over + k / 2.0;
    r = mSlope * t * t / (2.0 * k);
  }

  const double c = r > mEnvDb ? mAttackCoef : mReleaseCoef;
  mEnvDb = FlushDenormal((mEnvDb - r) * c + r);
  double reduction = mEnvDb;

  if (mCharacter == kOpto) {
    // Program-dependent release: the longer the compressor has been working,
    // the slower the slow envelope lets go.
    const double u = std::min(mEnvDb / 18.0, 1.0);
    // mProgram rises towards 1 over about a second of heavy reduction and falls back three times
    // slower.
    const double cp = mProgram < u ? mOneSecondCoef : mThreeSecondCoef;
    mProgram = FlushDenormal((mProgram - u) * cp + u);
    // As mProgram goes from 0 to 1, the release coefficient slides from the 5x to the 15x release
    // time.
    const double cs =
        r > mSlowDb ? mAttackCoef : (mRelease15Coef - mRelease5Coef) * mProgram + mRelease5Coef;
    mSlowDb = FlushDenormal((mSlowDb - r) * cs + r);
    reduction = std::max(mEnvDb, mSlowDb);
  }

  const double gain = std::pow(10.0, (MakeupDb() - reduction) / 20.0);
  double wL = gain * inL;
  double wR = gain * inR;

  if (mCharacter == kFet) {
    // Takes out the constant offset that the 0.08 bias adds, since 1.2 * 0.08 = 0.096.
    const double t0 = std::tanh(0.096);
    wL = (std::tanh(1.2 * (wL + 0.08)) - t0) / 1.2;
    wR = (std::tanh(1.2 * (wR + 0.08)) - t0) / 1.2;
  } else if (mCharacter == kVariMu) {
    wL = wL - 0.072 * wL * std::fabs(wL);
    wR = wR - 0.072 * wR * std::fabs(wR);
  }

  // At zero mix the input stays untouched, though the envelopes above have still advanced.
  if (mMix != 0.0) {
    left = (1.0 - mMix) * inL + mMix * wL;
    right = (1.0 - mMix) * inR + mMix * wR;
  }
}

void Compressor::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

// Tries one silent sample on a copy, so the real state is not disturbed; an envelope still
// releasing means not at rest.
bool Compressor::AtRest() const {
  Compressor next = *this;
  double left = 0.0;
  double right = 0.0;
  next.Process(left, right);
  return left == 0.0 && right == 0.0 && next.mEnvDb == mEnvDb && next.mSlowDb == mSlowDb &&
         next.mProgram == mProgram;
}

}  // namespace qrvn::dsp
