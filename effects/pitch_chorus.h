#pragma once
// Pitch chorus: two pitch-shifted voices (A to the left output, B to the
// right), each detuned by up to 50 cents with two cross-faded read windows,
// delayed by up to 500 ms and modulated by a sine LFO, with low-passed
// feedback and an equal-power wet/dry mix.
//
// A voice reads its line through two taps half a window apart. Each tap's
// delay falls by (ratio - 1) a sample while the write index advances by
// one, so its read point moves by the ratio: the pitch. A tap travels
// kWindowTravel samples across its window and then jumps back by about as
// much, where its window's weight is 0; the window runs as long as the
// travel takes (kWindowTravel / |ratio - 1| samples: 1.5 s at 50 cents),
// and at ratio 1 both stand still, the tap in the middle of its window
// alone heard. Windows of a fixed length would have to give back each
// one's drift at its end, and the voice would keep the input's pitch with
// sidebands at the windows' rate.
//
// Where a tap jumps back it lands within kAlignSpan samples of the far end
// of its travel, at the place whose recent past is most like the other
// tap's, which is then alone heard: on a held note a whole number of the
// note's periods behind it. The two then rise and fall in step through the
// crossfade (weights sin^2 and cos^2, adding to 1), so a held note keeps
// its level, and no period is lost or gained at a jump, so over seconds the
// note sounds at the Pitch.
#include <vector>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"

namespace qrvn::dsp {

struct PitchChorusVoice {
  ZeroedLine line;  // sized by Prepare, never on the audio thread
  int writeIndex = 0;
  double phaseA = 0.0;  // where each window stands, 0..1; its weight is sin^2(pi phase)
  double phaseB = 0.5;
  double tapA = 0.0;    // each window's tap (samples): its phase's place plus its landing
  double tapB = 0.0;
  double landA = 0.0;   // where each tap landed at its last jump, from the far end of its travel
  double landB = 0.0;
  // Parked (by a Reset, or a line that holds only silence), the windows
  // stand at 0 and 0.5 until the line holds enough sound to land window A.
  bool parked = true;
  int sounding = 0;  // samples of sound (not silence) written since the windows parked
  int quiet = 0;     // silent samples written in a row
  double ratio = 1.0;
  double delay = 0.0;  // samples
  double lfoPhase = 0.0;
  double last = 0.0;
  double lp = 0.0;
};

class PitchChorus final : public EffectBase {
 public:
  static constexpr double kWindowTap = 1536.0;     // samples: the tap in the middle of a window
  static constexpr double kWindowTravel = 2040.0;  // samples a tap travels over its window
  static constexpr int kAlignSpan = 512;           // samples a landing may lie either way: from 4 to 3068
  static constexpr int kAlignLength = 512;         // samples of past compared at a landing
  // Samples of sound (beyond the voice's delay and modulation) the line
  // holds before window A first lands: all it compares.
  static constexpr int kSettle = static_cast<int>(kWindowTap + kWindowTravel / 2) + kAlignSpan + kAlignLength;
  static constexpr int kLineHeadroom = 4112;        // line length beyond the longest voice delay

  PitchChorus();

  // Sizes the voice lines (they only ever grow): allocates, so never call
  // it from the audio thread.
  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0/P1 pitch of A/B, P2/P3 delay of A/B, P4 mod depth, P5 mod rate,
  // P6 feedback, P7 mix.
  void SetParam(int index, double value) override;
  // Before the first Prepare the voice lines are empty and audio passes
  // through unchanged.
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  void MakeResident() const override {
    mVoiceA.line.MakeResident();
    mVoiceB.line.MakeResident();
  }

  double SampleRate() const { return mSampleRate; }
  const PitchChorusVoice& VoiceA() const { return mVoiceA; }
  const PitchChorusVoice& VoiceB() const { return mVoiceB; }
  double DetuneCentsA() const { return mDetuneA; }
  double DetuneCentsB() const { return mDetuneB; }
  double Depth() const { return mDepth; }
  double RateHz() const { return mRateHz; }
  double Feedback() const { return mFeedback; }
  double Mix() const { return mMix; }

  // Line length needed at a sample rate: 2 ms of modulation, 500 ms of
  // delay and room for the pitch windows.
  static int LineLengthFor(double sampleRate);

 private:
  void UpdateVoiceDelay(PitchChorusVoice& voice, double delayMs) const;
  void ClearVoice(PitchChorusVoice& voice, double lfoPhase);
  static void Park(PitchChorusVoice& voice);
  static double TapAt(double phase) { return kWindowTap + (0.5 - phase) * kWindowTravel; }
  // Where a tap whose nominal place is `nominal` lands: the offset, within
  // kAlignSpan, whose past best matches that of the heard tap at `heard`.
  static double Landing(const PitchChorusVoice& voice, double nominal, double heard, double beyond);
  double RunVoice(PitchChorusVoice& voice, double x, double modulation);

  double mSampleRate = kDefaultEffectRate;
  PitchChorusVoice mVoiceA;
  PitchChorusVoice mVoiceB;

  double mDetuneA = 9.0;   // cents
  double mDetuneB = -9.0;  // cents
  double mDelayMsA = 0.0;
  double mDelayMsB = 25.0;
  double mDepth = 0.0;     // v of P4
  double mRateHz = 0.5;
  double mFeedback = 0.0;
  double mMix = 0.5;
  double mWetGain = 0.0;   // sin(mix * pi / 2)
  double mDryGain = 0.0;   // cos(mix * pi / 2)
  double mIncrement = 0.0;
  double mDepthSamples = 0.0;
  double mLpCoef = 0.0;
};

}  // namespace qrvn::dsp
