// The engine of one OPZ chip: channels, operators, clocking and output, with
// the callback interfaces between the engine and its host.
#pragma once

#include <array>
#include <cstdint>

#include "engine/opz_registers.h"

namespace qrvn::opz {

class Engine;

// The sample loop of one or more chips, written once over a lanes type
// (engine/opz_kernel.cpp builds it per instruction set).
template <typename Lanes>
struct Wavefront;

// A sounding channel over a run of samples, as the channel-by-channel loop
// hands it to the kernels' lanes, one sample a lane. Each operator's phase
// before the run and its step; where the step moves from sample to sample
// (LFO PM, fixed frequency: bit k of `varying` for operator k) its doubled
// phase at each sample instead; each operator's gain at each sample. O1's
// outputs when the channel has feedback (O1 then waits on the samples
// before and is computed one by one), else null, and O1's outputs are
// stored in y1Out. The channel's values are stored, and stored into
// (`first`) or added to the left and right sums where its output switches
// are on.
struct SoundingRun {
  static constexpr uint32_t kSamples = 64;  // a multiple of every lanes' width
  const float* waves;
  uint32_t wave[4];
  int32_t route[9];
  uint32_t phase[4];
  uint32_t step[4];
  uint32_t varying;
  const uint32_t (*twicePhase)[kSamples];
  const float (*gain)[kSamples];
  const int32_t* y1;
  int32_t* y1Out;
  const int32_t* noise;  // channel 7's O4 plays these instead of its waveform, or null
  int32_t toLeft;
  int32_t toRight;
  uint32_t count;
  bool first;
  int32_t* values;
  int32_t* left;
  int32_t* right;
};

// The sample loops the chip core is built with. The wide ones are built on
// every x86-64 compiler and taken only where the processor has them.
enum class ChipKernel { kScalar, kSse2, kAvx2, kAvx512Pairs, kAvx512Stages };

// The loop the active instruction-set path (engine/simd_path.h) runs for
// `chips` busy chips computed together; the engine calls the one named here.
ChipKernel ActiveChipKernel(uint32_t chips);

// "scalar", "sse2", "avx2", "avx512-pairs" or "avx512-stages".
const char* ChipKernelName(ChipKernel kernel);

// A chip with at most this many channels sounding computes them one by one
// and leaves the silent ones out (their phases and feedback history move on
// in one step where they are read), rather than computing its eight
// channels side by side: the same samples, for a fraction of the work when
// a few notes play. The limit of the active instruction-set path.
uint32_t SoundingChannelLimit();
// Sets the limit for tests and benchmarks (0: every chip computes its eight
// channels together; 8: every chip computes channel by channel); a value
// above 8 restores the path's own. Call it while nothing renders.
void SelectSoundingChannelLimit(uint32_t channels);

// DAC rounding of one chip output sum: clamps to -32768..32767, then keeps
// 10 significant bits (a 3-bit exponent), truncating toward minus infinity.
int32_t DacRound(int32_t v);

// A channel's operator sum scaled by 1/4, rounded to nearest with halves
// away from zero, clamped to -32768..32767.
int32_t RoundChannelSum(int32_t sum);

// What the host may call back into the engine.
class EngineCallbacks {
public:
  virtual ~EngineCallbacks() = default;
  virtual void EngineModeWrite(uint8_t data) = 0;
};

// Host side of the chip. The base behaviour forwards mode writes to the
// engine and ignores the rest (the busy time and the external output lines
// are not observed in this system).
class HostInterface {
public:
  virtual ~HostInterface() = default;
  virtual void ModeWrite(uint8_t data) {
    if (engine != nullptr) engine->EngineModeWrite(data);
  }
  virtual void SetBusyEnd(uint32_t /*clocks*/) {}
  // Receives bits 7..6 of register 0x1B (the chip's external output lines).
  virtual void ExternalWrite(uint8_t /*lines*/) {}

  // Set by the engine's constructor.
  EngineCallbacks* engine = nullptr;
};

// One operator n = 8 x slot + channel.
class Operator {
public:
  static constexpr uint32_t kNoPmWord = 0xFFFFFFFFu;  // never a 16-bit PM word
  static constexpr uint32_t kEgSilent = 0x10000u;

  uint32_t ChannelIndex() const { return mChannel; }
  uint32_t Index() const { return mIndex; }
  uint32_t Phase() const { return *mPhase; }
  // Bits 0..9 integer attenuation (0 loudest), bits 10..11 fraction.
  uint16_t Attenuation() const { return mAttenuation; }
  uint32_t AttenuationInt() const { return mAttenuation & 0x3FF; }
  uint8_t State() const { return mEnvState; }
  uint8_t KeyState() const { return mKeyState; }
  uint8_t LiveKeyOn() const { return mLiveKeyOn; }
  const OperatorCache& Cache() const { return mCache; }

private:
  friend class Engine;
  friend class Channel;

  void Init(uint32_t index, Registers* regs);
  void Reset();
  void RefreshCache();
  // Applies a key state change; reports whether the operator is active.
  bool ApplyKeyState();
  // check: the attenuation, state or cache changed since the last clock.
  void ClockEnvelope(uint32_t n, bool check);
  void UpdateEgIndex();
  void UpdateEgRate();

  uint32_t mChannel = 0;
  uint32_t mIndex = 0;
  uint32_t mLane = 0;  // position in the engine's lane arrays
  // The phase, step and gain-table index live in the engine's lane arrays
  // (computed for eight channels at once); these point at this operator's.
  uint32_t* mPhase = nullptr;
  uint32_t* mStep = nullptr;
  // *mEgIndex: envelope and total level as a gain-table index before LFO
  // AM, or kEgSilent while the envelope is past the audible range; kept up
  // to date whenever the attenuation or the cache changes.
  uint32_t* mEgIndex = nullptr;
  uint32_t* mGainDirty = nullptr;  // engine's lanes whose gain must be redone
  uint32_t* mEgCheck = nullptr;    // engine's lanes whose envelope must be rechecked
  // This operator's mEgSkipMask in the engine's lanes, or kEgParked while
  // its envelope cannot move.
  uint32_t* mEgSkipLane = nullptr;
  static constexpr uint32_t kEgParked = 0xFFFFFFFFu;
  uint16_t mAttenuation = 1023;
  uint8_t mEnvState = kEnvRelease;
  uint8_t mKeyState = 0;
  uint8_t mLiveKeyOn = 0;
  OperatorCache mCache{};
  // Envelope rate values for mEgRateState (0: stale). They depend only on
  // the state and the cache, so they are rebuilt when either changes rather
  // than at every envelope clock.
  uint8_t mEgRateState = 0;
  uint8_t mEgRateShift = 0;    // step shift of the effective rate
  uint8_t mEgRateK = 0;        // increment scale (decay/release side)
  uint8_t mEgRateMax = 0;      // raw rate >= 62 (instant attack)
  uint32_t mEgSkipMask = 0;    // counter bits that must be 0 for a step
  uint32_t mEgIncrements = 0;  // increment pattern of the effective rate
  uint32_t mAmMask = 0;       // all ones when AM is enabled
  uint8_t mFixedMode = 0;     // fixed-frequency mode (cached)
  Registers* mRegs = nullptr;
};

// One channel of four operators computed in the order O1..O4.
class Channel {
public:
  uint32_t Index() const { return mIndex; }
  int16_t FeedbackHistory(uint32_t i) const { return static_cast<int16_t>(*mFeedback[i & 1]); }
  int16_t FeedbackInput() const { return static_cast<int16_t>(*mFeedbackIn); }

private:
  friend class Engine;

  void Init(uint32_t index, Registers* regs, Engine* engine);
  void Reset();
  // refresh: the registers feeding the operators' data may have changed
  // since it was last cached (otherwise the cache, the rate values and the
  // steps stand as they are).
  bool Prepare(bool refresh);

  uint32_t mIndex = 0;
  // The feedback history (oldest first) and input live in the engine's
  // channel lanes as sign-extended 16-bit values.
  std::array<int32_t*, 2> mFeedback{};
  int32_t* mFeedbackIn = nullptr;
  std::array<Operator*, 4> mOps{};     // O1..O4
  // Channel registers cached at every prepare (any write prepares again
  // before the next sample).
  uint32_t mWord = 0;       // algorithm word
  uint8_t mAms1 = 0;
  uint8_t mAms2 = 0;
  uint8_t mFeedbackLevel = 0;
  uint8_t mLeftOn = 0;
  uint8_t mRightOn = 0;
  Registers* mRegs = nullptr;
  Engine* mEngine = nullptr;
};

class Engine : public EngineCallbacks {
public:
  explicit Engine(HostInterface& host);
  ~Engine() override;

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Reset();
  // True when no operator is keyed and every envelope is past the audible
  // range, or, for a modulator of carriers that all are, has nothing left
  // to move: the chip sounds nothing and will not until a key-on.
  bool AtRest() const;
  // Only while AtRest: every clock that runs on by itself (envelope
  // counter, LFO and noise generators, phases, the periodic prepare) goes
  // back to where Reset leaves it, and the operators to their power-on
  // envelopes; the registers stay as written. What follows depends only on
  // what the chip is told from here on.
  void ReAnchorClocks();
  // Register write at index 0..0x18F with the redirections of the map; 0x14
  // goes to the host's mode-write callback. Larger indices are ignored.
  void WriteRegister(uint16_t index, uint8_t data);
  // count samples as (left, right) int32 pairs.
  void Generate(int32_t* output, uint32_t count);
  // Generate, also storing after each sample i what the per-channel capture
  // holds then: channel c's value at channels[c * count + i]. Capture must
  // be on.
  void GenerateCaptured(int32_t* output, int32_t* channels, uint32_t count);
  void KeyOnOff(uint32_t channel, uint32_t mask);
  // True while the chip is silent and its operators' envelope clocks can
  // change nothing: then only the counters, the LFOs, the noise and the
  // phases need to advance. Its channels are inactive, or muted.
  bool Dormant() const;
  // The active channels whose output is 0 whatever their modulators do and
  // whose O1 puts out 0 (so its feedback history fills with 0): O4, the
  // carriers among O1..O3 and O1 all past the audible range (a modulator
  // that EG Shift keeps inside it may still be heard by nothing), and the
  // value last captured 0 (the value every sample would capture). Never
  // channel 7 with noise on.
  uint32_t MutedChannels() const;
  // LFO positions to set at their samples (ascending `at`, counted in the
  // chip's samples from this call on, whichever way they are computed or
  // skipped): the sample loop starts a new LFO run at each, a silent chip's
  // skip stops there, so an LFO set every few samples need not cut the
  // render into calls of a few samples. The list must outlive its use;
  // FinishLfoSteps sets what was not reached and forgets it.
  void SetLfoSteps(const LfoPhaseStep* steps, uint32_t count) {
    mLfoSteps = steps;
    mLfoStepCount = count;
    mLfoStepNext = 0;
    mLfoStepClock = 0;
  }
  void FinishLfoSteps();
  // Overrides the position of chip LFO lfo (0 or 1) while enabled.
  void SetLfoOverride(uint32_t lfo, bool enabled, uint8_t amPhase, uint8_t pmPhase);
  // Most engines GenerateGroup computes together.
  static constexpr uint32_t kMaxGroup = 4;
  // count samples of each of the given engines into its own output, exactly
  // as Generate on each in turn would produce them; the engines that have
  // something to compute are computed side by side (up to kMaxGroup).
  static void GenerateGroup(Engine* const* engines, int32_t* const* outputs, uint32_t n, uint32_t count);
  // GenerateCaptured on each of the given engines, computed together as in
  // GenerateGroup.
  static void GenerateCapturedGroup(Engine* const* engines, int32_t* const* outputs, int32_t* const* channels, uint32_t n,
                                    uint32_t count);
  // When the chip is silent with nothing left to change but its clocks,
  // advances it by up to count samples, all 0, exactly as Generate would;
  // returns how many (0 when the chip has anything to compute).
  uint32_t SkipSilence(uint32_t count);
  // SkipSilence on each of the given engines (up to kMaxGroup), skipped[i]
  // receiving engine i's count; silent chips whose LFO and noise clocks run
  // alike advance them once.
  static void SkipSilenceGroup(Engine* const* engines, uint32_t n, uint32_t count, uint32_t* skipped);

  void EngineModeWrite(uint8_t data) override;

  HostInterface& Host() { return mHost; }
  Registers& GetRegisters() { return mRegs; }
  const Registers& GetRegisters() const { return mRegs; }
  const Operator& GetOperator(uint32_t n) const { return mOperators[n & 31]; }
  const Channel& GetChannel(uint32_t c) const { return mChannels[c & 7]; }
  uint32_t EnvelopeCounter() const { return mEnvCounter; }
  uint32_t ActiveChannels() const { return mActiveChannels; }
  uint32_t ModifiedChannels() const { return mModifiedChannels; }
  uint8_t ClockPrescale() const { return mClockPrescale; }
  uint8_t TotalClocks() const { return mTotalClocks; }

private:
  HostInterface& mHost;
  uint32_t mEnvCounter = 0;
  uint8_t mStatus = 0;
  uint8_t mClockPrescale = 2;
  uint8_t mTotalClocks = 0;
  uint32_t mActiveChannels = 0xFF;
  uint32_t mModifiedChannels = 0xFF;
  // Channels whose operator data must be cached again at the next prepare:
  // a prepare with no register changed since the last one (the periodic
  // one, a key change) keeps it.
  uint32_t mStaleChannels = 0xFF;
  uint32_t mPrepareCount = 0;
  // Set only inside GenerateCaptured: where the sample loop stores the
  // captured values, and the output position its sample 0 belongs to.
  int32_t* mCaptureRows = nullptr;
  const int32_t* mCaptureOrigin = nullptr;
  uint32_t mCaptureStride = 0;
  uint32_t mCaptureNext = 0;  // the first sample whose values are not stored yet
  Registers mRegs;
  std::array<Channel, 8> mChannels;
  std::array<Operator, 32> mOperators;
  // Rebuilds the per-lane values that change only at a prepare.
  void PrepareLanes();
  void UpdateGains();
  // Clocks one sample: envelope, phase steps, gains, with what the LFO and
  // noise clock left for it. Returns the noise operator's output when noise
  // is on. The caller then adds the steps to the phases in its own vector
  // width (so that reading the phases back never straddles narrower
  // stores). due: when given, the lanes whose envelope step mask the
  // envelope counter clears at this sample, found by the caller in its own
  // width (used only when the sample clocks the envelopes).
  void ClockSample(const LfoSample& lfo, bool& noise, int32_t& noiseValue, const uint32_t* due = nullptr);
  // The envelope counter after one more sample: it skips the residue 3 of 4.
  static uint32_t NextEnvCounter(uint32_t counter) {
    counter += 1;
    return (counter & 3) == 3 ? counter + 1 : counter;
  }
  // The LFO and noise values of the next samples of a sample loop, clocked
  // ahead in runs (the registers cannot change within a call).
  static constexpr uint32_t kLfoRun = 256;
  alignas(32) std::array<LfoSample, kLfoRun> mLfoRun{};
  bool mLfoRunHeld = false;  // the run holds one sample's values (stored first)
  uint32_t mLfoRunStart = 0;  // the loop's samples the run holds
  uint32_t mLfoRunEnd = 0;
  // See SetLfoSteps; mLfoStepNext is the first not yet set, mLfoStepClock
  // the samples since the list was set (at the start of a sample loop).
  const LfoPhaseStep* mLfoSteps = nullptr;
  uint32_t mLfoStepCount = 0;
  uint32_t mLfoStepNext = 0;
  uint32_t mLfoStepClock = 0;
  // Sets the override of one step now.
  void ApplyLfoStep(const LfoPhaseStep& step);
  // Sets the steps due at sample s of a loop (mLfoStepClock + s); returns how
  // many samples from s the next one is, or `limit` if fewer.
  uint32_t ApplyDueLfoSteps(uint32_t s, uint32_t limit);
  // The run of sample s of a loop of count samples, clocked at its start.
  // The loop starts with mLfoRunEnd at 0.
  const LfoSample& LfoRunSample(uint32_t s, uint32_t count);
  // At sample s of a loop of count samples, where a run starts: sets the
  // LFO steps due at s and returns the run's length, up to the next step.
  uint32_t StartLfoRun(uint32_t s, uint32_t count);
  // StartLfoRun on each engine of a group (all set the same steps).
  static uint32_t StartLfoRuns(Engine* const* engines, uint32_t chips, uint32_t s, uint32_t count);
  // New phase steps for the operators that follow the PM word (when it
  // changed) and for the fixed-frequency ones (every sample).
  void UpdateSteps(uint32_t pm);
  // Prepares every channel (after register writes, and every 4096 samples).
  void PrepareChannels();
  // Every sample computed: channels, operators, clocks.
  void GenerateActive(int32_t* output, uint32_t count);
  // The same for up to kMaxGroup engines at once, their samples
  // interleaved, by the kernel of the active instruction-set path.
  static void GenerateActiveGroup(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count);
  // GenerateActiveGroup's kernel call, by the active instruction-set path.
  static void RunChipKernel(Engine* const* engines, int32_t* const* outputs, uint32_t chips, uint32_t count);
  // The channels the next sample's prepare can leave active: those active
  // now and those with a key call pending. (A register write could wake a
  // faded channel too, rarely; the loop chosen by this stays exact.)
  uint32_t ChannelsAboutToSound() const;
  // The sample loop computing the active channels only, channel by
  // channel, with the same arithmetic as the kernels' lanes. The silent
  // channels' phases move on in one multiply where their step cannot
  // change (those under LFO PM or at a fixed frequency, whose steps change
  // from sample to sample, every sample), and their feedback history in one
  // step, before each prepare and at the end of the call.
  void RunSoundingChannels(int32_t* output, uint32_t count);
  // Its stages: which channels sound, the clocks of a run's samples, and one
  // channel's operators over the run.
  struct SoundingSet;
  struct SoundingBuffers;
  void SetUpSounding(SoundingSet& set) const;
  void ClockRun(const SoundingSet& set, SoundingBuffers& b, uint32_t s0, uint32_t n, uint32_t count, bool& prepared);
  void RunChannelOverTime(const SoundingSet& set, SoundingBuffers& b, uint32_t j, uint32_t n,
                          void (*overTime)(const SoundingRun&));
  // The silent channels' lanes brought up to date after `behind` samples.
  void CatchUpSilentChannels(uint32_t silent, uint32_t lazyLanes, uint32_t behind);
  template <typename Lanes>
  friend struct Wavefront;
  // Clocks the next n LFO and noise samples of each engine of a group into
  // runs[g]; engines whose clocks run alike share the first one's run.
  static void ClockLfoRuns(Engine* const* engines, uint32_t chips, uint32_t n, const LfoSample** runs);
  // Dormant() found every operator at rest, and none has been clocked,
  // prepared, keyed or reset since: the operators need no second look.
  mutable bool mDormantKnown = false;
  // Advances a dormant chip by up to count samples of silence, stopping
  // before the next periodic prepare; returns how many (their output is 0).
  // twin: a chip whose LFO and noise clock ran alike and has just advanced
  // the same samples the same way; its end state is taken instead.
  uint32_t AdvanceDormant(uint32_t count, const Registers* twin = nullptr);
  // How many samples AdvanceDormant(count) advances, and whether its LFO
  // and noise clock then runs without anything following it per sample.
  uint32_t DormantRun(uint32_t count) const;
  bool DormantSteady() const { return mPmOperators == 0 && mFixedOperators == 0; }
  uint32_t GenerateDormant(int32_t* output, uint32_t count);
  // Inside GenerateCaptured: stores the captured values as they stand for
  // every sample before end not stored yet.
  void FillCaptureRows(uint32_t end);
  // The sample loop's capture of sample `index` of its call: the active
  // channels' values (values[c] for channel c) become the captured ones; a
  // block capture (base >= 0: the capture row of the call's sample 0) keeps
  // the values before them in the rows up to that sample, and them in its
  // own row.
  void CaptureSample(int64_t base, uint32_t index, const int32_t* values);
  // Per-operator values in lanes: index 8 x k + c for operator O(k+1) of
  // channel c, so that one operator stage of the eight channels is one run.
  alignas(32) std::array<uint32_t, 32> mLanePhase{};
  alignas(32) std::array<uint32_t, 32> mLaneStep{};
  alignas(32) std::array<uint32_t, 32> mLaneEg{};
  alignas(32) std::array<uint32_t, 32> mLaneAmMask{};
  alignas(32) std::array<uint32_t, 32> mLaneEgSkip{};  // envelope step mask per lane
  // Lanes whose attenuation, state or cache changed since their last
  // envelope clock: only then can the attack->decay->sustain transitions or
  // the rate values change.
  uint32_t mEgCheck = 0xFFFFFFFFu;
  std::array<Operator*, 32> mLaneOperator{};
  // Gain-table value of each lane for its envelope index and LFO AM (0 when
  // silent). Both change only at envelope steps and LFO steps, so the value
  // is redone for the lanes marked in mGainDirty instead of every sample.
  alignas(32) std::array<float, 32> mLaneGain{};
  uint32_t mGainDirty = 0xFFFFFFFFu;
  // Lanes whose gain UpdateGains has redone since the channel-by-channel
  // loop last looked (it keeps its sounding lanes' gains at hand).
  uint32_t mGainsMoved = 0xFFFFFFFFu;
  alignas(32) std::array<uint32_t, 32> mLaneWave{};  // waveform table offset
  // Per channel: modulation routing as masks (O2<-O1, O3<-O1, O3<-O2,
  // O4<-O1, O4<-O2, O4<-O3), then the outputs added to O4 (O1, O2, O3).
  alignas(32) std::array<std::array<int32_t, 8>, 9> mRoute{};
  alignas(32) std::array<uint32_t, 8> mAmAtt{};  // LFO AM term per channel
  alignas(32) std::array<int32_t, 8> mFeedbackOld{};
  alignas(32) std::array<int32_t, 8> mFeedbackNew{};
  alignas(32) std::array<int32_t, 8> mFeedbackIn{};
  alignas(32) std::array<int32_t, 8> mFeedbackShift{};  // 9 - level
  alignas(32) std::array<int32_t, 8> mFeedbackOn{};     // all ones with feedback
  int32_t mFeedbackCommonShift = -1;  // the shift of every channel with feedback, or -1
  // Channels with feedback: with none, O1 does not wait on the samples
  // before it, so the sample loop gives it no input from them at all.
  uint32_t mFeedbackChannels = 0;
  alignas(32) std::array<int32_t, 8> mLaneActive{};     // all ones when active
  alignas(32) std::array<int32_t, 8> mLaneLeft{};       // active and left on
  alignas(32) std::array<int32_t, 8> mLaneRight{};      // active and right on
  uint32_t mAmFineSeen = 0xFFFFFFFFu;            // fine AM pair of mAmAtt
  const float* mGain = nullptr;
  const float* mWaves = nullptr;
  // Phase steps are valid for this PM word (kNoPmWord after a prepare),
  // and each channel's PM operators' for its PM offset (an offset no word
  // gives after a prepare). ForgetPmSteps after anything that moves or
  // resets the steps.
  uint32_t mStepPmWord = Operator::kNoPmWord;
  static constexpr int32_t kNoPmDelta = INT32_MIN;
  std::array<int32_t, 8> mChannelPmDelta{kNoPmDelta, kNoPmDelta, kNoPmDelta, kNoPmDelta,
                                         kNoPmDelta, kNoPmDelta, kNoPmDelta, kNoPmDelta};
  void ForgetPmSteps() {
    mStepPmWord = Operator::kNoPmWord;
    mChannelPmDelta.fill(kNoPmDelta);
  }
  uint32_t mPmOperators = 0;     // operators whose step follows the PM word
  uint32_t mFixedOperators = 0;  // fixed-frequency operators (new step each sample)
};

}  // namespace qrvn::opz
