#pragma once
// Stereo flanger: an exponential delay sweep driven by a triangle LFO,
// filtered and soft-clipped feedback with selectable polarity, an optional
// half-cycle stereo offset and a through-zero mode that mixes a fixed tap
// instead of the dry signal.
#include <vector>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"

namespace qrvn::dsp {

class Flanger final : public EffectBase {
 public:
  static constexpr int kLineSize = 16384;  // a power of two
  static constexpr double kMinDelay = 2.0;
  static constexpr double kMaxDelay = 16380.0;

  Flanger();

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 rate, P1 depth, P2 feedback, P3 manual delay, P4 stereo, P5 mix,
  // P6 colour (polarity), P7 through-zero.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;
  void MakeResident() const override {
    lineL_.MakeResident();
    lineR_.MakeResident();
  }

  double SampleRate() const { return sampleRate_; }
  double BaseDelaySamples() const { return baseDelay_; }
  double RateHz() const { return rateHz_; }
  double Depth() const { return depth_; }
  double Feedback() const { return feedback_; }
  double Mix() const { return mix_; }

 private:
  void ClearState();

  double sampleRate_ = kDefaultEffectRate;
  ZeroedLine lineL_;
  ZeroedLine lineR_;
  int writeIndex_ = 0;
  // Samples in a row (up to the line size) that wrote 0 to both lines.
  int zeroRun_ = 0;
  double lastL_ = 0.0, lastR_ = 0.0;

  // Feedback filters: DC blocker then one-pole low-pass, per side.
  double dcXL_ = 0.0, dcYL_ = 0.0, dcXR_ = 0.0, dcYR_ = 0.0;
  double lpL_ = 0.0, lpR_ = 0.0;
  double dcPole_ = 0.0;
  double lpCoef_ = 1.0;

  double phaseL_ = 0.0, phaseR_ = 0.0;
  double increment_ = 0.0;
  double rateHz_ = 0.0;  // 0 until P0 is set

  double delayMs_ = 2.0;
  double baseDelay_ = 0.0;
  double depth_ = 0.0;
  double feedback_ = 0.0;
  bool stereo_ = false;
  double mix_ = 0.0;
  double polarity_ = 1.0;
  bool throughZero_ = false;
};

}  // namespace qrvn::dsp
