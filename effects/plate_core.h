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
    for (const auto& d : mDiffusers) d.line.MakeResident();
    for (const Branch* b : {&mLeft, &mRight}) {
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

  double SampleRate() const { return mRate; }
  double Decay() const { return mDecay; }
  double DecayGain() const { return mDecayGain; }
  double Diffusion() const { return mDiffusion; }
  double DampingCoef() const { return mDampCoef; }
  double Excursion() const { return mLeft.mod.excursion; }
  double LfoIncrement() const { return mLfoIncrement; }
  int DiffuserDelay(int i) const { return mDiffusers[i].delay; }
  double DiffuserCoef(int i) const { return mDiffusers[i].g; }
  double AllpassCoef(Element e) const;
  int Length(Element e) const;
  // Output tap offsets, 7 per side in the order they are summed.
  int LeftTap(int i) const { return mTapsL[i]; }
  int RightTap(int i) const { return mTapsR[i]; }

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

  double mRate = 48000.0;
  rvb::AllpassLine<4096> mDiffusers[kDiffusers];
  rvb::CentredSides mSides;
  Branch mLeft;
  Branch mRight;
  double mDampCoef = 0.5;
  double mLfoPhase = 0.0;
  double mLfoIncrement = 0.0;
  // The LFO as a rotating unit vector (sin, cos of the phase), re-derived
  // from the phase every kLfoResyncInterval samples.
  static constexpr int kLfoResyncInterval = 256;
  double mLfoSin = 0.0;
  double mLfoCos = 1.0;
  double mLfoRotCos = 1.0;
  double mLfoRotSin = 0.0;
  int mLfoResyncCountdown = kLfoResyncInterval;
  bool mLfoStale = false;  // phase moved on by AdvanceSilence; vector not yet re-derived
  int mTapsL[kTaps] = {};
  int mTapsR[kTaps] = {};
  double mDecay = 3.0;
  double mDecayGain = 0.5;
  double mDiffusion = 1.0;
};

}  // namespace qrvn::dsp
