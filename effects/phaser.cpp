#include "effects/phaser.h"

#include <algorithm>
#include <cmath>


namespace qrvn::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

inline void AdvancePhase(double& phase, double increment) {
  phase += increment;
  if (phase >= kTwoPi) {
    phase -= kTwoPi;
    if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
  }
}

inline double Triangle(double phase) { return std::fabs(phase / kTwoPi - 0.5) * 4.0 - 1.0; }

}  // namespace

void Phaser::Prepare(double sampleRate) {
  sampleRate_ = SanitizeSampleRate(sampleRate);
  // The LFO follows the rate last chosen with P0 at the new sample rate;
  // until P0 is set it runs at 0.4 Hz.
  if (rateHz_ > 0.0) {
    increment_ = kTwoPi * rateHz_ / sampleRate_;
  } else if (increment_ == 0.0) {
    increment_ = kTwoPi * 0.4 / sampleRate_;
  }
  dcPole_ = std::exp(-kTwoPi * 140.0 / sampleRate_);
  lpCoef_ = 1.0 - std::exp(-kTwoPi * 9000.0 / sampleRate_);
  ClearState();
}

void Phaser::Reset() { ClearState(); }

// The swept sections form a time-varying loop: flushing its states one by
// one would keep re-exciting it at the flush level, so a side is cleared
// as a whole once every state of its loop has decayed below about -600 dB.
bool Phaser::IsQuiet(const Side& side) const {
  constexpr double kQuiet = 1e-30;
  double m = std::max({std::fabs(side.last), std::fabs(side.dcX), std::fabs(side.dcY), std::fabs(side.lp)});
  for (int k = 0; k < sections_; ++k) {
    const Section& s = side.sections[k];
    m = std::max({m, std::fabs(s.x1), std::fabs(s.x2), std::fabs(s.y1), std::fabs(s.y2)});
  }
  return m < kQuiet;
}

void Phaser::ClearState() {
  sideL_ = Side{};
  sideR_ = Side{};
  quietCountdown_ = kQuietCheckInterval;
  phaseL_ = 0.0;
  phaseR_ = stereo_ ? kPi : 0.0;
}

void Phaser::SetParam(int index, double value) {
  const double v = ClampParam(value);
  switch (index) {
    case 0:
      rateHz_ = ParamExp(v, 0.05, 10.0);
      increment_ = kTwoPi * rateHz_ / sampleRate_;
      break;
    case 1:
      depth_ = v;
      break;
    case 2:
      feedback_ = 0.97 * v;
      break;
    case 3:
      sections_ = kStageChoices[ParamChoice(v, 4)];
      break;
    case 4:
      centreHz_ = ParamExp(v, 200.0, 4000.0);
      break;
    case 5: {
      const bool on = ParamChoice(v, 2) > 0;
      if (on != stereo_) {
        stereo_ = on;
        phaseR_ = phaseL_ + (on ? kPi : 0.0);
        if (phaseR_ >= kTwoPi) phaseR_ -= kTwoPi;
      }
      break;
    }
    case 6:
      mix_ = v;
      break;
    case 7:
      q_ = ParamExp(v, 0.5, 4.0);
      break;
    default:
      break;
  }
}

double Phaser::ProcessSide(Side& side, double dry, double tri) {
  double f = centreHz_ * std::exp2(3.0 * depth_ * tri);
  f = std::min(std::max(f, 20.0), 0.45 * sampleRate_);
  const double w0 = kTwoPi * f / sampleRate_;
  const double alpha = std::sin(w0) / (2.0 * q_);
  const double a = (1.0 - alpha) / (1.0 + alpha);
  const double b = -(a + 1.0) * std::cos(w0);

  side.dcY = dcPole_ * side.dcY + side.last - side.dcX;
  side.dcX = side.last;
  side.lp = side.lp + (side.dcY - side.lp) * lpCoef_;

  double x = SoftClip(side.lp * feedback_) + dry;
  for (int k = 0; k < sections_; ++k) {
    Section& s = side.sections[k];
    const double y = a * x + b * s.x1 + s.x2 - b * s.y1 - a * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    x = y;
  }
  side.last = x;
  return x;
}

void Phaser::Process(double& left, double& right) {
  const double inL = left;
  const double inR = right;

  const double triL = Triangle(phaseL_);
  const double triR = Triangle(phaseR_);
  AdvancePhase(phaseL_, increment_);
  AdvancePhase(phaseR_, increment_);

  const double yL = ProcessSide(sideL_, inL, triL);
  const double yR = ProcessSide(sideR_, inR, triR);
  if (--quietCountdown_ <= 0) {
    quietCountdown_ = kQuietCheckInterval;
    if (IsQuiet(sideL_)) sideL_ = Side{};
    if (IsQuiet(sideR_)) sideR_ = Side{};
  }

  if (mix_ != 0.0) {
    left = (yL + inL) / 2.0 * mix_ + (1.0 - mix_) * inL;
    right = (yR + inR) / 2.0 * mix_ + (1.0 - mix_) * inR;
  }
}

}  // namespace qrvn::dsp
