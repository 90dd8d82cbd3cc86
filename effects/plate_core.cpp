#include "effects/plate_core.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "effects/lfo_phase.h"

#include "effects/effect_base.h"

namespace qrvn::dsp {
namespace {

// Lengths in samples at the reference rate.
constexpr double kDiffuserLengths[PlateCore::kDiffusers] = {142, 107, 379, 277};
constexpr double kModAllpassL = 672, kModAllpassR = 908;
constexpr double kDelay1L = 4453, kDelay1R = 4217;
constexpr double kAllpassL = 1800, kAllpassR = 2656;
constexpr double kDelay2L = 3720, kDelay2R = 3163;
// Output taps: left side reads rd1, rd1, rap, rd2, ld1, lap, ld2; the right
// side ld1, ld1, lap, ld2, rd1, rap, rd2.
constexpr double kTapsL[7] = {266, 2974, 1913, 1996, 1990, 187, 1066};
constexpr double kTapsR[7] = {353, 3627, 1228, 2673, 2111, 335, 121};
constexpr int kDiffuserLimit = 4092;
constexpr int kTankLimit = 65532;
constexpr double kExcursionAtReference = 8.0;
constexpr double kLfoHz = 0.7;
constexpr double kDecayConstant = 1.0881186788078356;
constexpr double kOutputLevel = 0.6;

}  // namespace

double PlateCore::ModulatedAllpass::Process(double x, double mod) {
  const double delay = std::max(1.0, base + excursion * mod);
  const double d = line.Interp(delay);
  const double v = FlushDenormal(x - g * d);
  line.Push(v);
  return g * v + d;
}

void PlateCore::Branch::Clear() {
  mod.line.Clear();
  delay1.Clear();
  damped = 0.0;
  allpass.line.Clear();
  delay2.Clear();
  end = 0.0;
}

double PlateCore::Branch::Process(double x, double lfo, double decayGain, double dampCoef) {
  const double a = mod.Process(x, lfo);
  const double r1 = delay1.At(length1);
  delay1.Push(a);
  damped = FlushDenormal(damped + (r1 - damped) * dampCoef);
  const double ap = allpass.Process(decayGain * damped);
  const double r2 = delay2.At(length2);
  delay2.Push(ap);
  return r2;
}

PlateCore::PlateCore() {
  for (auto& d : diffusers_) d.g = 0.7;
  left_.allpass.g = 0.7;
  right_.allpass.g = 0.7;
}

void PlateCore::Prepare(double sampleRate) {
  rate_ = SanitizeSampleRate(sampleRate);
  const double k = rate_ / kReferenceRate;
  auto scaled = [k](double n, int limit) { return rvb::LengthSamples(k * n, limit); };
  for (int i = 0; i < kDiffusers; ++i) diffusers_[i].delay = scaled(kDiffuserLengths[i], kDiffuserLimit);
  left_.mod.base = scaled(kModAllpassL, kTankLimit);
  right_.mod.base = scaled(kModAllpassR, kTankLimit);
  left_.length1 = scaled(kDelay1L, kTankLimit);
  right_.length1 = scaled(kDelay1R, kTankLimit);
  left_.allpass.delay = scaled(kAllpassL, kTankLimit);
  right_.allpass.delay = scaled(kAllpassR, kTankLimit);
  left_.length2 = scaled(kDelay2L, kTankLimit);
  right_.length2 = scaled(kDelay2R, kTankLimit);
  for (int i = 0; i < kTaps; ++i) {
    tapsL_[i] = scaled(kTapsL[i], kTankLimit);
    tapsR_[i] = scaled(kTapsR[i], kTankLimit);
  }
  left_.mod.excursion = kExcursionAtReference * k;
  right_.mod.excursion = kExcursionAtReference * k;
  ActivateLines();
  lfoIncrement_ = rvb::kTwoPi * kLfoHz / rate_;
  lfoRotCos_ = std::cos(lfoIncrement_);
  lfoRotSin_ = std::sin(lfoIncrement_);
  left_.mod.g = -0.7;
  right_.mod.g = -0.7;
  left_.allpass.g = 0.5;
  right_.allpass.g = 0.5;
  UpdateDiffusers();
  UpdateDecayGain();
  sides_.Prepare(rate_);
  Reset();
}

// Every line circles over what this rate reads of it, the furthest read
// (its own delay or an output tap, the modulated one at its widest swing)
// and one more: 0.4 MB at 48 kHz instead of the 4 MB of the capacities.
void PlateCore::ActivateLines() {
  for (auto& d : diffusers_) d.line.Activate(d.delay + 1);
  for (Branch* b : {&left_, &right_}) {
    b->mod.line.Activate(b->mod.base + static_cast<int>(std::ceil(b->mod.excursion)) + 2);
  }
  // Each line's own delay and the output taps ProcessTank reads from it.
  auto furthest = [](int own, std::initializer_list<int> taps) { return std::max(own, std::max(taps)) + 1; };
  left_.delay1.Activate(furthest(left_.length1, {tapsL_[4], tapsR_[0], tapsR_[1]}));
  right_.delay1.Activate(furthest(right_.length1, {tapsL_[0], tapsL_[1], tapsR_[4]}));
  left_.allpass.line.Activate(furthest(left_.allpass.delay, {tapsL_[5], tapsR_[2]}));
  right_.allpass.line.Activate(furthest(right_.allpass.delay, {tapsL_[2], tapsR_[5]}));
  left_.delay2.Activate(furthest(left_.length2, {tapsL_[6], tapsR_[3]}));
  right_.delay2.Activate(furthest(right_.length2, {tapsL_[3], tapsR_[6]}));
}

void PlateCore::Reset() {
  for (auto& d : diffusers_) d.line.Clear();
  left_.Clear();
  right_.Clear();
  sides_.Reset();
  lfoPhase_ = 0.0;
  ResyncLfo();
}

void PlateCore::ResyncLfo() {
  lfoSin_ = std::sin(lfoPhase_);
  lfoCos_ = std::cos(lfoPhase_);
  lfoResyncCountdown_ = kLfoResyncInterval;
  lfoStale_ = false;
}

void PlateCore::SetDecay(double seconds) {
  decay_ = std::max(seconds, 1e-6);
  UpdateDecayGain();
}

void PlateCore::UpdateDecayGain() {
  decayGain_ = std::clamp(std::pow(10.0, -kDecayConstant / decay_), 0.05, 0.95);
}

void PlateCore::SetDamping(double amount) {
  const double v = ClampParam(amount);
  dampCoef_ = rvb::OnePoleCoef(200.0 * std::pow(80.0, 1.0 - v), rate_);
}

void PlateCore::SetDiffusion(double amount) {
  diffusion_ = ClampParam(amount);
  UpdateDiffusers();
}

void PlateCore::UpdateDiffusers() {
  diffusers_[0].g = 0.75 * diffusion_;
  diffusers_[1].g = 0.75 * diffusion_;
  diffusers_[2].g = 0.625 * diffusion_;
  diffusers_[3].g = 0.625 * diffusion_;
}

void PlateCore::Process(double in, double& left, double& right) { ProcessBlock(&in, &left, &right, 1); }

void PlateCore::ProcessTank(double in, double& left, double& right) {
  double m = in;
  for (auto& d : diffusers_) m = d.Process(m);

  // sin(phase) from the rotating vector instead of two std::sin calls per
  // sample; the right branch runs in antiphase, sin(phase + pi) = -sin(phase).
  // The vector turns by the increment each sample and is re-derived from the
  // phase every kLfoResyncInterval samples, so it stays within about 1e-14
  // of sin(phase).
  if (lfoStale_) [[unlikely]]
    ResyncLfo();
  const double sL = lfoSin_;
  const double sR = -lfoSin_;
  lfoPhase_ += lfoIncrement_;
  if (lfoPhase_ >= rvb::kTwoPi) lfoPhase_ -= rvb::kTwoPi;
  if (--lfoResyncCountdown_ <= 0) {
    ResyncLfo();
  } else {
    const double s = lfoSin_ * lfoRotCos_ + lfoCos_ * lfoRotSin_;
    lfoCos_ = lfoCos_ * lfoRotCos_ - lfoSin_ * lfoRotSin_;
    lfoSin_ = s;
  }

  // Each branch is fed by the other branch's end of the previous sample.
  const double endL = left_.Process(m + decayGain_ * right_.end, sL, decayGain_, dampCoef_);
  const double endR = right_.Process(m + decayGain_ * left_.end, sR, decayGain_, dampCoef_);
  left_.end = endL;
  right_.end = endR;

  const auto& ld1 = left_.delay1;
  const auto& lap = left_.allpass.line;
  const auto& ld2 = left_.delay2;
  const auto& rd1 = right_.delay1;
  const auto& rap = right_.allpass.line;
  const auto& rd2 = right_.delay2;
  left = kOutputLevel * (rd1.At(tapsL_[0]) + rd1.At(tapsL_[1]) - rap.At(tapsL_[2]) + rd2.At(tapsL_[3]) -
                         ld1.At(tapsL_[4]) - lap.At(tapsL_[5]) - ld2.At(tapsL_[6]));
  right = kOutputLevel * (ld1.At(tapsR_[0]) + ld1.At(tapsR_[1]) - lap.At(tapsR_[2]) + ld2.At(tapsR_[3]) -
                          rd1.At(tapsR_[4]) - rap.At(tapsR_[5]) - rd2.At(tapsR_[6]));
}

double PlateCore::AllpassCoef(Element e) const {
  switch (e) {
    case Element::ModAllpassL: return left_.mod.g;
    case Element::ModAllpassR: return right_.mod.g;
    case Element::AllpassL: return left_.allpass.g;
    case Element::AllpassR: return right_.allpass.g;
    default: return 0.0;
  }
}

int PlateCore::Length(Element e) const {
  switch (e) {
    case Element::ModAllpassL: return left_.mod.base;
    case Element::ModAllpassR: return right_.mod.base;
    case Element::Delay1L: return left_.length1;
    case Element::Delay1R: return right_.length1;
    case Element::AllpassL: return left_.allpass.delay;
    case Element::AllpassR: return right_.allpass.delay;
    case Element::Delay2L: return left_.length2;
    case Element::Delay2R: return right_.length2;
  }
  return 0;
}

void PlateCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  rvb::ProcessThroughSides(
      sides_, [this](double x, double& l, double& r) { ProcessTank(x, l, r); }, in, left, right, count);
}

bool PlateCore::AtRest() const {
  for (const auto& d : diffusers_) {
    if (!d.line.AllZero()) return false;
  }
  for (const Branch* b : {&left_, &right_}) {
    if (!b->mod.line.AllZero() || !b->delay1.AllZero() || b->damped != 0.0 || !b->allpass.line.AllZero() ||
        !b->delay2.AllZero() || b->end != 0.0)
      return false;
  }
  return sides_.AtRest();
}

// The lines keep their zeros; the LFO phase moves on in one step, its
// rotating vector re-derived from it when the tank next runs.
void PlateCore::AdvanceSilence(int count) {
  if (count <= 0) return;
  sides_.AdvanceSilence(count);
  for (auto& d : diffusers_) d.line.SkipZeros(count);
  for (Branch* b : {&left_, &right_}) {
    b->mod.line.SkipZeros(count);
    b->delay1.SkipZeros(count);
    b->allpass.line.SkipZeros(count);
    b->delay2.SkipZeros(count);
  }
  AdvancePhaseBy(lfoPhase_, lfoIncrement_, count);
  lfoStale_ = true;
}

}  // namespace qrvn::dsp

