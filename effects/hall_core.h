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
    for (const auto& d : mDiffusers) d.line.MakeResident();
    mNet.MakeResident();
  }

  double SampleRate() const { return mRate; }
  double Decay() const { return mDecay; }
  double LoopGain() const { return mLoopGain; }
  double Diffusion() const { return mDiffusion; }
  int LineDelay(int k) const { return mNet.Delay(k); }
  int LineSize() const { return mNet.Size(); }
  int Stretch() const { return mStretch; }
  int DiffuserDelay(int i) const { return mDiffusers[i].delay; }
  double DiffuserCoef(int i) const { return mDiffusers[i].g; }
  double DampingCoef(int k) const { return mNet.DampingCoef(k); }
  double LowCutCoef() const { return mLowCutCoef; }

 private:
  void UpdateLoopGain();
  void RunStretch(const double* in, double* left, double* right, int n);
  const double* Span(int k, int from, int count, double* scratch) const;
  void Sides(const double* sum, double* left, double* right, int n);
  void UpdateDiffusers();

  double mRate = 48000.0;
  rvb::AllpassLine<8192> mDiffusers[kDiffusers];
  rvb::FeedbackNetwork8<32768> mNet;
  // Output taps at fixed whole-sample distances (line delay x scale rounded),
  // set once per Prepare: [scale][line].
  int mTapDelay[kTapScales][kLines] = {};
  int mStretch = 1;  // samples per stretch at the prepared rate
  // Where the taps of a stretch gather the samples of a line that wraps.
  // Span writes what it returns before anything reads it, so the 50 KB are
  // left as they come rather than cleared with every instance.
  double mSpanScratch[kTapScales * kLines][kMaxStretch];
  double mLowCut = 0.0;
  double mLowCutCoef = 1.0;
  rvb::CentredSides mSides;
  double mDecay = 4.0;
  double mLoopGain = 0.7;
  double mDiffusion = 1.0;
};

}  // namespace qrvn::dsp
