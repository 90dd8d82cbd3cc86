/*
 * Runs a mono sample through three all-passes in series, then feeds the result both to a tapped
 * early line and to the feedback network. ProcessTank mixes the low-passed taps and the damped
 * network lines into two sides, which ProcessBlock passes through mSides. Prepare sets the rate
 * behind the delays and filter coefficients, so SetDamping belongs after it; decay and diffusion
 * do not depend on the rate.
 */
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
// Leaves room for the 8 samples Prepare adds: 8184 + 8 = 8192, the network's line capacity.
constexpr int kLineLimit = 8184;
// Three times the mean line length in seconds.
constexpr double kDecayConstant = 0.088875;
constexpr double kEarlyCutoffHz = 9000.0;
constexpr double kEarlyLevel = 0.65;

}  // namespace

void RoomCore::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  for (int i = 0; i < kDiffusers; ++i) mDiffusers[i].delay = rvb::LengthMs(mRate, kDiffuserMs[i], kShortLimit);
  for (int i = 0; i < kTaps; ++i) {
    mTapsL[i] = rvb::LengthMs(mRate, kTapLeftMs[i], kShortLimit);
    mTapsR[i] = rvb::LengthMs(mRate, kTapRightMs[i], kShortLimit);
  }
  // The diffusers and the early line circle over what this rate reads of
  // them, not their whole capacity.
  for (auto& d : mDiffusers) d.line.Activate(d.delay + 1);
  // At(d) needs d + 1 samples of line: at 48000 Hz the longest tap is 1608, so 1609 rounds up to
  // 2048.
  mEarly.Activate(std::max(*std::max_element(mTapsL, mTapsL + kTaps), *std::max_element(mTapsR, mTapsR + kTaps)) + 1);
  for (int k = 0; k < kLines; ++k) mNet.SetDelay(k, rvb::LengthMs(mRate, kLineMs[k], kLineLimit));
  int longest = 0;
  for (int k = 0; k < kLines; ++k) longest = std::max(longest, mNet.Delay(k));
  // Lines as long as this rate needs: the modulated reads reach a few
  // samples past the longest delay.
  mNet.Resize(longest + 8);
  UpdateDiffusers();
  UpdateLoopGain();
  mNet.SetLfo(kLfoHz, mRate);
  mEarlyCoef = rvb::OnePoleCoef(kEarlyCutoffHz, mRate);
  mSides.Prepare(mRate);
  Reset();
}

// The LFO phases run on; Prepare restarts them through SetLfo.
void RoomCore::Reset() {
  for (auto& d : mDiffusers) d.line.Clear();
  mEarly.Clear();
  mEarlyL = 0.0;
  mEarlyR = 0.0;
  mNet.Clear();
  mSides.Reset();
}

void RoomCore::SetDecay(double seconds) {
  // The floor keeps the division in UpdateLoopGain away from zero.
  mDecay = std::max(seconds / 2.0, 1e-6);
  UpdateLoopGain();
}

// Gives 60 dB of loss over mDecay for a line of mean length: SetDecay(2.0) stores 1.0, and
// 10^-0.088875 is about 0.815. The upper clamp keeps the loop decaying however long the time.
void RoomCore::UpdateLoopGain() {
  mLoopGain = std::clamp(std::pow(10.0, -kDecayConstant / mDecay), 0.05, 0.97);
}

// The cutoff falls exponentially, from 8000 Hz at amount 0 to 200 Hz at 1.
void RoomCore::SetDamping(double amount) {
  const double a = std::pow(ClampParam(amount), 0.85);
  mNet.SetDampingCutoff(200.0 * std::pow(40.0, 1.0 - a), mRate);
}

void RoomCore::SetDiffusion(double amount) {
  mDiffusion = ClampParam(amount);
  UpdateDiffusers();
}

void RoomCore::UpdateDiffusers() {
  for (int i = 0; i < kDiffusers; ++i) mDiffusers[i].g = kDiffusionScale[i] * mDiffusion;
}

void RoomCore::Process(double in, double& left, double& right) { ProcessBlock(&in, &left, &right, 1); }

void RoomCore::ProcessTank(double in, double& left, double& right) {
  double x = in;
  for (auto& d : mDiffusers) x = d.Process(x);

  // Pushed before the taps are read, so At(1) is this sample and a tap of 240 reads 239 steps
  // back.
  mEarly.Push(x);
  double eL = 0.0;
  double eR = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    eL += mEarly.At(mTapsL[i]);
    eR += mEarly.At(mTapsR[i]);
  }
  // The 6 is kTaps and must change with it.
  const double invNorm = 1.0 / std::sqrt(6.0);
  mEarlyL = FlushDenormal(mEarlyL + (eL * invNorm - mEarlyL) * mEarlyCoef);
  mEarlyR = FlushDenormal(mEarlyR + (eR * invNorm - mEarlyR) * mEarlyCoef);

  mNet.Step(x, mLoopGain, kExcursion);

  // Even lines feed the left, odd lines the right, as Step has just left them.
  left = (mNet.Damped(0) + mNet.Damped(2) + mNet.Damped(4) + mNet.Damped(6)) * 0.5 * 0.35 + mEarlyL * kEarlyLevel;
  right = (mNet.Damped(1) + mNet.Damped(3) + mNet.Damped(5) + mNet.Damped(7)) * 0.5 * 0.35 + mEarlyR * kEarlyLevel;
}

void RoomCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  rvb::ProcessThroughSides(
      mSides, [this](double x, double& l, double& r) { ProcessTank(x, l, r); }, in, left, right, count);
}

}  // namespace qrvn::dsp
