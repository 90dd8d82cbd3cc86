#include "effects/hall_core.h"

#include "effects/effect_base.h"

namespace qrvn::dsp {
namespace {

constexpr double kDiffuserMs[HallCore::kDiffusers] = {4.7, 9.8, 17.5, 31.4};
constexpr double kLineMs[HallCore::kLines] = {65, 78, 92, 107, 121, 134, 149, 165};
constexpr double kLfoHz[HallCore::kLines] = {0.41, 0.59, 0.71, 0.89, 1.03, 1.19, 1.31, 1.49};
constexpr double kDiffusionScale[HallCore::kDiffusers] = {0.65, 0.6, 0.55, 0.5};
constexpr int kDiffuserLimit = 8188;
constexpr int kLineLimit = 32760;
// Three times the mean line length in seconds: the loop gain that decays
// 60 dB over the decay time.
constexpr double kDecayConstant = 0.341625;
constexpr double kLowCutHz = 180.0;
constexpr double kLowCutAmount = 0.108749;

}  // namespace

HallCore::HallCore() {
  for (auto& d : diffusers_) d.g = 0.5;
}

void HallCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].delay = rvb::LengthMs(rate_, kDiffuserMs[i], kDiffuserLimit);
  for (int k = 0; k < kLines; ++k) net_.SetDelay(k, rvb::LengthMs(rate_, kLineMs[k], kLineLimit));
  UpdateDiffusers();
  UpdateLoopGain();
  net_.SetLfo(kLfoHz, rate_);
  lowCutCoef_ = rvb::OnePoleCoef(kLowCutHz, rate_);
  Reset();
}

void HallCore::Reset() {
  for (auto& d : diffusers_) d.line.Clear();
  net_.Clear();
  lowCutL_ = 0.0;
  lowCutR_ = 0.0;
}

void HallCore::SetDecay(double seconds) {
  decay_ = std::max(seconds, 1e-6);
  UpdateLoopGain();
}

void HallCore::UpdateLoopGain() {
  loopGain_ = std::clamp(std::pow(10.0, -kDecayConstant / decay_), 0.3, 0.99);
}

void HallCore::SetDamping(double amount) {
  const double v = ClampParam(amount);
  net_.SetDampingCutoff(200.0 * std::pow(80.0, 1.0 - v), rate_);
}

void HallCore::SetDiffusion(double amount) {
  diffusion_ = ClampParam(amount);
  UpdateDiffusers();
}

void HallCore::UpdateDiffusers() {
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].g = kDiffusionScale[i] * diffusion_;
}

void HallCore::Process(double in, double& left, double& right) {
  double x = in;
  for (auto& d : diffusers_) x = d.Process(x);
  net_.Step(x, loopGain_, kExcursion);

  static constexpr double kTapScales[3] = {0.6, 0.85, 1.0};
  double l = 0.0;
  double r = 0.0;
  for (double z : kTapScales) {
    for (int k = 0; k < kLines; k += 2) {
      l += net_.Tap(k, net_.Delay(k) * z);
      r += net_.Tap(k + 1, net_.Delay(k + 1) * z);
    }
  }
  const double norm = std::sqrt(12.0);
  l /= norm;
  r /= norm;

  lowCutL_ = FlushDenormal(lowCutL_ + (l - lowCutL_) * lowCutCoef_);
  lowCutR_ = FlushDenormal(lowCutR_ + (r - lowCutR_) * lowCutCoef_);
  left = l - kLowCutAmount * lowCutL_;
  right = r - kLowCutAmount * lowCutR_;
}

}  // namespace qrvn::dsp
