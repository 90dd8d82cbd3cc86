#pragma once
// Stereo phaser: 2, 3, 4 or 6 second-order all-pass sections per side,
// swept exponentially around a centre frequency by a triangle LFO, with
// filtered, soft-clipped feedback.
#include "effects/effect_base.h"

namespace qrvn::dsp {

class Phaser final : public EffectBase {
 public:
  static constexpr int kMaxSections = 6;
  static constexpr int kStageChoices[4] = {2, 3, 4, 6};

  Phaser() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 rate, P1 depth, P2 feedback, P3 stages, P4 centre, P5 stereo,
  // P6 mix, P7 sharpness (Q).
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;

  double SampleRate() const { return sampleRate_; }
  // Number of second-order sections in use (each is two first-order stages).
  int Sections() const { return sections_; }
  double RateHz() const { return rateHz_; }
  double Depth() const { return depth_; }
  double Feedback() const { return feedback_; }
  double Mix() const { return mix_; }

 private:
  // Left in lane 0, right in lane 1.
  struct Section {
    Stereo2 x1 = {0.0, 0.0}, x2 = {0.0, 0.0}, y1 = {0.0, 0.0}, y2 = {0.0, 0.0};
  };
  struct Loop {
    Section sections[kMaxSections];
    Stereo2 last = {0.0, 0.0};
    Stereo2 dcX = {0.0, 0.0}, dcY = {0.0, 0.0}, lp = {0.0, 0.0};
  };
  // Samples between checks for a side whose loop has died away.
  static constexpr int kQuietCheckInterval = 32;
  static constexpr double kTwoPi48k = 2.0 * 3.14159265358979323846 / kDefaultEffectRate;

  void ClearState();
  void Coefficients(double triL, double triR, Stereo2& a, Stereo2& b) const;
  // A stretch of samples through the feedback filters and S sections, with
  // each sample's all-pass coefficients. The loop state is passed in:
  // ProcessBlock runs it in a local copy, as the output stores could alias
  // the members.
  template <int S>
  void FilterStretch(Loop& p, double* left, double* right, const Stereo2* a, const Stereo2* b, int n);
  bool IsQuiet(const Loop& p, int side) const;
  static void ClearSide(Loop& p, int side);

  double sampleRate_ = kDefaultEffectRate;
  Loop loop_;
  double phaseL_ = 0.0, phaseR_ = 0.0;
  double increment_ = 0.0;
  double rateHz_ = 0.0;  // 0 until P0 is set
  double omegaScale_ = kTwoPi48k;  // 2 pi / sample rate
  double maxHz_ = 0.45 * kDefaultEffectRate;
  double dcPole_ = 0.0;
  double lpCoef_ = 1.0;
  int quietCountdown_ = kQuietCheckInterval;

  double depth_ = 0.5;
  double feedback_ = 0.0;
  int sections_ = 2;
  double centreHz_ = 700.0;
  bool stereo_ = false;
  double mix_ = 0.0;
  double q_ = 0.5;
  double invTwoQ_ = 1.0;  // 1 / (2 Q)
};

}  // namespace qrvn::dsp
