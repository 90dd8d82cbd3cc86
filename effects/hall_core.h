#pragma once
// The "Hall" reverb algorithm: four diffusing all-passes into a network of
// eight long modulated lines (65 to 165 ms), one sum of taps inside the
// lines with a mild low cut, and the two sides taken from that sum (see
// rvb::CentredSides).
#include "effects/centred_sides.h"
#include "effects/reverb_core.h"

namespace qrvn::dsp {

class HallCore final : public ReverbCore {
 public:
  static constexpr int kDiffusers = 4;
  static constexpr int kLines = 8;
  static constexpr double kExcursion = 3.0;  // samples of line modulation
  static constexpr int kTapScales = 3;        // output taps per line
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

 private:
  void UpdateLoopGain();
  void RunStretch(const double* in, double* left, double* right, int n);
  const double* Span(int k, int from, int count, double* scratch) const;
  void Sides(const double* sum, double* left, double* right, int n);
  void UpdateDiffusers();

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
  rvb::CentredSides sides_;
  double decay_ = 4.0;
  double loopGain_ = 0.7;
  double diffusion_ = 1.0;
};

}  // namespace qrvn::dsp
