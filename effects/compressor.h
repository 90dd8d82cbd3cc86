#pragma once
// Stereo-linked feed-forward compressor with a soft knee, automatic make-up
// gain and four characters: Clean, Opto (program-dependent release), FET
// (asymmetric saturation) and Vari-Mu (wider knee, gentle saturation).
#include "effects/effect_base.h"

namespace qrvn::dsp {

class Compressor final : public EffectBase {
 public:
  enum Character : int { kClean = 0, kOpto = 1, kFet = 2, kVariMu = 3 };
  static constexpr double kMaxMakeupDb = 18.0;

  Compressor() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 threshold, P1 ratio, P2 attack, P3 release, P4 mix, P5 character,
  // P6 knee.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  // At rest when one sample of silence gives silence and leaves every
  // state as it was: then so does every sample of silence after it.
  bool AtRest() const override;

  double SampleRate() const { return mSampleRate; }
  double ThresholdDb() const { return mThresholdDb; }
  double Ratio() const { return mRatio; }
  double KneeDb() const { return mKneeDb; }
  int CharacterIndex() const { return mCharacter; }
  double AttackMs() const { return mAttackMs; }
  double ReleaseMs() const { return mReleaseMs; }
  double Mix() const { return mMix; }
  // Automatic make-up: half the reduction a full-scale signal would get,
  // at most 18 dB.
  double MakeupDb() const;

 private:
  double TimeCoefficient(double ms) const;
  void UpdateTimeCoefficients();

  double mSampleRate = kDefaultEffectRate;
  double mThresholdDb = -12.0;
  double mRatio = 4.0;
  double mSlope = 0.75;
  double mKneeDb = 6.0;
  int mCharacter = kClean;
  double mAttackMs = 10.0;
  double mReleaseMs = 100.0;
  double mMix = 1.0;

  double mAttackCoef = 0.0;
  double mReleaseCoef = 0.0;
  double mRelease5Coef = 0.0;
  double mRelease15Coef = 0.0;
  double mOneSecondCoef = 0.0;
  double mThreeSecondCoef = 0.0;

  double mEnvDb = 0.0;
  double mSlowDb = 0.0;
  double mProgram = 0.0;
};

}  // namespace qrvn::dsp
