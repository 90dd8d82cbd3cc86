#include "effects/centred_sides.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "effects/fx_kernels.h"

namespace qrvn::dsp::rvb {
namespace {

// Two chains of sections y[t] = a^2 (x[t] + y[t - 2]) - x[t - 2] (computed as
// w[t] = x[t] + a^2 w[t - 2], y[t] = a^2 w[t] - w[t - 2]: half the state), the
// middle's a sample late: it lags the side by a quarter turn to within 2
// degrees from 20 Hz up at 44.1 and 48 kHz (from 40 Hz up at 96 kHz).
constexpr double kMiddleChain[CentredSides::kSections] = {0.6923878, 0.9360654322959, 0.9882295226860,
                                                          0.9987488452737};
constexpr double kSideChain[CentredSides::kSections] = {0.4021921162426, 0.8561710882420, 0.9722909545651,
                                                        0.9952884791278};
// The middle and the side each at half the power. The side's swing is a
// cosine three times as deep, held at full scale in between: it changes sign
// within 27 ms and stays at +1 or -1 for the rest of each half cycle, so each
// output is never louder than the sum and the width hardly breathes (noise
// gives sides correlated by about 0.08 on average; a plain cosine would
// raise the peaks of a wide setting by 2.5 dB).
constexpr double kLevel = 0.70710678118654752440;  // sqrt(1/2)
constexpr double kSwingDepth = 3.0;

}  // namespace

Stereo2 CentredSides::Coef(int section) {
  const double m = kMiddleChain[section];
  const double s = kSideChain[section];
  return Stereo2{m * m, s * s};
}

void CentredSides::Prepare(double sampleRate) {
  mIncrement = 2.0 * std::numbers::pi * kSwingHz / sampleRate;
  for (int j = 0; j < kPeriod; ++j) {
    mStepCos[j] = std::cos(j * mIncrement);
    mStepSin[j] = std::sin(j * mIncrement);
  }
  mPhase = 0.0;
  mStep = 0;
  Advance(0);
  Reset();
}

void CentredSides::Reset() {
  for (int i = 0; i < kSections; ++i) mW1[i] = mW2[i] = Stereo2{};
  mDelayed = 0.0;
}

bool CentredSides::Process(const double* x, double* left, double* right, int n) {
  // The states live in locals for the loop: the output stores could alias
  // the members, which would put a store and a reload on each chain.
  Stereo2 w1[kSections], w2[kSections], c[kSections];
  for (int i = 0; i < kSections; ++i) {
    w1[i] = mW1[i];
    w2[i] = mW2[i];
    c[i] = Coef(i);
  }
  Stereo2 v[kPeriod];
  fx::QuadratureChains(x, v, n, c, w1, w2);
  double delayed = mDelayed;
  const double baseC = mBaseCos, baseS = mBaseSin;
  const double* const stepC = mStepCos + mStep;
  const double* const stepS = mStepSin + mStep;
  for (int t = 0; t < n; ++t) {
    const double middle = kLevel * delayed;
    delayed = v[t][0];
    const double swing = std::clamp(kSwingDepth * (baseC * stepC[t] - baseS * stepS[t]), -1.0, 1.0);
    const double side = kLevel * swing * v[t][1];
    left[t] = middle + side;
    right[t] = middle - side;
  }
  mStep += n;
  const bool periodEnded = mStep == kPeriod;
  if (periodEnded) {
    Advance(0);
    delayed = FlushDenormal(delayed);
    for (int i = 0; i < kSections; ++i) {
      w1[i] = FlushDenormal2(w1[i]);
      w2[i] = FlushDenormal2(w2[i]);
    }
  }
  for (int i = 0; i < kSections; ++i) {
    mW1[i] = w1[i];
    mW2[i] = w2[i];
  }
  mDelayed = delayed;
  return periodEnded;
}

bool CentredSides::AtRest() const {
  for (int i = 0; i < kSections; ++i) {
    for (const Stereo2 v : {mW1[i], mW2[i]}) {
      if (v[0] != 0.0 || v[1] != 0.0) return false;
    }
  }
  return mDelayed == 0.0;
}

// count samples on: whole periods move the angle at the period's start.
void CentredSides::Advance(int count) {
  const int steps = mStep + count;
  const int periods = steps / kPeriod;
  mStep = steps % kPeriod;
  mPhase = std::fmod(mPhase + mIncrement * kPeriod * periods, 2.0 * std::numbers::pi);
  mBaseCos = std::cos(mPhase);
  mBaseSin = std::sin(mPhase);
}

}  // namespace qrvn::dsp::rvb
