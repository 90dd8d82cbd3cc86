#include "effects/eq3_band.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_kernels.h"
#include "effects/fx_knob_value.h"

namespace qrvn::dsp {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// The three gain knobs share one centred range. Below the centre the gain
// is min (1 - 2v): the same line as the knob's row, rounded differently in
// the last bit, and saved sessions sound as it rounds. Above it, the row's.
constexpr FxKnob kGainKnob = FxKnobOf(EffectType::EQ, 0);
static_assert(kGainKnob.bipolar && kGainKnob.center == 0.0);
static_assert(FxKnobOf(EffectType::EQ, 2).min == kGainKnob.min && FxKnobOf(EffectType::EQ, 2).max == kGainKnob.max &&
              FxKnobOf(EffectType::EQ, 4).min == kGainKnob.min && FxKnobOf(EffectType::EQ, 4).max == kGainKnob.max);

double EqGainDbFromNormalized(double v) {
  const double c = ClampParam(v);
  return c < 0.5 ? kGainKnob.min * (1.0 - 2.0 * c) : FxKnobValue(kGainKnob, c);
}

void StereoBiquad::ClearState() { x1 = x2 = y1 = y2 = Stereo2{0.0, 0.0}; }

void StereoBiquad::Broadcast() {
  vb0 = Splat2(b0);
  vb1 = Splat2(b1);
  vb2 = Splat2(b2);
  va1 = Splat2(a1);
  va2 = Splat2(a2);
}


void EQ3Band::Prepare(double sampleRate) {
  mSampleRate = SanitizeSampleRate(sampleRate);
  DesignLow();
  DesignMid();
  DesignHigh();
  Reset();
}

void EQ3Band::Reset() {
  for (StereoBiquad& s : mSections) s.ClearState();
}

double EQ3Band::ClampFrequency(double freqHz) const {
  return std::min(std::max(freqHz, 10.0), 0.45 * mSampleRate);
}

void EQ3Band::DesignPeak(StereoBiquad& s, double gainDb, double freqHz) const {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * kPi * ClampFrequency(freqHz) / mSampleRate;
  const double cs = std::cos(w0);
  const double sn = std::sin(w0);
  const double alpha = sn / 2.0;  // Q = 1
  const double a0 = 1.0 + alpha / A;
  s.b0 = (1.0 + alpha * A) / a0;
  s.b1 = -2.0 * cs / a0;
  s.a1 = s.b1;
  s.b2 = (1.0 - alpha * A) / a0;
  s.a2 = (1.0 - alpha / A) / a0;
  s.Broadcast();
}

void EQ3Band::DesignShelf(StereoBiquad& s, double gainDb, double freqHz, bool high) const {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * kPi * ClampFrequency(freqHz) / mSampleRate;
  const double cs = std::cos(w0);
  const double sn = std::sin(w0);
  const double beta = 2.0 * std::sqrt(A) * sn / std::sqrt(2.0);  // slope 1
  double a0, b0, b1, b2, a1, a2;
  if (!high) {
    a0 = (A + 1.0) + (A - 1.0) * cs + beta;
    b0 = A * ((A + 1.0) - (A - 1.0) * cs + beta);
    b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
    b2 = A * ((A + 1.0) - (A - 1.0) * cs - beta);
    a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
    a2 = (A + 1.0) + (A - 1.0) * cs - beta;
  } else {
    a0 = (A + 1.0) - (A - 1.0) * cs + beta;
    b0 = A * ((A + 1.0) + (A - 1.0) * cs + beta);
    b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
    b2 = A * ((A + 1.0) + (A - 1.0) * cs - beta);
    a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
    a2 = (A + 1.0) - (A - 1.0) * cs - beta;
  }
  s.b0 = b0 / a0;
  s.b1 = b1 / a0;
  s.b2 = b2 / a0;
  s.a1 = a1 / a0;
  s.a2 = a2 / a0;
  s.Broadcast();
}

void EQ3Band::DesignLow() {
  for (int i = 0; i < 3; ++i) DesignShelf(mSections[i], mLowGainDb / 3.0, mLowFreqHz, false);
}

void EQ3Band::DesignMid() { DesignPeak(mSections[3], mMidGainDb, mMidFreqHz); }

void EQ3Band::DesignHigh() {
  for (int i = 4; i < 7; ++i) DesignShelf(mSections[i], mHighGainDb / 3.0, mHighFreqHz, true);
}

void EQ3Band::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      mLowGainDb = EqGainDbFromNormalized(v);
      DesignLow();
      break;
    case 1:
      mLowFreqHz = FxKnobValue(FxKnobOf(EffectType::EQ, 1), v);
      DesignLow();
      break;
    case 2:
      mMidGainDb = EqGainDbFromNormalized(v);
      DesignMid();
      break;
    case 3:
      mMidFreqHz = FxKnobValue(FxKnobOf(EffectType::EQ, 3), v);
      DesignMid();
      break;
    case 4:
      mHighGainDb = EqGainDbFromNormalized(v);
      DesignHigh();
      break;
    case 5:
      mHighFreqHz = FxKnobValue(FxKnobOf(EffectType::EQ, 5), v);
      DesignHigh();
      break;
    default:
      break;
  }
}

void EQ3Band::Process(double& left, double& right) {
  Stereo2 x = {left, right};
  for (StereoBiquad& s : mSections) x = s.Process(x);
  left = x[0];
  right = x[1];
}

bool EQ3Band::AtRest() const {
  const auto zero = [](Stereo2 v) { return v[0] == 0.0 && v[1] == 0.0; };
  for (const StereoBiquad& s : mSections) {
    if (!zero(s.x1) || !zero(s.x2) || !zero(s.y1) || !zero(s.y2)) return false;
  }
  return true;
}

// The seven sections are one serial chain per sample, so sample by sample
// each waits for the one before it. Here the sections run skewed instead:
// at step t section k works on sample t - k, taking what section k - 1 gave
// at the step before, so the seven sections of a step are independent of
// each other and each section still sees its own samples in order, with
// exactly the arithmetic of Process.
void EQ3Band::ProcessBlock(double* left, double* right, int count) {
  constexpr int kS = kNumSections;
  if (count < kS) {
    ProcessEach(*this, left, right, count);
    return;
  }
  // The sections run on a local copy, written back at the end: the output
  // stores could alias the members, which would put a store and a reload of
  // every state on the chain of each section.
  StereoBiquad sec[kS];
  for (int k = 0; k < kS; ++k) sec[k] = mSections[k];
  Stereo2 stage[kS];  // stage[k]: what section k gave at the last step
  // Sections first..last at step t, the last one downwards, so that each
  // reads its predecessor's output from the step before.
  auto step = [&](int t, int first, int last) {
    for (int k = last; k >= first; --k) {
      const Stereo2 x = k == 0 ? Stereo2{left[t], right[t]} : stage[k - 1];
      stage[k] = sec[k].Process(x);
    }
    if (last == kS - 1) {
      left[t - (kS - 1)] = stage[kS - 1][0];
      right[t - (kS - 1)] = stage[kS - 1][1];
    }
  };
  for (int t = 0; t < kS - 1; ++t) step(t, 0, t);
  fx::EqSkewed(sec, left, right, kS - 1, count);
  for (int k = 0; k < kS; ++k) stage[k] = sec[k].y1;  // each section's last output
  for (int t = count; t < count + kS - 1; ++t) step(t, t - count + 1, kS - 1);
  for (int k = 0; k < kS; ++k) mSections[k] = sec[k];
}

}  // namespace qrvn::dsp
