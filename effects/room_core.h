#pragma once
// The "Room" reverb algorithm: three diffusing all-passes, twelve early
// reflection taps and a network of eight short modulated lines (19 to
// 41 ms); the early reflections make up most of the two sides of its own,
// and the output is taken from their sum (see rvb::CentredSides).
#include "effects/centred_sides.h"
#include "effects/reverb_core.h"

namespace qrvn::dsp {

class RoomCore final : public ReverbCore {
 public:
  static constexpr int kDiffusers = 3;
  static constexpr int kLines = 8;
  static constexpr int kTaps = 6;            // early-reflection taps per side
  static constexpr double kExcursion = 5.0;  // samples of line modulation

  RoomCore() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  // The room plays half the decay time it is given.
  void SetDecay(double seconds) override;
  void SetDamping(double amount) override;
  void SetDiffusion(double amount) override;
  void Process(double in, double& left, double& right) override;
  void ProcessBlock(const double* in, double* left, double* right, int count) override;
  void MakeResident() const override {
    for (const auto& d : diffusers_) d.line.MakeResident();
    early_.MakeResident();
    net_.MakeResident();
  }
  // One sample of the room's own two sides (early reflections and the
  // network's lines), which Process sums and passes through the centred
  // sides.
  void ProcessTank(double in, double& left, double& right);

  double SampleRate() const { return rate_; }
  double Decay() const { return decay_; }  // as stored, halved
  double LoopGain() const { return loopGain_; }
  double Diffusion() const { return diffusion_; }
  int LineDelay(int k) const { return net_.Delay(k); }
  int LineSize() const { return net_.Size(); }
  int DiffuserDelay(int i) const { return diffusers_[i].delay; }
  double DiffuserCoef(int i) const { return diffusers_[i].g; }
  double DampingCoef(int k) const { return net_.DampingCoef(k); }
  int EarlyTapLeft(int i) const { return tapsL_[i]; }
  int EarlyTapRight(int i) const { return tapsR_[i]; }
  double EarlyCoef() const { return earlyCoef_; }

 private:
  void UpdateLoopGain();
  void UpdateDiffusers();

  double rate_ = 48000.0;
  rvb::AllpassLine<8192> diffusers_[kDiffusers];
  rvb::SampleLine<8192> early_;
  int tapsL_[kTaps] = {};
  int tapsR_[kTaps] = {};
  double earlyL_ = 0.0;
  double earlyR_ = 0.0;
  double earlyCoef_ = 1.0;
  rvb::FeedbackNetwork8<8192> net_;
  rvb::CentredSides sides_;
  double decay_ = 1.0;
  double loopGain_ = 0.5;
  double diffusion_ = 1.0;
};

}  // namespace qrvn::dsp
