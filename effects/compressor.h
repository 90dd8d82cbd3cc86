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

  double SampleRate() const { return sampleRate_; }
  double ThresholdDb() const { return thresholdDb_; }
  double Ratio() const { return ratio_; }
  double KneeDb() const { return kneeDb_; }
  int CharacterIndex() const { return character_; }
  double AttackMs() const { return attackMs_; }
  double ReleaseMs() const { return releaseMs_; }
  double Mix() const { return mix_; }
  // Automatic make-up: half the reduction a full-scale signal would get,
  // at most 18 dB.
  double MakeupDb() const;

 private:
  double TimeCoefficient(double ms) const;
  void UpdateTimeCoefficients();

  double sampleRate_ = kDefaultEffectRate;
  double thresholdDb_ = -12.0;
  double ratio_ = 4.0;
  double slope_ = 0.75;
  double kneeDb_ = 6.0;
  int character_ = kClean;
  double attackMs_ = 10.0;
  double releaseMs_ = 100.0;
  double mix_ = 1.0;

  double attackCoef_ = 0.0;
  double releaseCoef_ = 0.0;
  double release5Coef_ = 0.0;
  double release15Coef_ = 0.0;
  double oneSecondCoef_ = 0.0;
  double threeSecondCoef_ = 0.0;

  double envDb_ = 0.0;
  double slowDb_ = 0.0;
  double program_ = 0.0;
};

}  // namespace qrvn::dsp
