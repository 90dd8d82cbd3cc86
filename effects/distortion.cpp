/*
 * Shapes each side through a memoryless curve: SetParam turns knob values into a curve choice and
 * linear gains, and Process applies them around Shape before blending in the dry input.
 */
#include "effects/distortion.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"

namespace qrvn::dsp {

double Distortion::Shape(int curve, double x) {
  switch (curve) {
    case kClip:
      return std::clamp(x, -1.0, 1.0);
    case kOverdrive:
      return std::tanh(x);
    case kWaveshaper:
      return x / (std::fabs(x) + 1.0);
    case kTube:
      // The two halves are driven unequally, which makes the curve asymmetric: 1 gives about 0.83,
      // -1 about -0.60.
      return x > 0.0 ? std::tanh(1.2 * x) : std::tanh(0.7 * x);
    case kTape:
      return x / std::sqrt(x * x + 1.0);
    default:
      return x;
  }
}

void Distortion::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mCurve = FxKnobChoice(FxKnobOf(EffectType::Distortion, 0), v);
      break;
    case 1:
      // Decibels become a linear factor here, so Process only multiplies: 20 dB gives 10.
      mDrive = std::pow(10.0, FxKnobValue(FxKnobOf(EffectType::Distortion, 1), v) / 20.0);
      break;
    case 2:
      mOutput = std::pow(10.0, FxKnobValue(FxKnobOf(EffectType::Distortion, 2), v) / 20.0);
      break;
    case 3:
      mMix = FxKnobShare(FxShareKnobOf(EffectType::Distortion, 3), v);
      break;
    default:
      break;
  }
}

void Distortion::Process(double& left, double& right) {
  if (mMix == 0.0) return;
  // The output gain scales only the shaped share; the dry share keeps its level.
  left = mMix * Shape(mCurve, mDrive * left) * mOutput + (1.0 - mMix) * left;
  right = mMix * Shape(mCurve, mDrive * right) * mOutput + (1.0 - mMix) * right;
}

void Distortion::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

// Without state, only what silence turns into matters.
bool Distortion::AtRest() const {
  // Process is not const, so a copy is probed.
  Distortion next = *this;
  double left = 0.0;
  double right = 0.0;
  next.Process(left, right);
  return left == 0.0 && right == 0.0;
}

}  // namespace qrvn::dsp
