#pragma once
// The "Hall" reverb algorithm: four diffusing all-passes into a network of
// eight long modulated lines (65 to 165 ms), one sum of taps inside the
// lines with a mild low cut, and the two sides taken from that sum through a
// pair of all-pass chains a quarter turn apart, turning slowly.
#include "effects/reverb_core.h"

namespace qrvn::dsp {

class HallCore final : public ReverbCore {
 public:
  static constexpr int kDiffusers = 4;
  static constexpr int kLines = 8;
  static constexpr double kExcursion = 3.0;  // samples of line modulation
  static constexpr int kTapScales = 3;        // output taps per line
  static constexpr int kQuadratureSections = 4;  // all-pass sections per side
  // Longest stretch of samples processed stage by stage.
  static constexpr int kMaxStretch = 256;

  HallCore();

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
    net_.MakeResident();
  }

  double SampleRate() const { return rate_; }
  double Decay() const { return decay_; }
  double LoopGain() const { return loopGain_; }
  double Diffusion() const { return diffusion_; }
  int LineDelay(int k) const { return net_.Delay(k); }
  int LineSize() const { return net_.Size(); }
  int Stretch() const { return stretch_; }
  int DiffuserDelay(int i) const { return diffusers_[i].delay; }
  double DiffuserCoef(int i) const { return diffusers_[i].g; }
  double DampingCoef(int k) const { return net_.DampingCoef(k); }
  double LowCutCoef() const { return lowCutCoef_; }
  int TapDelay(int scale, int k) const { return tapDelay_[scale][k]; }
  // The squared coefficients of the quadrature pair's sections: [section]
  // with the left chain in lane 0, the right one in lane 1.
  static Stereo2 QuadratureCoef(int section);

 private:
  void UpdateLoopGain();
  void RunStretch(const double* in, double* left, double* right, int n);
  const double* Span(int k, int from, int count, double* scratch) const;
  void Quadrature(const double* sum, double* left, double* right, int n);
  void UpdateDiffusers();
  void AdvanceSpin(int count);

  double rate_ = 48000.0;
  rvb::AllpassLine<8192> diffusers_[kDiffusers];
  rvb::FeedbackNetwork8<32768> net_;
  // Output taps at fixed whole-sample distances (line delay x scale rounded),
  // set once per Prepare: [scale][line].
  int tapDelay_[kTapScales][kLines] = {};
  int stretch_ = 1;  // samples per stretch at the prepared rate
  // Where the taps of a stretch gather the samples of a line that wraps.
  // Span writes what it returns before anything reads it, so the 50 KB are
  // left as they come rather than cleared with every instance.
  double spanScratch_[kTapScales * kLines][kMaxStretch];
  double lowCut_ = 0.0;
  double lowCutCoef_ = 1.0;
  // The quadrature pair: lane 0 of each value is the left chain, lane 1 the
  // right one; per section its inner value one and two samples back.
  Stereo2 quad1_[kQuadratureSections] = {};
  Stereo2 quad2_[kQuadratureSections] = {};
  double quadDelayed_ = 0.0;  // the left chain's last output, a sample late
  // The pair's turn: its angle at the start of the current period of
  // kSpinPeriod samples (cos and sin), and how far into the period it is;
  // the turn within a period from a table of kSpinPeriod angles.
  static constexpr int kSpinPeriod = 256;
  double spinPhase_ = 0.0;  // radians
  double spinIncrement_ = 0.0;  // per sample
  double spinCos_ = 1.0, spinSin_ = 0.0;
  int spinStep_ = 0;
  double spinStepCos_[kSpinPeriod] = {};
  double spinStepSin_[kSpinPeriod] = {};
  double decay_ = 4.0;
  double loopGain_ = 0.7;
  double diffusion_ = 1.0;
};

}  // namespace qrvn::dsp
