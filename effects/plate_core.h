#pragma once
// The "Plate" reverb algorithm, after Dattorro's plate reverberator (1997):
// four input diffusers feed a figure-eight tank of two cross-coupled
// branches (modulated all-pass, delay, damping, decay gain, all-pass,
// delay); the tank's two sides are each a sum of seven taps inside it, and the
// output is taken from their sum (see rvb::CentredSides). Lengths are the
// published ones at 29761 Hz, scaled to the sample rate.
#include "effects/centred_sides.h"
#include "effects/reverb_core.h"

namespace qrvn::dsp {

class PlateCore final : public ReverbCore {
 public:
  static constexpr int kDiffusers = 4;
  static constexpr int kTankSize = 65536;
  static constexpr double kReferenceRate = 29761.0;

  PlateCore();

  void Prepare(double sampleRate) override;
  void Reset() override;
  void SetDecay(double seconds) override;
  void SetDamping(double amount) override;
  void SetDiffusion(double amount) override;
  void Process(double in, double& left, double& right) override;
  void ProcessBlock(const double* in, double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;
  void MakeResident() const override {
    for (const auto& d : diffusers_) d.line.MakeResident();
    for (const Branch* b : {&left_, &right_}) {
      b->mod.line.MakeResident();
      b->delay1.MakeResident();
      b->allpass.line.MakeResident();
      b->delay2.MakeResident();
    }
  }
  // One sample of the tank's own two sides, the published tap sums, which
  // Process sums and passes through the centred sides.
  void ProcessTank(double in, double& left, double& right);

  // Which tank element a length belongs to, for inspection.
  enum class Element { ModAllpassL, ModAllpassR, Delay1L, Delay1R, AllpassL, AllpassR, Delay2L, Delay2R };

  double SampleRate() const { return rate_; }
  double Decay() const { return decay_; }
  double DecayGain() const { return decayGain_; }
  double Diffusion() const { return diffusion_; }
  double DampingCoef() const { return dampCoef_; }
  double Excursion() const { return left_.mod.excursion; }
  double LfoIncrement() const { return lfoIncrement_; }
  int DiffuserDelay(int i) const { return diffusers_[i].delay; }
  double DiffuserCoef(int i) const { return diffusers_[i].g; }
  double AllpassCoef(Element e) const;
  int Length(Element e) const;
  // Output tap offsets, 7 per side in the order they are summed.
  int LeftTap(int i) const { return tapsL_[i]; }
  int RightTap(int i) const { return tapsR_[i]; }

 private:
  // All-pass whose delay is swept by the LFO, read with linear interpolation.
  struct ModulatedAllpass {
    rvb::SampleLine<kTankSize> line;
    int base = 0;
    double excursion = 0.0;
    double g = -0.7;
    double Process(double x, double mod);
  };
  struct Branch {
    ModulatedAllpass mod;
    rvb::SampleLine<kTankSize> delay1;
    int length1 = 0;
    double damped = 0.0;
    rvb::AllpassLine<kTankSize> allpass;
    rvb::SampleLine<kTankSize> delay2;
    int length2 = 0;
    double end = 0.0;  // delay-2 output, fed to the other branch next sample
    void Clear();
    double Process(double x, double lfo, double decayGain, double dampCoef);
  };
  static constexpr int kTaps = 7;

  void ActivateLines();
  void ResyncLfo();
  void UpdateDecayGain();
  void UpdateDiffusers();

  double rate_ = 48000.0;
  rvb::AllpassLine<4096> diffusers_[kDiffusers];
  rvb::CentredSides sides_;
  Branch left_;
  Branch right_;
  double dampCoef_ = 0.5;
  double lfoPhase_ = 0.0;
  double lfoIncrement_ = 0.0;
  // The LFO as a rotating unit vector (sin, cos of the phase), re-derived
  // from the phase every kLfoResyncInterval samples.
  static constexpr int kLfoResyncInterval = 256;
  double lfoSin_ = 0.0;
  double lfoCos_ = 1.0;
  double lfoRotCos_ = 1.0;
  double lfoRotSin_ = 0.0;
  int lfoResyncCountdown_ = kLfoResyncInterval;
  bool lfoStale_ = false;  // phase moved on by AdvanceSilence; vector not yet re-derived
  int tapsL_[kTaps] = {};
  int tapsR_[kTaps] = {};
  double decay_ = 3.0;
  double decayGain_ = 0.5;
  double diffusion_ = 1.0;
};

}  // namespace qrvn::dsp
