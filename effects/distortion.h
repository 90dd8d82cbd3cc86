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

  int CurveIndex() const { return curve_; }
  double Drive() const { return drive_; }
  double Output() const { return output_; }
  double Mix() const { return mix_; }

 private:
  int curve_ = kOverdrive;
  double drive_ = 2.0;
  double output_ = 1.0;
  double mix_ = 1.0;
};

}  // namespace qrvn::dsp
