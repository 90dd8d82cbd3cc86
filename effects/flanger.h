#pragma once
// Stereo flanger: an exponential delay sweep driven by a triangle LFO,
// filtered and soft-clipped feedback with selectable polarity, an optional
// half-cycle stereo offset and a through-zero mode that mixes a fixed tap
// instead of the dry signal.
#include <vector>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"

namespace qrvn::dsp {

class Flanger final : public EffectBase {
 public:
  static constexpr int kLineSize = 16384;  // a power of two
  static constexpr double kMinDelay = 2.0;
  static constexpr double kMaxDelay = 16380.0;

  Flanger();

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 rate, P1 depth, P2 feedback, P3 manual delay, P4 stereo, P5 mix,
  // P6 colour (polarity), P7 through-zero.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;
  void MakeResident() const override {
    mLineL.MakeResident();
    mLineR.MakeResident();
  }

  double SampleRate() const { return mSampleRate; }
  double BaseDelaySamples() const { return mBaseDelay; }
  double RateHz() const { return mRateHz; }
  double Depth() const { return mDepth; }
  double Feedback() const { return mFeedback; }
  double Mix() const { return mMix; }

 private:
  void ClearState();

  double mSampleRate = kDefaultEffectRate;
  ZeroedLine mLineL;
  ZeroedLine mLineR;
  int mWriteIndex = 0;
  // Samples in a row (up to the line size) that wrote 0 to both lines.
  int mZeroRun = 0;
  double mLastL = 0.0, mLastR = 0.0;

  // Feedback filters: DC blocker then one-pole low-pass, per side.
  double mDcXL = 0.0, mDcYL = 0.0, mDcXR = 0.0, mDcYR = 0.0;
  double mLpL = 0.0, mLpR = 0.0;
  double mDcPole = 0.0;
  double mLpCoef = 1.0;

  double mPhaseL = 0.0, mPhaseR = 0.0;
  double mIncrement = 0.0;
  double mRateHz = 0.0;  // 0 until P0 is set

  double mDelayMs = 2.0;
  double mBaseDelay = 0.0;
  double mDepth = 0.0;
  double mFeedback = 0.0;
  bool mStereo = false;
  double mMix = 0.0;
  double mPolarity = 1.0;
  bool mThroughZero = false;
};

}  // namespace qrvn::dsp
