#include "effects/flanger.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"
#include "effects/hermite_read.h"
#include "effects/lfo_phase.h"

namespace qrvn::dsp {

Flanger::Flanger() : lineL_(kLineSize), lineR_(kLineSize) {}

void Flanger::Prepare(double sampleRate) {
  sampleRate_ = SanitizeSampleRate(sampleRate);
  // The LFO follows the rate last chosen with P0 at the new sample rate;
  // until P0 is set it runs at 0.3 Hz.
  if (rateHz_ > 0.0) {
    increment_ = kTwoPi * rateHz_ / sampleRate_;
  } else if (increment_ == 0.0) {
    increment_ = kTwoPi * 0.3 / sampleRate_;
  }
  baseDelay_ = delayMs_ * 0.001 * sampleRate_;
  dcPole_ = std::exp(-kTwoPi * 100.0 / sampleRate_);
  lpCoef_ = 1.0 - std::exp(-kTwoPi * 9000.0 / sampleRate_);
  ClearState();
}

void Flanger::Reset() { ClearState(); }

void Flanger::ClearState() {
  lineL_.Clear();
  lineR_.Clear();
  writeIndex_ = 0;
  zeroRun_ = kLineSize;
  lastL_ = lastR_ = 0.0;
  dcXL_ = dcYL_ = dcXR_ = dcYR_ = 0.0;
  lpL_ = lpR_ = 0.0;
  phaseL_ = 0.0;
  phaseR_ = stereo_ ? kPi : 0.0;
}

void Flanger::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      rateHz_ = FxKnobValue(FxKnobOf(EffectType::Flanger, 0), v);
      increment_ = kTwoPi * rateHz_ / sampleRate_;
      break;
    case 1:
      // The knob is a share of its travel.
      depth_ = 2.0 * FxKnobShare(FxShareKnobOf(EffectType::Flanger, 1), v);
      break;
    case 2:
      feedback_ = FxKnobShare(FxShareKnobOf(EffectType::Flanger, 2), v);
      break;
    case 3:
      delayMs_ = FxKnobValue(FxKnobOf(EffectType::Flanger, 3), v);
      baseDelay_ = delayMs_ * 0.001 * sampleRate_;
      break;
    case 4: {
      const bool on = FxKnobChoice(FxKnobOf(EffectType::Flanger, 4), v) > 0;
      if (on != stereo_) {
        stereo_ = on;
        phaseR_ = StereoRightPhase(phaseL_, on);
      }
      break;
    }
    case 5:
      mix_ = FxKnobShare(FxShareKnobOf(EffectType::Flanger, 5), v);
      break;
    case 6:
      polarity_ = FxKnobChoice(FxKnobOf(EffectType::Flanger, 6), v) > 0 ? -1.0 : 1.0;
      break;
    case 7:
      throughZero_ = FxKnobChoice(FxKnobOf(EffectType::Flanger, 7), v) > 0;
      break;
    default:
      break;
  }
}

void Flanger::Process(double& left, double& right) {
  const double inL = left;
  const double inR = right;

  const double triL = Triangle(phaseL_);
  const double triR = Triangle(phaseR_);
  AdvancePhase(phaseL_, increment_);
  AdvancePhase(phaseR_, increment_);

  const double dL = std::clamp(baseDelay_ * std::exp2(depth_ * triL), kMinDelay, kMaxDelay);
  const double dR = std::clamp(baseDelay_ * std::exp2(depth_ * triR), kMinDelay, kMaxDelay);

  // Feedback: the last reads through a DC blocker and a low-pass.
  dcYL_ = FlushDenormal(dcPole_ * dcYL_ + lastL_ - dcXL_);
  dcXL_ = lastL_;
  lpL_ = FlushDenormal(lpL_ + (dcYL_ - lpL_) * lpCoef_);
  dcYR_ = FlushDenormal(dcPole_ * dcYR_ + lastR_ - dcXR_);
  dcXR_ = lastR_;
  lpR_ = FlushDenormal(lpR_ + (dcYR_ - lpR_) * lpCoef_);

  const int w = writeIndex_;
  const double intoL = FlushDenormal(SoftClip(lpL_ * feedback_) * polarity_ + inL);
  const double intoR = FlushDenormal(SoftClip(lpR_ * feedback_) * polarity_ + inR);
  lineL_[w] = intoL;
  lineR_[w] = intoR;
  zeroRun_ = intoL == 0.0 && intoR == 0.0 ? std::min(zeroRun_ + 1, kLineSize) : 0;

  const double hL = HermiteRead(lineL_.data(), kLineSize, w, dL);
  const double hR = HermiteRead(lineR_.data(), kLineSize, w, dR);
  lastL_ = hL;
  lastR_ = hR;

  double aL = inL;
  double aR = inR;
  if (throughZero_) {
    const double t = std::clamp(baseDelay_, kMinDelay, kMaxDelay);
    aL = HermiteRead(lineL_.data(), kLineSize, w, t);
    aR = HermiteRead(lineR_.data(), kLineSize, w, t);
  }

  writeIndex_ = (w + 1) & (kLineSize - 1);

  if (mix_ != 0.0) {
    left = (polarity_ * hL + aL) / 2.0 * mix_ + (1.0 - mix_) * inL;
    right = (polarity_ * hR + aR) / 2.0 * mix_ + (1.0 - mix_) * inR;
  }
}

void Flanger::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

bool Flanger::AtRest() const {
  return zeroRun_ >= kLineSize && lastL_ == 0.0 && lastR_ == 0.0 && dcXL_ == 0.0 && dcYL_ == 0.0 && dcXR_ == 0.0 &&
         dcYR_ == 0.0 && lpL_ == 0.0 && lpR_ == 0.0;
}

// The lines keep their zeros; the LFO phases move on in one step each.
void Flanger::AdvanceSilence(int count) {
  if (count <= 0) return;
  AdvancePhaseBy(phaseL_, increment_, count);
  AdvancePhaseBy(phaseR_, increment_, count);
  writeIndex_ = (writeIndex_ + count) & (kLineSize - 1);
}

}  // namespace qrvn::dsp
