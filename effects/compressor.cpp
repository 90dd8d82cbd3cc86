#include "effects/compressor.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_knob_value.h"
#include "effects/hermite_read.h"

namespace qrvn::dsp {

double Compressor::TimeCoefficient(double ms) const {
  const double n = ms * 0.001 * sampleRate_;
  return std::exp(-1.0 / std::max(n, 1.0));
}

void Compressor::UpdateTimeCoefficients() {
  attackCoef_ = TimeCoefficient(attackMs_);
  releaseCoef_ = TimeCoefficient(releaseMs_);
  release5Coef_ = TimeCoefficient(releaseMs_ * 5.0);
  release15Coef_ = TimeCoefficient(releaseMs_ * 15.0);
}

void Compressor::Prepare(double sampleRate) {
  sampleRate_ = SanitizeSampleRate(sampleRate);
  UpdateTimeCoefficients();
  oneSecondCoef_ = std::exp(-1.0 / std::max(sampleRate_, 1.0));
  threeSecondCoef_ = std::exp(-1.0 / std::max(3.0 * sampleRate_, 1.0));
  Reset();
}

void Compressor::Reset() {
  envDb_ = 0.0;
  slowDb_ = 0.0;
  program_ = 0.0;
}

double Compressor::MakeupDb() const { return std::min(slope_ * (-thresholdDb_) / 2.0, kMaxMakeupDb); }

void Compressor::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      thresholdDb_ = FxKnobValue(FxKnobOf(EffectType::Compressor, 0), v);
      break;
    case 1:
      ratio_ = FxKnobValue(FxKnobOf(EffectType::Compressor, 1), v);
      slope_ = 1.0 - 1.0 / ratio_;
      break;
    case 2:
      attackMs_ = FxKnobValue(FxKnobOf(EffectType::Compressor, 2), v);
      UpdateTimeCoefficients();
      break;
    case 3:
      releaseMs_ = FxKnobValue(FxKnobOf(EffectType::Compressor, 3), v);
      UpdateTimeCoefficients();
      break;
    case 4:
      mix_ = FxKnobShare(FxShareKnobOf(EffectType::Compressor, 4), v);
      break;
    case 5:
      character_ = FxKnobChoice(FxKnobOf(EffectType::Compressor, 5), v);
      break;
    case 6:
      kneeDb_ = FxKnobValue(FxKnobOf(EffectType::Compressor, 6), v);
      break;
    default:
      break;
  }
}

void Compressor::Process(double& left, double& right) {
  const double inL = left;
  const double inR = right;

  const double x = 20.0 * std::log10(std::max(std::max(std::fabs(inL), std::fabs(inR)), 1e-6));
  const double k = kneeDb_ + (character_ == kVariMu ? 12.0 : 0.0);
  const double over = x - thresholdDb_;

  double r;
  if (k <= 0.0) {
    r = x <= thresholdDb_ ? 0.0 : slope_ * over;
  } else if (over < -k / 2.0) {
    r = 0.0;
  } else if (over > k / 2.0) {
    r = slope_ * over;
  } else {
    const double t = over + k / 2.0;
    r = slope_ * t * t / (2.0 * k);
  }

  const double c = r > envDb_ ? attackCoef_ : releaseCoef_;
  envDb_ = FlushDenormal((envDb_ - r) * c + r);
  double reduction = envDb_;

  if (character_ == kOpto) {
    // Program-dependent release: the longer the compressor has been working,
    // the slower the slow envelope lets go.
    const double u = std::min(envDb_ / 18.0, 1.0);
    const double cp = program_ < u ? oneSecondCoef_ : threeSecondCoef_;
    program_ = FlushDenormal((program_ - u) * cp + u);
    const double cs =
        r > slowDb_ ? attackCoef_ : (release15Coef_ - release5Coef_) * program_ + release5Coef_;
    slowDb_ = FlushDenormal((slowDb_ - r) * cs + r);
    reduction = std::max(envDb_, slowDb_);
  }

  const double gain = std::pow(10.0, (MakeupDb() - reduction) / 20.0);
  double wL = gain * inL;
  double wR = gain * inR;

  if (character_ == kFet) {
    const double t0 = std::tanh(0.096);
    wL = (std::tanh(1.2 * (wL + 0.08)) - t0) / 1.2;
    wR = (std::tanh(1.2 * (wR + 0.08)) - t0) / 1.2;
  } else if (character_ == kVariMu) {
    wL = wL - 0.072 * wL * std::fabs(wL);
    wR = wR - 0.072 * wR * std::fabs(wR);
  }

  if (mix_ != 0.0) {
    left = (1.0 - mix_) * inL + mix_ * wL;
    right = (1.0 - mix_) * inR + mix_ * wR;
  }
}

void Compressor::ProcessBlock(double* left, double* right, int count) { ProcessEach(*this, left, right, count); }

bool Compressor::AtRest() const {
  Compressor next = *this;
  double left = 0.0;
  double right = 0.0;
  next.Process(left, right);
  return left == 0.0 && right == 0.0 && next.envDb_ == envDb_ && next.slowDb_ == slowDb_ &&
         next.program_ == program_;
}

}  // namespace qrvn::dsp
