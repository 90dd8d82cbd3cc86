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
// Output tap distances as fractions of each line's delay.
constexpr double kTapScale[HallCore::kTapScales] = {0.6, 0.85, 1.0};

}  // namespace

HallCore::HallCore() {
  for (auto& d : diffusers_) d.g = 0.5;
}

void HallCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].delay = rvb::LengthMs(rate_, kDiffuserMs[i], kDiffuserLimit);
  for (int k = 0; k < kLines; ++k) net_.SetDelay(k, rvb::LengthMs(rate_, kLineMs[k], kLineLimit));
  for (int z = 0; z < kTapScales - 1; ++z) {
    for (int k = 0; k < kLines; ++k) {
      double frac;
      rvb::SplitDelay(net_.Delay(k) * kTapScale[z], tapWhole_[z][k], frac);
      tapNear_[z][k / 2][k % 2] = 1.0 - frac;
      tapFar_[z][k / 2][k % 2] = frac;
    }
  }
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

  // Left sums the even lines, right the odd ones: lanes 0 and 1 of each
  // pair, accumulated in the order scale by scale, pair by pair.
  Stereo2 sum = {0.0, 0.0};
  for (int z = 0; z < kTapScales - 1; ++z) {
#pragma GCC unroll 4
    for (int q = 0; q < kLines / 2; ++q) {
      const int k = 2 * q;
      const Stereo2 near = {net_.At(k, tapWhole_[z][k]), net_.At(k + 1, tapWhole_[z][k + 1])};
      const Stereo2 far = {net_.At(k, tapWhole_[z][k] - 1), net_.At(k + 1, tapWhole_[z][k + 1] - 1)};
      sum += tapNear_[z][q] * near + tapFar_[z][q] * far;
    }
  }
  // The taps at the full line delay (scale 1) fall on whole samples.
  static_assert(kTapScale[kTapScales - 1] == 1.0, "the last tap scale reads whole samples");
#pragma GCC unroll 4
  for (int k = 0; k < kLines; k += 2) sum += Stereo2{net_.At(k, net_.Delay(k)), net_.At(k + 1, net_.Delay(k + 1))};
  double l = sum[0];
  double r = sum[1];
  const double invNorm = 1.0 / std::sqrt(12.0);
  l *= invNorm;
  r *= invNorm;

  lowCutL_ = FlushDenormal(lowCutL_ + (l - lowCutL_) * lowCutCoef_);
  lowCutR_ = FlushDenormal(lowCutR_ + (r - lowCutR_) * lowCutCoef_);
  left = l - kLowCutAmount * lowCutL_;
  right = r - kLowCutAmount * lowCutR_;
}

bool HallCore::AtRest() const {
  for (const auto& d : diffusers_) {
    if (!d.line.AllZero()) return false;
  }
  return net_.AtRest() && lowCutL_ == 0.0 && lowCutR_ == 0.0;
}

void HallCore::AdvanceSilence(int count) {
  for (auto& d : diffusers_) d.line.SkipZeros(count);
  net_.AdvanceSilence(count);
}

}  // namespace qrvn::dsp
