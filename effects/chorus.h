#pragma once
// The three chorus effects: a synthesizer-style two-line chorus set by model
// and mode, a studio chorus with a compander around each line, and a
// multi-voice digital chorus with feedback. All lines have fixed lengths and
// are taken at construction, so nothing allocates afterwards; their pages
// become resident only once the chorus plays (or the chain makes them so).
#include <array>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"

namespace qrvn::dsp {

// Two modulated lines fed from the mono sum, in antiphase, with low-pass
// filters around them; model (60 / 106) and mode (I / II / I+II) pick one
// row of fixed settings, the user only adds width and amount.
class SynthChorus final : public EffectBase {
 public:
  static constexpr int kLineLength = 4096;  // power of two: indexes wrap by masking

  SynthChorus() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  void MakeResident() const override {
    mA.buffer.MakeResident();
    mB.buffer.MakeResident();
  }
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;
  void ProcessBlock(double* left, double* right, int count) override;

  // Read-only views of the current settings (editor dumps, tests).
  double SampleRate() const { return mRate; }
  int Model() const { return mModel; }
  int Mode() const { return mMode; }
  double Width() const { return mWidth; }
  double Mix() const { return mMix; }
  double DelaySamples() const { return mDelay; }
  double Depth() const { return mDepth; }
  double LfoIncrement() const { return mLfoIncrement; }
  double InputLowPassCoefficient() const { return mInLpCoef; }
  double OutputLowPassCoefficient() const { return mOutLpCoef; }
  double Normaliser() const { return mNormaliser; }

 private:
  struct Line {
    ZeroPageLine<kLineLength> buffer;
    int write = 0;
    double inLp = 0.0;
    double outLp = 0.0;
    // Samples in a row (up to the line length) that wrote 0 to the line.
    int zeroRun = kLineLength;
  };

  void ApplyModelRow();
  void RecomputeNormaliser();
  double RunLine(Line& line, double mono, double lfo, double sign);

  double mRate = kDefaultEffectRate;
  Line mA;
  Line mB;
  int mModel = 0;
  int mMode = 0;
  double mWidth = 1.0;
  double mMix = 1.0;
  // Row 0 at 48 kHz until the first Prepare applies the row properly.
  double mDelay = 345.6;
  double mDepth = 0.16;
  double mWet = 0.86;
  double mDirect = 0.92;
  double mInputGain = 1.18;
  double mWidthFactor = 1.0;
  double mInLpCoef = 0.5;
  double mOutLpCoef = 0.5;
  double mLfoIncrement = 0.0;
  double mNormaliser = 1.0;
  double mPhase = 0.0;
};

// Two lines (one per side) with a compander around each: the wet signal is
// compressed before the line and expanded after it, like a bucket-brigade
// studio unit. Four fixed modes and width; the dry signal always passes.
class StudioChorus final : public EffectBase {
 public:
  static constexpr int kLineLength = 4096;
  // What the compressor ahead of the line multiplies by (and the expander after it divides by).
  static constexpr double kCompanderGain = 1.18;

  StudioChorus() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  void MakeResident() const override {
    mCh.bufferL.MakeResident();
    mCh.bufferR.MakeResident();
  }
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;

  double SampleRate() const { return mRate; }
  int Mode() const { return mMode; }
  double Width() const { return mWidth; }
  double Level() const { return mLevel; }
  double DelaySamples() const { return mDelay; }
  double DepthSamples() const { return mDepth; }
  double LfoIncrement() const { return mLfoIncrement; }

 private:
  // Both channels run through identical filters and compander, so their
  // states are kept side by side, left in lane 0 and right in lane 1.
  struct Channels {
    ZeroPageLine<kLineLength> bufferL;
    ZeroPageLine<kLineLength> bufferR;
    int write = 0;
    Stereo2 hpPrevIn = {0.0, 0.0};
    Stereo2 hpOut = {0.0, 0.0};
    Stereo2 preLp = {0.0, 0.0};
    Stereo2 postLp = {0.0, 0.0};
    Stereo2 env = {0.0, 0.0};
    // Samples in a row (up to the line length) that wrote 0 to both lines.
    int zeroRun = kLineLength;
  };

  // The running state of Channels and the LFO phase, held in locals over a
  // block: the line stores could alias the members, which would put a store
  // and a reload on each filter's sample-to-sample chain.
  struct Flow {
    int write;
    Stereo2 hpPrevIn;
    Stereo2 hpOut;
    Stereo2 preLp;
    Stereo2 postLp;
    Stereo2 env;
    int zeroRun;
    double phase;
  };

  // The settings a block reads, copied into locals: the line stores could
  // alias the members, which would make every sample reload them.
  struct Knobs {
    double hpCoef, lpCoef, attack, release, delay, depth, lfoIncrement, width, level;
    double* lineL;
    double* lineR;
  };

  // Longest stretch of samples taken stage by stage (see ProcessBlock).
  static constexpr int kMaxStretch = 64;

  void ApplyMode();
  // The filters' flush of tiny values: with kFlush as always; without, left
  // out and what it would have changed noted in `changed`.
  template <bool kFlush>
  static void Front(Flow& ch, const Knobs& k, double left, double right, Stereo2& pre, Stereo2& env,
                    Stereo2& changed);
  static Stereo2 Read(Flow& ch, const Knobs& k);
  // ProcessBlock's work (count > 0), built once for the baseline and once
  // for AVX2.
  void Run(double* left, double* right, int count);
  void RunBaseline(double* left, double* right, int count);
  void RunAvx2(double* left, double* right, int count);
  template <bool kFlush>
  static void Back(Flow& ch, const Knobs& k, Stereo2 reads, Stereo2 gain, double& left, double& right,
                   Stereo2& changed);
  template <bool kFlush>
  static bool BackAndFront(Flow& flow, const Knobs& kn, const Stereo2* reads, const Stereo2* gain, double* l,
                           double* r, int n, const double* nextL, const double* nextR, int next, Stereo2* preNext,
                           Stereo2* gainNext);

  double mRate = kDefaultEffectRate;
  Channels mCh;
  int mMode = 0;
  double mWidth = 1.0;
  double mLevel = 0.31622776601683794;  // -10 dB
  double mDelay = 360.0;
  double mDepth = 96.0;
  double mLfoIncrement = 0.0;
  double mHpCoef = 0.99;
  double mLpCoef = 0.5;
  double mAttack = 0.0;
  double mRelease = 0.0;
  double mPhase = 0.0;
  // Samples per stretch: short enough that no read of a stretch reaches
  // what a later sample of the same stretch writes.
  int mStretch = 1;
};

// One to four sine-modulated voices reading two lines (the right side in
// antiphase), with rate spread between the voices and a soft-clipped,
// DC-blocked, low-passed feedback path.
class DigitalChorus final : public EffectBase {
 public:
  static constexpr int kLineLength = 8192;
  static constexpr int kMaxVoices = 4;

  DigitalChorus() = default;

  void Prepare(double sampleRate) override;
  void Reset() override;
  void MakeResident() const override {
    mLineL.MakeResident();
    mLineR.MakeResident();
  }
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  bool AtRest() const override;
  void AdvanceSilence(int count) override;

  double SampleRate() const { return mRate; }
  double RateHz() const { return mRateHz; }
  double DepthSamples() const { return mDepth; }
  double BaseDelaySamples() const { return mBaseDelay; }
  double Mix() const { return mMix; }
  double Feedback() const { return mFeedback; }
  double Width() const { return mWidth; }
  int Voices() const { return mVoices; }
  double Spread() const { return mSpread; }
  double Phase(int voice) const { return mPhase[voice & (kMaxVoices - 1)]; }
  double Increment(int voice) const { return mIncrement[voice & (kMaxVoices - 1)]; }

 private:
  struct FeedbackPath {
    double dcPrevIn = 0.0;
    double dcOut = 0.0;
    double lp = 0.0;
  };

  void RecomputeIncrements();
  void ApplyDepth();
  double RunFeedback(FeedbackPath& path, double x) const;

  double mRate = kDefaultEffectRate;
  ZeroPageLine<kLineLength> mLineL;
  ZeroPageLine<kLineLength> mLineR;
  int mWrite = 0;
  // Samples in a row (up to the line length) that wrote 0 to both lines.
  int mZeroRun = kLineLength;
  FeedbackPath mFbL;
  FeedbackPath mFbR;
  double mDcCoef = 0.0;
  double mLpCoef = 1.0;
  std::array<double, kMaxVoices> mPhase{};
  std::array<double, kMaxVoices> mIncrement{};
  double mRateHz = 0.5;
  double mDepth = 200.0;
  double mBaseDelay = 350.0;
  double mMix = 0.0;
  double mFeedback = 0.0;
  double mWidth = 1.0;
  int mVoices = 2;
  double mSpread = 0.3;
  // The last Depth value, so a new sample rate keeps the depth in time
  // rather than in samples (negative: never set).
  double mDepthParam = -1.0;
};

}  // namespace qrvn::dsp
