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
    ring_.MakeResident();
    for (int c = 0; c < kNumCores; ++c) {
      if (weight_[c] > 0.0 || target_[c] > 0.0) MakeCoreResident(c);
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
    touchingCore_.store(c + 1, std::memory_order_seq_cst);
    if ((residentCores_.load(std::memory_order_seq_cst) & (1u << c)) == 0) MakeCoreResident(c);
    touchingCore_.store(0, std::memory_order_release);
  }
  void WaitForResidentLines(bool on) override { waitForLines_ = on; }

  double SampleRate() const { return rate_; }
  int SelectedAlgorithm() const { return algorithm_; }
  double CurrentWeight(int core) const { return weight_[core]; }
  double TargetWeight(int core) const { return target_[core]; }
  double CrossfadeStep() const { return step_; }
  double PreDelaySamples() const { return preDelay_; }
  int PreDelayRingSize() const { return ringSize_; }
  double ToneCoef() const { return toneCoef_; }
  double Width() const { return width_; }
  double DryGain() const { return dry_; }
  double WetGain() const { return wet_; }
  const HallCore& Hall() const { return hall_; }
  const PlateCore& Plate() const { return plate_; }
  const RoomCore& Room() const { return room_; }

 private:
  void SelectAlgorithm(int algorithm);
  // The algorithm the knob chose, once its core's lines are resident.
  void TakeWantedAlgorithm() {
    if (wanted_ != algorithm_ && CoreResident(wanted_) && MayPlay(wanted_)) SelectAlgorithm(wanted_);
  }
  // Whether the audio thread may start playing a core: not while another
  // thread makes its lines resident.
  bool MayPlay(int core) const { return touchingCore_.load(std::memory_order_seq_cst) != core + 1; }
  static int ChosenAlgorithm(const double* knobs);
  bool CoreResident(int core) const { return (residentCores_.load(std::memory_order_acquire) & (1u << core)) != 0; }
  void MakeCoreResident(int core) const {
    cores_[core]->MakeResident();
    residentCores_.fetch_or(1u << core, std::memory_order_release);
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

  double rate_ = kDefaultEffectRate;
  ZeroedLine ring_;
  int ringW_ = 0;
  int ringSize_ = kPreDelaySize;  // a power of two, set for the rate by Prepare
  int ringZeroRun_ = kPreDelaySize;  // zeros written in a row, up to the ring size
  double preDelay_ = 0.0;
  double inState_ = 0.0;
  double inCoef_ = 1.0;

  HallCore hall_;
  PlateCore plate_;
  RoomCore room_;
  ReverbCore* cores_[kNumCores] = {&hall_, &plate_, &room_};
  double weight_[kNumCores] = {0.0, 1.0, 0.0};
  double target_[kNumCores] = {0.0, 1.0, 0.0};
  double step_ = 1.0;
  int algorithm_ = kPlate;
  int wanted_ = kPlate;  // the algorithm knob's choice
  bool waitForLines_ = false;
  // Bit c: core c's lines are resident (or written by the audio thread,
  // which it alone then touches). Cleared by Prepare, which may hand out
  // new lines.
  mutable std::atomic<uint32_t> residentCores_{0};
  // The core another thread makes resident now, plus one (0: none).
  mutable std::atomic<int> touchingCore_{0};

  // The last rate-dependent knob values, so Prepare can re-derive their
  // coefficients for a new sample rate (unset knobs keep construction values).
  double preDelayMs_ = 0.0;
  std::optional<double> dampingKnob_;
  std::optional<double> toneKnob_;

  double toneL_ = 0.0;
  double toneR_ = 0.0;
  double toneCoef_ = 1.0;
  double width_ = 1.0;
  double dry_ = 1.0;
  double wet_ = 0.0;
};

}  // namespace qrvn::dsp
