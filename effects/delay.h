#pragma once
// Stereo echo fed from the mono sum: a note value at the host tempo or a free
// time, damped feedback, optional ping-pong, echo width and an equal-power
// dry/wet mix. Time changes never jump the read position; they crossfade
// from the old to the new position over 20 ms.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"

namespace qrvn::dsp {

class Delay final : public EffectBase {
 public:
  Delay() = default;

  // Sizes both lines (2.5 s at the new rate); the only place that allocates.
  void Prepare(double sampleRate) override;
  void Reset() override;
  void MakeResident() const override {
    mLineL.MakeResident();
    mLineR.MakeResident();
  }
  void SetParam(int index, double value) override;
  // A new time crossfades from the old one.
  bool GlidesItself(int index) const override { return index == 1 || index == 2; }
  bool Settling() const override { return mXfadePos < mXfadeLength; }
  void SetTempo(double bpm) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;

  // Read-only views of the current settings and delay state (editor dumps, tests).
  double SampleRate() const { return mRate; }
  double Tempo() const { return mTempo; }
  bool FreeMode() const { return mFree; }
  int NoteIndex() const { return mNoteIndex; }
  double FreeTimeMs() const { return mFreeTimeMs; }
  bool PingPong() const { return mPingPong; }
  double Feedback() const { return mFeedback; }
  double DampingCoefficient() const { return mDamping; }
  double Width() const { return mWidth; }
  double Mix() const { return mMix; }
  double DryGain() const { return mDryGain; }
  double WetGain() const { return mWetGain; }
  int LineLength() const { return mLength; }
  double CurrentDelay() const { return mCurrentDelay; }
  double PreviousDelay() const { return mPreviousDelay; }
  int32_t CrossfadePosition() const { return mXfadePos; }
  int32_t CrossfadeLength() const { return mXfadeLength; }

 private:
  double TargetDelay() const;
  void Retime(bool crossfade);
  void ApplyDamping();
  // Where a linear read at a fractional delay behind the write index falls.
  struct ReadPosition {
    std::size_t i0 = 0, i1 = 0;
    double f = 0.0;  // weight of i1
  };
  ReadPosition Position(double delay) const;
  ReadPosition PositionAt(int write, double delay) const;
  // The state carried from sample to sample, copied into locals.
  struct LoopState {
    Stereo2 damp;  // left in lane 0, right in lane 1
    int zeroRun, write;
  };
  // The settings the feedback and mix read, copied into locals: the line
  // and output stores could alias the members, which would make every
  // sample reload them.
  struct Settings {
    double damping, feedback, width, wet, dry;
    bool pingPong;
    int length;
  };
  Settings CurrentSettings() const;
  static void FeedBack(double rL, double rR, double& left, double& right, LoopState& st, const Settings& k,
                       double* lineL, double* lineR);
  static double Read(const ZeroedLine& line, const ReadPosition& pos);
  // Samples of ProcessBlock outside a crossfade, fewer than the delay: none
  // of them reads what another writes.
  template <bool kPingPong>
  void RunStretch(double* left, double* right, int n);

  double mRate = kDefaultEffectRate;
  double mTempo = 120.0;
  ZeroedLine mLineL;
  ZeroedLine mLineR;
  int mLength = 0;
  int mWrite = 0;
  double mDampL = 0.0;
  double mDampR = 0.0;
  double mDamping = 1.0;      // 1 = no damping
  double mToneCutoff = -1.0;  // Hz of the last Tone value; negative: never set
  bool mFree = false;
  int mNoteIndex = 3;  // "1/16"
  double mFreeTimeMs = 350.0;
  bool mPingPong = false;
  double mFeedback = 0.0;
  double mWidth = 1.0;
  double mMix = 0.0;
  double mDryGain = 1.0;
  double mWetGain = 0.0;
  double mCurrentDelay = 0.0;
  double mPreviousDelay = 0.0;
  int32_t mXfadePos = 0;
  int32_t mXfadeLength = 0;
  // Samples in a row (up to the line length) that wrote 0 to both lines:
  // at the line length both lines hold only zeros.
  int mZeroRun = 0;
};

}  // namespace qrvn::dsp
