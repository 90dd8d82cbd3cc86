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

  double SampleRate() const { return mSampleRate; }
  // Number of second-order sections in use (each is two first-order stages).
  int Sections() const { return mSections; }
  double RateHz() const { return mRateHz; }
  double Depth() const { return mDepth; }
  double Feedback() const { return mFeedback; }
  double Mix() const { return mMix; }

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

  double mSampleRate = kDefaultEffectRate;
  Loop mLoop;
  double mPhaseL = 0.0, mPhaseR = 0.0;
  double mIncrement = 0.0;
  double mRateHz = 0.0;  // 0 until P0 is set
  double mOmegaScale = kTwoPi48k;  // 2 pi / sample rate
  double mMaxHz = 0.45 * kDefaultEffectRate;
  double mDcPole = 0.0;
  double mLpCoef = 1.0;
  int mQuietCountdown = kQuietCheckInterval;

  double mDepth = 0.5;
  double mFeedback = 0.0;
  int mSections = 2;
  double mCentreHz = 700.0;
  bool mStereo = false;
  double mMix = 0.0;
  double mQ = 0.5;
  double mInvTwoQ = 1.0;  // 1 / (2 Q)
};

}  // namespace qrvn::dsp
