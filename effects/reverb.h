#pragma once
// The chain's reverberation: mono sum, pre-delay, 9 kHz input low-pass, one
// of three algorithm cores (crossfaded over 50 ms when the algorithm
// changes), tone low-pass, width and an equal-power dry/wet mix.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "effects/effect_base.h"
#include "effects/zeroed_line.h"
#include "effects/hall_core.h"
#include "effects/plate_core.h"
#include "effects/reverb_core.h"
#include "effects/room_core.h"

namespace qrvn::dsp {

class Reverb final : public EffectBase {
 public:
  enum Algorithm : int { kHall = 0, kPlate = 1, kRoom = 2 };
  static constexpr int kNumCores = 3;
  static constexpr int kPreDelaySize = 65536;
  static constexpr double kMaxPreDelay = 65532.0;

  Reverb();
  Reverb(const Reverb&) = delete;
  Reverb& operator=(const Reverb&) = delete;

  void Prepare(double sampleRate) override;
  void Reset() override;
  // P0 mode, P1 pre-delay, P2 decay, P3 damping, P4 diffusion, P5 tone,
  // P6 width, P7 mix.
  void SetParam(int index, double value) override;
  void Process(double& left, double& right) override;
  void ProcessBlock(double* left, double* right, int count) override;
  // At rest when the pre-delay holds only zeros, the filters are at 0, no
  // crossfade runs and every core that plays is at rest.
  bool AtRest() const override;
  void AdvanceSilence(int count) override;
  // The pre-delay ring and each core that plays or is about to (the
  // algorithm knob picks one; the others stay off resident memory until
  // chosen).
  void MakeResident() const override {
    mRing.MakeResident();
    for (int c = 0; c < kNumCores; ++c) {
      if (mWeight[c] > 0.0 || mTarget[c] > 0.0) MakeCoreResident(c);
    }
  }
  // And the core the algorithm knob is about to choose.
  void MakeResidentFor(const double* knobs) const override;
  bool KnobLinesResident(const double* knobs) const override { return CoreResident(ChosenAlgorithm(knobs)); }
  // A core whose lines are not resident plays nothing and is cleared by
  // nothing (a line never written is not cleared), so its lines are made
  // resident while the reverb runs. Each side announces itself before it
  // looks at the other (sequentially consistent, so at least one sees the
  // other): this side the core it is about to touch, the audio thread the
  // core it is about to play, by its bit (see MayPlay).
  void MakeKnobLinesResident(const double* knobs) const override {
    const int c = ChosenAlgorithm(knobs);
    mTouchingCore.store(c + 1, std::memory_order_seq_cst);
    if ((mResidentCores.load(std::memory_order_seq_cst) & (1u << c)) == 0) MakeCoreResident(c);
    mTouchingCore.store(0, std::memory_order_release);
  }
  void WaitForResidentLines(bool on) override { mWaitForLines = on; }

  double SampleRate() const { return mRate; }
  int SelectedAlgorithm() const { return mAlgorithm; }
  double CurrentWeight(int core) const { return mWeight[core]; }
  double TargetWeight(int core) const { return mTarget[core]; }
  double CrossfadeStep() const { return mStep; }
  double PreDelaySamples() const { return mPreDelay; }
  int PreDelayRingSize() const { return mRingSize; }
  double ToneCoef() const { return mToneCoef; }
  double Width() const { return mWidth; }
  double DryGain() const { return mDry; }
  double WetGain() const { return mWet; }
  const HallCore& Hall() const { return mHall; }
  const PlateCore& Plate() const { return mPlate; }
  const RoomCore& Room() const { return mRoom; }

 private:
  void SelectAlgorithm(int algorithm);
  // The algorithm the knob chose, once its core's lines are resident.
  void TakeWantedAlgorithm() {
    if (mWanted != mAlgorithm && CoreResident(mWanted) && MayPlay(mWanted)) SelectAlgorithm(mWanted);
  }
  // Whether the audio thread may start playing a core: not while another
  // thread makes its lines resident.
  bool MayPlay(int core) const { return mTouchingCore.load(std::memory_order_seq_cst) != core + 1; }
  static int ChosenAlgorithm(const double* knobs);
  bool CoreResident(int core) const { return (mResidentCores.load(std::memory_order_acquire) & (1u << core)) != 0; }
  void MakeCoreResident(int core) const {
    mCores[core]->MakeResident();
    mResidentCores.fetch_or(1u << core, std::memory_order_release);
  }
  void StepWeight(int core);
  // The running filter and ring state, held in locals over a block: the
  // output stores could alias the members, which would put a store and a
  // reload on each filter's sample-to-sample chain.
  struct Flow {
    double in;
    double toneL;
    double toneR;
    int w;
    int zeroRun;
  };
  // The input low-pass's and the tone filters' flush of tiny values: with
  // kFlush as always; without, left out and what it would have changed
  // noted in `changed`.
  template <bool kFlush = true>
  double InputSample(Flow& flow, double inL, double inR, Stereo2& changed);
  double InputSample(Flow& flow, double inL, double inR) {
    Stereo2 unused;
    return InputSample<true>(flow, inL, inR, unused);
  }
  template <bool kFlush>
  bool MixSteadyRun(Flow& flow, int core, const double* coreL, const double* coreR, int n, double* outL,
                    double* outR, const double* nextL, const double* nextR, int next, double* in);
  void MixSteady(Flow& flow, int core, const double* coreL, const double* coreR, int n, double* outL, double* outR,
                 const double* nextL, const double* nextR, int next, double* in);
  bool RingReadsStayBehind(int n) const;
  void MixSample(Flow& flow, const double* coreL, const double* coreR, int stride, double& left, double& right);
  int PlayingSamples(int core, int count) const;
  void ApplyPreDelay();
  void ApplyTone();

  double mRate = kDefaultEffectRate;
  ZeroedLine mRing;
  int mRingW = 0;
  int mRingSize = kPreDelaySize;  // a power of two, set for the rate by Prepare
  int mRingZeroRun = kPreDelaySize;  // zeros written in a row, up to the ring size
  double mPreDelay = 0.0;
  double mInState = 0.0;
  double mInCoef = 1.0;

  HallCore mHall;
  PlateCore mPlate;
  RoomCore mRoom;
  ReverbCore* mCores[kNumCores] = {&mHall, &mPlate, &mRoom};
  double mWeight[kNumCores] = {0.0, 1.0, 0.0};
  double mTarget[kNumCores] = {0.0, 1.0, 0.0};
  double mStep = 1.0;
  int mAlgorithm = kPlate;
  int mWanted = kPlate;  // the algorithm knob's choice
  bool mWaitForLines = false;
  // Bit c: core c's lines are resident (or written by the audio thread,
  // which it alone then touches). Cleared by Prepare, which may hand out
  // new lines.
  mutable std::atomic<uint32_t> mResidentCores{0};
  // The core another thread makes resident now, plus one (0: none).
  mutable std::atomic<int> mTouchingCore{0};

  // The last rate-dependent knob values, so Prepare can re-derive their
  // coefficients for a new sample rate (unset knobs keep construction values).
  double mPreDelayMs = 0.0;
  std::optional<double> mDampingKnob;
  std::optional<double> mToneKnob;

  double mToneL = 0.0;
  double mToneR = 0.0;
  double mToneCoef = 1.0;
  double mWidth = 1.0;
  double mDry = 1.0;
  double mWet = 0.0;
};

}  // namespace qrvn::dsp
