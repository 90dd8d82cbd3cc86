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
  for (auto& d : mDiffusers) d.g = 0.7;
  mLeft.allpass.g = 0.7;
  mRight.allpass.g = 0.7;
}

void PlateCore::Prepare(double sampleRate) {
  mRate = SanitizeSampleRate(sampleRate);
  const double k = mRate / kReferenceRate;
  auto scaled = [k](double n, int limit) { return rvb::LengthSamples(k * n, limit); };
  for (int i = 0; i < kDiffusers; ++i) mDiffusers[i].delay = scaled(kDiffuserLengths[i], kDiffuserLimit);
  mLeft.mod.base = scaled(kModAllpassL, kTankLimit);
  mRight.mod.base = scaled(kModAllpassR, kTankLimit);
  mLeft.length1 = scaled(kDelay1L, kTankLimit);
  mRight.length1 = scaled(kDelay1R, kTankLimit);
  mLeft.allpass.delay = scaled(kAllpassL, kTankLimit);
  mRight.allpass.delay = scaled(kAllpassR, kTankLimit);
  mLeft.length2 = scaled(kDelay2L, kTankLimit);
  mRight.length2 = scaled(kDelay2R, kTankLimit);
  for (int i = 0; i < kTaps; ++i) {
    mTapsL[i] = scaled(kTapsL[i], kTankLimit);
    mTapsR[i] = scaled(kTapsR[i], kTankLimit);
  }
  mLeft.mod.excursion = kExcursionAtReference * k;
  mRight.mod.excursion = kExcursionAtReference * k;
  ActivateLines();
  mLfoIncrement = rvb::kTwoPi * kLfoHz / mRate;
  mLfoRotCos = std::cos(mLfoIncrement);
  mLfoRotSin = std::sin(mLfoIncrement);
  mLeft.mod.g = -0.7;
  mRight.mod.g = -0.7;
  mLeft.allpass.g = 0.5;
  mRight.allpass.g = 0.5;
  UpdateDiffusers();
  UpdateDecayGain();
  mSides.Prepare(mRate);
  Reset();
}

// Every line circles over what this rate reads of it, the furthest read
// (its own delay or an output tap, the modulated one at its widest swing)
// and one more: 0.4 MB at 48 kHz instead of the 4 MB of the capacities.
void PlateCore::ActivateLines() {
  for (auto& d : mDiffusers) d.line.Activate(d.delay + 1);
  for (Branch* b : {&mLeft, &mRight}) {
    b->mod.line.Activate(b->mod.base + static_cast<int>(std::ceil(b->mod.excursion)) + 2);
  }
  // Each line's own delay and the output taps ProcessTank reads from it.
  auto furthest = [](int own, std::initializer_list<int> taps) { return std::max(own, std::max(taps)) + 1; };
  mLeft.delay1.Activate(furthest(mLeft.length1, {mTapsL[4], mTapsR[0], mTapsR[1]}));
  mRight.delay1.Activate(furthest(mRight.length1, {mTapsL[0], mTapsL[1], mTapsR[4]}));
  mLeft.allpass.line.Activate(furthest(mLeft.allpass.delay, {mTapsL[5], mTapsR[2]}));
  mRight.allpass.line.Activate(furthest(mRight.allpass.delay, {mTapsL[2], mTapsR[5]}));
  mLeft.delay2.Activate(furthest(mLeft.length2, {mTapsL[6], mTapsR[3]}));
  mRight.delay2.Activate(furthest(mRight.length2, {mTapsL[3], mTapsR[6]}));
}

void PlateCore::Reset() {
  for (auto& d : mDiffusers) d.line.Clear();
  mLeft.Clear();
  mRight.Clear();
  mSides.Reset();
  mLfoPhase = 0.0;
  ResyncLfo();
}

void PlateCore::ResyncLfo() {
  mLfoSin = std::sin(mLfoPhase);
  mLfoCos = std::cos(mLfoPhase);
  mLfoResyncCountdown = kLfoResyncInterval;
  mLfoStale = false;
}

void PlateCore::SetDecay(double seconds) {
  mDecay = std::max(seconds, 1e-6);
  UpdateDecayGain();
}

void PlateCore::UpdateDecayGain() {
  mDecayGain = std::clamp(std::pow(10.0, -kDecayConstant / mDecay), 0.05, 0.95);
}

void PlateCore::SetDamping(double amount) {
  const double v = ClampParam(amount);
  mDampCoef = rvb::OnePoleCoef(200.0 * std::pow(80.0, 1.0 - v), mRate);
}

void PlateCore::SetDiffusion(double amount) {
  mDiffusion = ClampParam(amount);
  UpdateDiffusers();
}

void PlateCore::UpdateDiffusers() {
  mDiffusers[0].g = 0.75 * mDiffusion;
  mDiffusers[1].g = 0.75 * mDiffusion;
  mDiffusers[2].g = 0.625 * mDiffusion;
  mDiffusers[3].g = 0.625 * mDiffusion;
}

void PlateCore::Process(double in, double& left, double& right) { ProcessBlock(&in, &left, &right, 1); }

void PlateCore::ProcessTank(double in, double& left, double& right) {
  double m = in;
  for (auto& d : mDiffusers) m = d.Process(m);

  // sin(phase) from the rotating vector instead of two std::sin calls per
  // sample; the right branch runs in antiphase, sin(phase + pi) = -sin(phase).
  // The vector turns by the increment each sample and is re-derived from the
  // phase every kLfoResyncInterval samples, so it stays within about 1e-14
  // of sin(phase).
  if (mLfoStale) [[unlikely]]
    ResyncLfo();
  const double sL = mLfoSin;
  const double sR = -mLfoSin;
  mLfoPhase += mLfoIncrement;
  if (mLfoPhase >= rvb::kTwoPi) mLfoPhase -= rvb::kTwoPi;
  if (--mLfoResyncCountdown <= 0) {
    ResyncLfo();
  } else {
    const double s = mLfoSin * mLfoRotCos + mLfoCos * mLfoRotSin;
    mLfoCos = mLfoCos * mLfoRotCos - mLfoSin * mLfoRotSin;
    mLfoSin = s;
  }

  // Each branch is fed by the other branch's end of the previous sample.
  const double endL = mLeft.Process(m + mDecayGain * mRight.end, sL, mDecayGain, mDampCoef);
  const double endR = mRight.Process(m + mDecayGain * mLeft.end, sR, mDecayGain, mDampCoef);
  mLeft.end = endL;
  mRight.end = endR;

  const auto& ld1 = mLeft.delay1;
  const auto& lap = mLeft.allpass.line;
  const auto& ld2 = mLeft.delay2;
  const auto& rd1 = mRight.delay1;
  const auto& rap = mRight.allpass.line;
  const auto& rd2 = mRight.delay2;
  left = kOutputLevel * (rd1.At(mTapsL[0]) + rd1.At(mTapsL[1]) - rap.At(mTapsL[2]) + rd2.At(mTapsL[3]) -
                         ld1.At(mTapsL[4]) - lap.At(mTapsL[5]) - ld2.At(mTapsL[6]));
  right = kOutputLevel * (ld1.At(mTapsR[0]) + ld1.At(mTapsR[1]) - lap.At(mTapsR[2]) + ld2.At(mTapsR[3]) -
                          rd1.At(mTapsR[4]) - rap.At(mTapsR[5]) - rd2.At(mTapsR[6]));
}

double PlateCore::AllpassCoef(Element e) const {
  switch (e) {
    case Element::ModAllpassL: return mLeft.mod.g;
    case Element::ModAllpassR: return mRight.mod.g;
    case Element::AllpassL: return mLeft.allpass.g;
    case Element::AllpassR: return mRight.allpass.g;
    default: return 0.0;
  }
}

int PlateCore::Length(Element e) const {
  switch (e) {
    case Element::ModAllpassL: return mLeft.mod.base;
    case Element::ModAllpassR: return mRight.mod.base;
    case Element::Delay1L: return mLeft.length1;
    case Element::Delay1R: return mRight.length1;
    case Element::AllpassL: return mLeft.allpass.delay;
    case Element::AllpassR: return mRight.allpass.delay;
    case Element::Delay2L: return mLeft.length2;
    case Element::Delay2R: return mRight.length2;
  }
  return 0;
}

void PlateCore::ProcessBlock(const double* in, double* left, double* right, int count) {
  rvb::ProcessThroughSides(
      mSides, [this](double x, double& l, double& r) { ProcessTank(x, l, r); }, in, left, right, count);
}

bool PlateCore::AtRest() const {
  for (const auto& d : mDiffusers) {
    if (!d.line.AllZero()) return false;
  }
  for (const Branch* b : {&mLeft, &mRight}) {
    if (!b->mod.line.AllZero() || !b->delay1.AllZero() || b->damped != 0.0 || !b->allpass.line.AllZero() ||
        !b->delay2.AllZero() || b->end != 0.0)
      return false;
  }
  return mSides.AtRest();
}

// The lines keep their zeros; the LFO phase moves on in one step, its
// rotating vector re-derived from it when the tank next runs.
void PlateCore::AdvanceSilence(int count) {
  if (count <= 0) return;
  mSides.AdvanceSilence(count);
  for (auto& d : mDiffusers) d.line.SkipZeros(count);
  for (Branch* b : {&mLeft, &mRight}) {
    b->mod.line.SkipZeros(count);
    b->delay1.SkipZeros(count);
    b->allpass.line.SkipZeros(count);
    b->delay2.SkipZeros(count);
  }
  AdvancePhaseBy(mLfoPhase, mLfoIncrement, count);
  mLfoStale = true;
}

}  // namespace qrvn::dsp

