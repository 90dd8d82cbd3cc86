#include "effects/reverb.h"

#include <algorithm>
#include <numbers>

namespace qrvn::dsp {
namespace {

constexpr double kInputCutoffHz = 9000.0;
constexpr double kCrossfadeSeconds = 0.05;

}  // namespace

Reverb::Reverb() : ring_(kPreDelaySize) {}

void Reverb::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  inCoef_ = rvb::OnePoleCoef(kInputCutoffHz, rate_);
  step_ = 1.0 / std::max(1.0, std::floor(kCrossfadeSeconds * rate_ + 0.5));
  for (ReverbCore* core : cores_) core->Prepare(rate_);
  // Pre-delay, tone and damping are set in samples and per-sample
  // coefficients: keep their times and cutoffs across a rate change.
  ApplyPreDelay();
  ApplyTone();
  if (dampingKnob_) {
    for (ReverbCore* core : cores_) core->SetDamping(*dampingKnob_);
  }
  Reset();
}

void Reverb::ApplyPreDelay() { preDelay_ = std::min(200.0 * preDelayKnob_ * rate_ / 1000.0, kMaxPreDelay); }

void Reverb::ApplyTone() {
  if (toneKnob_) toneCoef_ = rvb::OnePoleCoef(ParamExp(*toneKnob_, 1000.0, 16000.0), rate_);
}

void Reverb::Reset() {
  ring_.Clear();
  ringW_ = 0;
  ringZeroRun_ = kPreDelaySize;
  inState_ = 0.0;
  toneL_ = 0.0;
  toneR_ = 0.0;
  for (ReverbCore* core : cores_) core->Reset();
  // A running crossfade ends at once.
  for (int c = 0; c < kNumCores; ++c) weight_[c] = target_[c];
}

void Reverb::SelectAlgorithm(int algorithm) {
  if (algorithm == algorithm_) return;
  // A silent core starts clean; one still fading out keeps its tail.
  if (weight_[algorithm] == 0.0) cores_[algorithm]->Reset();
  algorithm_ = algorithm;
  for (int c = 0; c < kNumCores; ++c) target_[c] = c == algorithm ? 1.0 : 0.0;
}

void Reverb::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      SelectAlgorithm(ParamChoice(v, kNumCores));
      break;
    case 1:
      preDelayKnob_ = v;
      ApplyPreDelay();
      break;
    case 2: {
      const double seconds = ParamExp(v, 0.3, 10.0);
      for (ReverbCore* core : cores_) core->SetDecay(seconds);
      break;
    }
    case 3:
      dampingKnob_ = v;
      for (ReverbCore* core : cores_) core->SetDamping(v);
      break;
    case 4:
      for (ReverbCore* core : cores_) core->SetDiffusion(v);
      break;
    case 5:
      toneKnob_ = v;
      ApplyTone();
      break;
    case 6:
      width_ = 2.0 * v;
      break;
    case 7:
      // cos(v pi / 2) written as sin((1 - v) pi / 2) so both ends are exact:
      // mix 0 is fully dry and mix 1 carries no dry signal at all.
      dry_ = std::sin((1.0 - v) * std::numbers::pi / 2.0);
      wet_ = std::sin(v * std::numbers::pi / 2.0);
      break;
    default:
      break;
  }
}

void Reverb::Process(double& left, double& right) {
  const double dryL = left;
  const double dryR = right;

  const double into = (dryL + dryR) / 2.0;
  ring_[ringW_] = into;
  ringZeroRun_ = into == 0.0 ? std::min(ringZeroRun_ + 1, kPreDelaySize) : 0;
  double p = ringW_ - preDelay_;
  while (p < 0.0) p += kPreDelaySize;
  const int i = static_cast<int>(p);
  const double f = p - i;
  constexpr int kMask = kPreDelaySize - 1;
  const double x = (1.0 - f) * ring_[i & kMask] + f * ring_[(i + 1) & kMask];
  ringW_ = (ringW_ + 1) & kMask;

  inState_ = FlushDenormal(inState_ + (x - inState_) * inCoef_);

  double sumL = 0.0;
  double sumR = 0.0;
  for (int c = 0; c < kNumCores; ++c) {
    if (!(weight_[c] > 0.0 || target_[c] > 0.0)) continue;
    double cL = 0.0;
    double cR = 0.0;
    cores_[c]->Process(inState_, cL, cR);
    // Move toward the target; a move that would pass it (within rounding of
    // the accumulated steps) lands on it, so a fade lasts exactly its length.
    if (weight_[c] != target_[c]) {  // outside a crossfade there is nothing to move
      const double d = target_[c] - weight_[c];
      if (std::fabs(d) <= step_ * (1.0 + 1e-9)) {
        weight_[c] = target_[c];
      } else {
        weight_[c] += d > 0.0 ? step_ : -step_;
      }
    }
    sumL += weight_[c] * cL;
    sumR += weight_[c] * cR;
  }

  toneL_ = FlushDenormal(toneL_ + (sumL - toneL_) * toneCoef_);
  toneR_ = FlushDenormal(toneR_ + (sumR - toneR_) * toneCoef_);

  const double mid = (toneL_ + toneR_) / 2.0;
  const double side = (toneL_ - toneR_) / 2.0 * width_;
  left = (mid + side) * wet_ + dryL * dry_;
  right = (mid - side) * wet_ + dryR * dry_;
}

bool Reverb::AtRest() const {
  if (ringZeroRun_ < kPreDelaySize || inState_ != 0.0 || toneL_ != 0.0 || toneR_ != 0.0) return false;
  for (int c = 0; c < kNumCores; ++c) {
    if (weight_[c] != target_[c]) return false;
    if (weight_[c] > 0.0 && !cores_[c]->AtRest()) return false;
  }
  return true;
}

void Reverb::AdvanceSilence(int count) {
  ringW_ = (ringW_ + count) & (kPreDelaySize - 1);
  for (int c = 0; c < kNumCores; ++c) {
    if (weight_[c] > 0.0 || target_[c] > 0.0) cores_[c]->AdvanceSilence(count);
  }
}

}  // namespace qrvn::dsp
