#include "effects/room_core.h"

#include <algorithm>

#include "effects/effect_base.h"

namespace qrvn::dsp {
namespace {

constexpr double kDiffuserMs[RoomCore::kDiffusers] = {0.7, 8.85, 21.7};
constexpr double kTapLeftMs[RoomCore::kTaps] = {5.0, 9.7, 14.2, 18.6, 23.4, 30.1};
constexpr double kTapRightMs[RoomCore::kTaps] = {6.3, 11.5, 15.9, 21.0, 26.7, 33.5};
constexpr double kLineMs[RoomCore::kLines] = {19, 22, 25, 28, 31, 34, 37, 41};
constexpr double kLfoHz[RoomCore::kLines] = {0.71, 0.83, 0.97, 1.13, 1.27, 1.41, 1.55, 0.89};
constexpr double kDiffusionScale[RoomCore::kDiffusers] = {0.5, 0.5, 0.625};
constexpr int kShortLimit = 8188;  // diffusers and early taps
constexpr int kLineLimit = 8184;
// Three times the mean line length in seconds.
constexpr double kDecayConstant = 0.088875;
constexpr double kEarlyCutoffHz = 9000.0;
constexpr double kEarlyLevel = 0.65;

}  // namespace

void RoomCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].delay = rvb::LengthMs(rate_, kDiffuserMs[i], kShortLimit);
  for (int i = 0; i < kTaps; ++i) {
    tapsL_[i] = rvb::LengthMs(rate_, kTapLeftMs[i], kShortLimit);
    tapsR_[i] = rvb::LengthMs(rate_, kTapRightMs[i], kShortLimit);
  }
  // The diffusers and the early line circle over what this rate reads of
  // them, not their whole capacity.
  for (auto& d : diffusers_) d.line.Activate(d.delay + 1);
  early_.Activate(std::max(*std::max_element(tapsL_, tapsL_ + kTaps), *std::max_element(tapsR_, tapsR_ + kTaps)) + 1);
  for (int k = 0; k < kLines; ++k) net_.SetDelay(k, rvb::LengthMs(rate_, kLineMs[k], kLineLimit));
  int longest = 0;
  for (int k = 0; k < kLines; ++k) longest = std::max(longest, net_.Delay(k));
  // Lines as long as this rate needs: the modulated reads reach a few
  // samples past the longest delay.
  net_.Resize(longest + 8);
  UpdateDiffusers();
  UpdateLoopGain();
  net_.SetLfo(kLfoHz, rate_);
  earlyCoef_ = rvb::OnePoleCoef(kEarlyCutoffHz, rate_);
  sides_.Prepare(rate_);
  Reset();
}

void RoomCore::Reset() {
  for (auto& d : diffusers_) d.line.Clear();
  early_.Clear();
  earlyL_ = 0.0;
  earlyR_ = 0.0;
  net_.Clear();
  sides_.Reset();
}

void RoomCore::SetDecay(double seconds) {
  decay_ = std::max(seconds / 2.0, 1e-6);
  UpdateLoopGain();
}

void RoomCore::UpdateLoopGain() {
  loopGain_ = std::clamp(std::pow(10.0, -kDecayConstant / decay_), 0.05, 0.97);
}

void RoomCore::SetDamping(double amount) {
  const double a = std::pow(ClampParam(amount), 0.85);
  net_.SetDampingCutoff(200.0 * std::pow(40.0, 1.0 - a), rate_);
}

void RoomCore::SetDiffusion(double amount) {
  diffusion_ = ClampParam(amount);
  UpdateDiffusers();
}

void RoomCore::UpdateDiffusers() {
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].g = kDiffusionScale[i] * diffusion_;
}

void RoomCore::Process(double in, double& left, double& right) { ProcessBlock(&in, &left, &right, 1); }

void RoomCore::ProcessTank(double in, double& left, double& right) {
  double x = in;
  for (auto& d : diffusers_) x = d.Process(x);

  early_.Push(x);
  double eL = 0.0;
  double eR = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    eL += early_.At(tapsL_[i]);
    eR += early_.At(tapsR_[i]);
  }
  const double invNorm = 1.0 / std::sqrt(6.0);
  earlyL_ = FlushDenormal(earlyL_ + (eL * invNorm - earlyL_) * earlyCoef_);
  earlyR_ = FlushDenormal(earlyR_ + (eR * invNorm - earlyR_) * earlyCoef_);

  net_.Step(x, loopGain_, kExcursion);

  left = (net_.Damped(0) + net_.Damped(2) + net_.Damped(4) + net_.Damped(6)) * 0.5 * 0.35 + earlyL_ * kEarlyLevel;
  right = (net_.Damped(1) + net_.Damped(3) + net_.Damped(5) + net_.Damped(7)) * 0.5 * 0.35 + earlyR_ * kEarlyLevel;
}

void RoomCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  rvb::ProcessThroughSides(
      sides_, [this](double x, double& l, double& r) { ProcessTank(x, l, r); }, in, left, right, count);
}

}  // namespace qrvn::dsp
