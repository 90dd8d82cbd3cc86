#pragma once
// Stateless waveshaper with five curves, drive, output level and mix.
#include "effects/effect_base.h"

namespace qrvn::dsp {

class Distortion final : public EffectBase {
 public:
  enum Curve : int { kClip = 0, kOverdrive = 1, kWaveshaper = 2, kTube = 3, kTape = 4 };

  Distortion() = default;

  // P0 curve, P1 drive, P2 output, P3 mix.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  // At rest when one sample of silence gives silence and leaves every
  // state as it was: then so does every sample of silence after it.
  bool AtRest() const override;

  static double Shape(int curve, double x);

  int CurveIndex() const { return mCurve; }
  double Drive() const { return mDrive; }
  double Output() const { return mOutput; }
  double Mix() const { return mMix; }

 private:
  int mCurve = kOverdrive;
  double mDrive = 2.0;
  double mOutput = 1.0;
  double mMix = 1.0;
};

}  // namespace qrvn::dsp
