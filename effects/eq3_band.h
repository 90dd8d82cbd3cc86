#pragma once
// Three-band equaliser: low shelf, peaking mid and high shelf. Each shelf is
// three identical cascaded sections carrying a third of the band's gain, for
// a steeper transition.
#include "effects/effect_base.h"

namespace qrvn::dsp {

// Band gain of a normalised value: -36 dB at 0, 0 dB at 0.5, +12 dB at 1.
double EqGainDbFromNormalized(double v);

// One biquad section (a0 normalised to 1) in direct form I, with its own
// state per side; both sides run together, one per lane.
struct StereoBiquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  // The coefficients above in both lanes, refreshed by Broadcast after a design.
  Stereo2 vb0 = {1.0, 1.0}, vb1 = {0.0, 0.0}, vb2 = {0.0, 0.0}, va1 = {0.0, 0.0}, va2 = {0.0, 0.0};
  Stereo2 x1 = {0.0, 0.0};
  Stereo2 x2 = {0.0, 0.0};
  Stereo2 y1 = {0.0, 0.0};
  Stereo2 y2 = {0.0, 0.0};

  void ClearState();
  void Broadcast();
  Stereo2 Process(Stereo2 x);
};

inline Stereo2 StereoBiquad::Process(Stereo2 x) {
  // Grouped so that a section with b1 = a1 and b2 = a2 (0 dB) passes its
  // input bit for bit, and so that the new input enters last: the seven
  // sections are one serial chain per sample, and only b0 x + ... sits on it.
  const Stereo2 y = FlushDenormal2(vb0 * x + ((vb1 * x1 - va1 * y1) + (vb2 * x2 - va2 * y2)));
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

class EQ3Band final : public EffectBase {
 public:
  static constexpr int kNumSections = 7;  // low shelf x3, peak, high shelf x3

  EQ3Band() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 low gain, P1 low frequency, P2 mid gain, P3 mid frequency,
  // P4 high gain, P5 high frequency.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;

  double SampleRate() const { return mSampleRate; }
  double LowGainDb() const { return mLowGainDb; }
  double MidGainDb() const { return mMidGainDb; }
  double MidFreqHz() const { return mMidFreqHz; }
  double HighGainDb() const { return mHighGainDb; }
  double HighFreqHz() const { return mHighFreqHz; }
  const StereoBiquad& Section(int i) const { return mSections[i]; }

  // Cookbook designs; the frequency is first clamped to 10 .. 0.45 x rate.
  void DesignPeak(StereoBiquad& section, double gainDb, double freqHz) const;
  void DesignShelf(StereoBiquad& section, double gainDb, double freqHz, bool high) const;

 private:
  void DesignLow();
  void DesignMid();
  void DesignHigh();
  double ClampFrequency(double freqHz) const;

  double mSampleRate = kDefaultEffectRate;
  StereoBiquad mSections[kNumSections];
  double mLowGainDb = 0.0;
  double mLowFreqHz = 200.0;
  double mMidGainDb = 0.0;
  double mMidFreqHz = 1000.0;
  double mHighGainDb = 0.0;
  double mHighFreqHz = 5000.0;
};

}  // namespace qrvn::dsp
