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
    for (const auto& d : mDiffusers) d.line.MakeResident();
    mEarly.MakeResident();
    mNet.MakeResident();
  }
  // One sample of the room's own two sides (early reflections and the
  // network's lines), which Process sums and passes through the centred
  // sides.
  void ProcessTank(double in, double& left, double& right);

  double SampleRate() const { return mRate; }
  double Decay() const { return mDecay; }  // as stored, halved
  double LoopGain() const { return mLoopGain; }
  double Diffusion() const { return mDiffusion; }
  int LineDelay(int k) const { return mNet.Delay(k); }
  int LineSize() const { return mNet.Size(); }
  int DiffuserDelay(int i) const { return mDiffusers[i].delay; }
  double DiffuserCoef(int i) const { return mDiffusers[i].g; }
  double DampingCoef(int k) const { return mNet.DampingCoef(k); }
  int EarlyTapLeft(int i) const { return mTapsL[i]; }
  int EarlyTapRight(int i) const { return mTapsR[i]; }
  double EarlyCoef() const { return mEarlyCoef; }

 private:
  void UpdateLoopGain();
  void UpdateDiffusers();

  double mRate = 48000.0;
  rvb::AllpassLine<8192> mDiffusers[kDiffusers];
  rvb::SampleLine<8192> mEarly;
  int mTapsL[kTaps] = {};
  int mTapsR[kTaps] = {};
  double mEarlyL = 0.0;
  double mEarlyR = 0.0;
  double mEarlyCoef = 1.0;
  rvb::FeedbackNetwork8<8192> mNet;
  rvb::CentredSides mSides;
  double mDecay = 1.0;
  double mLoopGain = 0.5;
  double mDiffusion = 1.0;
};

}  // namespace qrvn::dsp
