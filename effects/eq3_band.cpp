#include "effects/eq3_band.h"

#include <algorithm>
#include <cmath>

#include "effects/hermite_read.h"

namespace qrvn::dsp {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

double EqGainDbFromNormalized(double v) {
  const double c = ClampParam(v);
  return c < 0.5 ? -36.0 * (1.0 - 2.0 * c) : 24.0 * (c - 0.5);
}

void StereoBiquad::ClearState() {
  for (int s = 0; s < 2; ++s) x1[s] = x2[s] = y1[s] = y2[s] = 0.0;
}

double StereoBiquad::Process(int side, double x) {
  // Grouped so that a section with b1 = a1 and b2 = a2 (0 dB) passes its
  // input bit for bit.
  const double y =
      FlushDenormal(b0 * x + (b1 * x1[side] - a1 * y1[side]) + (b2 * x2[side] - a2 * y2[side]));
  x2[side] = x1[side];
  x1[side] = x;
  y2[side] = y1[side];
  y1[side] = y;
  return y;
}

void EQ3Band::Prepare(double sampleRate) {
  sampleRate_ = SanitizeSampleRate(sampleRate);
  DesignLow();
  DesignMid();
  DesignHigh();
  Reset();
}

void EQ3Band::Reset() {
  for (StereoBiquad& s : sections_) s.ClearState();
}

double EQ3Band::ClampFrequency(double freqHz) const {
  return std::min(std::max(freqHz, 10.0), 0.45 * sampleRate_);
}

void EQ3Band::DesignPeak(StereoBiquad& s, double gainDb, double freqHz) const {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * kPi * ClampFrequency(freqHz) / sampleRate_;
  const double cs = std::cos(w0);
  const double sn = std::sin(w0);
  const double alpha = sn / 2.0;  // Q = 1
  const double a0 = 1.0 + alpha / A;
  s.b0 = (1.0 + alpha * A) / a0;
  s.b1 = -2.0 * cs / a0;
  s.a1 = s.b1;
  s.b2 = (1.0 - alpha * A) / a0;
  s.a2 = (1.0 - alpha / A) / a0;
}

void EQ3Band::DesignShelf(StereoBiquad& s, double gainDb, double freqHz, bool high) const {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * kPi * ClampFrequency(freqHz) / sampleRate_;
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
}

void EQ3Band::DesignLow() {
  for (int i = 0; i < 3; ++i) DesignShelf(sections_[i], lowGainDb_ / 3.0, lowFreqHz_, false);
}

void EQ3Band::DesignMid() { DesignPeak(sections_[3], midGainDb_, midFreqHz_); }

void EQ3Band::DesignHigh() {
  for (int i = 4; i < 7; ++i) DesignShelf(sections_[i], highGainDb_ / 3.0, highFreqHz_, true);
}

void EQ3Band::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      lowGainDb_ = EqGainDbFromNormalized(v);
      DesignLow();
      break;
    case 1:
      lowFreqHz_ = ParamExp(v, 50.0, 500.0);
      DesignLow();
      break;
    case 2:
      midGainDb_ = EqGainDbFromNormalized(v);
      DesignMid();
      break;
    case 3:
      midFreqHz_ = ParamExp(v, 200.0, 5000.0);
      DesignMid();
      break;
    case 4:
      highGainDb_ = EqGainDbFromNormalized(v);
      DesignHigh();
      break;
    case 5:
      highFreqHz_ = ParamExp(v, 2000.0, 12000.0);
      DesignHigh();
      break;
    default:
      break;
  }
}

void EQ3Band::Process(double& left, double& right) {
  double l = left;
  double r = right;
  for (StereoBiquad& s : sections_) {
    l = s.Process(0, l);
    r = s.Process(1, r);
  }
  left = l;
  right = r;
}

}  // namespace qrvn::dsp
