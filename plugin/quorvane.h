#pragma once
// Quorvane: the plug-in object. One per instance; it owns the single-voice
// engine, the output stage, the effect chain, the audio-to-UI rings and the
// parameter reactions.
//
// Threads. ProcessBlock, ProcessMidiMsg, ProcessSysEx and what they call run
// on the audio thread and never lock, allocate or log. Parameter changes may
// arrive on either thread; whatever they change that the audio thread owns
// (chip registers, master tune, polyphony, effects) is handed over through
// atomic words and applied by the audio thread at the start of its next block
// (or its next sub-block, for changes made while it dispatches MIDI).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "effects/arpeggiator.h"
#include "effects/effect_chain.h"
#include "engine/analog_out_filter.h"
#include "engine/chip_rate_resampler.h"
#include "editor/msg_tags.h"
#include "engine/single_voice_engine.h"
#include "kit/midi_queue.h"
#include "kit/plugin_base.h"
#include "kit/spsc_ring.h"
#include "plugin/performance_handoff.h"
#include "plugin/quorvane_params.h"
#include "plugin/sound_snapshot.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kMaxHostSysExSize = 4104;
inline constexpr int32_t kParamRealValueMsgSize = 12;  // int32 index + float64 real value

// Takeover memory of one CC-mapped target; -1 means none.
struct KnobTakeoverState {
  int32_t lastCcValue = -1;
  double lastApplied = -1.0;
  double anchor = -1.0;
};

// One host SysEx message waiting for the UI timer.
struct HostSysExEntry {
  int32_t offset = 0;
  int32_t size = 0;
  uint8_t data[kMaxHostSysExSize] = {};
};

struct LearnCapture {
  int32_t target = -1;
  int32_t cc = -1;
};

struct ParamToUi {
  int32_t index = 0;
  double normalized = 0.0;
};

struct PerfFieldCcMove {
  int32_t part = 0;
  int32_t field = 0;
  int32_t value = 0;
};

class Quorvane : public kit::PluginBase {
 public:
  static constexpr int kHostSysExQueueCapacity = 64;
  static constexpr int kLearnCaptureQueueCapacity = 64;
  static constexpr int kParamToUiQueueCapacity = 256;
  static constexpr int kPerfFieldCcQueueCapacity = 128;
  static constexpr int kPresetStepQueueCapacity = 32;
  static constexpr int kArpEventCapacity = 256;
  static constexpr int kMaxArpSoundingNotes = 64;
  static constexpr int kMidiQueueCapacity = 512;

  // The kit configuration every deliverable passes to the base.
  static kit::Config MakeConfig();

  explicit Quorvane(const kit::InstanceInfo& info);
  ~Quorvane() override;

  // ---- Audio thread -----------------------------------------------------
  void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
  void ProcessMidiMsg(const kit::IMidiMsg& msg) override;
  void ProcessSysEx(const kit::ISysEx& msg) override;
  void OnReset() override;
  void OnActivate(bool active) override;

  // Built-in controller meanings of the single-voice engine (3-byte message).
  void HandleSingleVoiceController(const kit::IMidiMsg& msg);
  // Releases every note the arpeggiator started and empties the table.
  void ReleaseArpeggiatorNotes();
  // Effect chain, output gain, output fade and DC blocker for one sample.
  void ProcessOutputSample(double& left, double& right);
  // Applies the polyphony requested by parameter 159 (start of every block).
  void UpdatePolyphony();
  // The gain factor of the output fade for the next sample; counts it down.
  double AdvanceOutputFade();

  // ---- Parameter notifications --------------
  using kit::PluginBase::OnParamChange;
  void OnParamChange(int paramIdx) override;
  void OnParamChangeUI(int paramIdx, kit::EParamSource source) override;
  void OnParamReset(kit::EParamSource source) override;

  void ApplyParameter(int32_t index);
  void ApplyEffectParameter(int32_t index);
  void ApplyAllParameters();
  void RefreshParamValueCache();
  int32_t GetPolyphonyVoices() const;
  // Starts (or lengthens) the output fade; any thread.
  void StartOutputFade(double seconds);

  // ---- Patch state (UI thread) -------------------------------------------
  VoiceParams GetVoiceParams() const;
  nlohmann::json VoiceParamsToJson() const;
  dsp::EffectValues GetEffectValues() const;
  dsp::EffectValues GetDefaultEffectValues() const;
  nlohmann::json EffectsToJson() const;
  nlohmann::json DefaultEffectsToJson() const;
  double GetPatchVolumeDb() const;
  // A value received from the TX81Z: set through the UI path and shown on the page at once.
  void SetVoiceParam(int32_t index, int32_t value);
  int32_t SetVoiceParams(const VoiceParams& values, AppliedValues& applied);
  int32_t ApplyVoiceJson(const nlohmann::json& voice, AppliedValues& applied);
  int32_t ApplyEffectsJson(const nlohmann::json& effects, AppliedValues& applied);
  void SetEffectValues(const dsp::EffectValues& values, AppliedValues* applied);
  void SetPatchVolumeDb(double db, AppliedValues* applied);
  void ApplyVoiceDocument(const nlohmann::json& document, AppliedValues& applied);
  void ApplyPerformanceEffects(const dsp::EffectValues& effects, double db, AppliedValues* applied);
  // Moves the effect ownership to the Performance's side (true) or the single
  // voice's (false); nothing when it is already there.
  void SwapParkedEffects(bool performanceMode, AppliedValues* applied);
  double ReadPatchVolumeDb(const nlohmann::json& document) const;
  nlohmann::json MakeVoiceDocument(const std::string& name) const;
  nlohmann::json MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const;
  void CaptureSnapshot();
  // "" when restored, else the refusal ("No restore point", "The restore
  // point belongs to the other mode"); isPerformance tells what was restored.
  std::string RestoreSnapshot(AppliedValues& applied, bool& isPerformance);
  void DiscardSnapshot() { mSnapshot = SoundSnapshot{}; }
  const SoundSnapshot& Snapshot() const { return mSnapshot; }
  bool FxChainLockOn() const;
  bool SingleEffectsParked() const { return mSingleEffectsParked; }
  const std::string& CurrentVoiceName() const { return mCurrentVoiceName; }
  void SetCurrentVoice(const std::string& name, const std::string& path) {
    mCurrentVoiceName = name;
    mCurrentVoicePath = path;
  }
  // Every voice of the single-voice engine off, carried out by the audio
  // thread at its next block; any thread.
  void RequestAllVoicesOff() { mAllVoicesOffRequests.fetch_add(1, std::memory_order_acq_rel); }

  // ---- Active Performance and single-voice selection (UI thread) ----------
  // Whether Performance mode is on, as the UI side keeps it.
  bool IsPerformanceActive() const;
  // Copies the active Performance, its source path and dirty flag; false
  // (nothing copied) in single mode.
  bool CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) const;
  // Leaves Performance mode; the single voice's parked effects come back.
  void SelectSingle(AppliedValues* applied);
  // Hardware link: the live sound to the TX81Z's edit buffer. Built with the
  // link; until then nothing is sent.
  void SendPerformanceEditBuffer(const char* reason) { (void)reason; }
  void SendVoiceEditBuffer(const char* reason) { (void)reason; }
  // ---- Performance hand-off (quorvane_performance.cpp) ---------------------
  // UI thread. The functions marked "locked" need mStateMutex held by the caller.
  StateMutex& GetStateMutex() { return mStateMutex; }
  // Makes record the active Performance and publishes it (takes the lock).
  void InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty);
  // Locked: hands the record to the audio thread with a new generation.
  uint64_t PublishPerformance(const PerformanceRecord& record, bool enabled);
  // Locked: queues one edit of the active Performance and records it as
  // pending, as one step: 0 queued, 1 rejected, 2 queue or pending list full.
  int32_t QueuePerformanceEdit(PerformanceEdit edit, int32_t voiceLimit);
  // Locked: adopts the newest report of the audio thread.
  void SyncAudioSelection();
  // Locked inspection of the UI side.
  const PerformanceRecord& GetActivePerformance() const;
  bool IsPerformanceOn() const;
  uint64_t GetPerformanceGeneration() const;
  const PendingEditList& GetPendingEdits() const;
  // Audio-side inspection: read between blocks only.
  const PublishedPerformance& GetAudioPerformance() const { return mAudioPerformance; }
  bool IsAudioPerformanceActive() const { return mAudioPerformanceActive; }
  int32_t GetSoloPart() const { return mSoloPart.load(std::memory_order_relaxed); }

  // ---- UI thread: what the UI timer drains --------------------------------
  bool PopHostSysEx(HostSysExEntry& out) { return mHostSysExQueue.Pop(out); }
  bool PopParamToUi(ParamToUi& out) { return mParamToUiQueue.Pop(out); }

  // ---- Inspection -----------------------------------------------------
  double GetMasterGain() const { return mMasterGain.load(std::memory_order_relaxed); }
  double GetPatchGain() const { return mPatchGain.load(std::memory_order_relaxed); }
  double GetTargetGain() const { return mTargetGain.load(std::memory_order_relaxed); }
  double GetCurrentGain() const { return mCurrentGain; }
  double GetMasterTuneCents() const { return mMasterTuneCents.load(std::memory_order_relaxed); }
  bool GetAnalogOut() const { return mAnalogOut.load(std::memory_order_relaxed); }
  int32_t GetRequestedVoices() const { return mRequestedVoices.load(std::memory_order_relaxed); }
  int32_t GetAppliedVoices() const { return mAppliedVoices; }
  int32_t GetFadeLength() const { return mFadeLength.load(std::memory_order_relaxed); }
  int32_t GetFadeRemaining() const { return mFadeRemaining.load(std::memory_order_relaxed); }
  int32_t GetCcMapEntry(int32_t param) const;
  const KnobTakeoverState& GetCcTakeover(int32_t param) const { return mCcTakeover[static_cast<size_t>(param)]; }
  float GetMeterPeakL() const { return mMeterPeakL.load(std::memory_order_relaxed); }
  float GetMeterPeakR() const { return mMeterPeakR.load(std::memory_order_relaxed); }
  bool GetStatusDirty() const { return mStatusDirty.load(std::memory_order_relaxed); }
  void ClearStatusDirty() { mStatusDirty.store(false, std::memory_order_relaxed); }
  bool GetResendAllParams() const { return mResendAllParams.load(std::memory_order_relaxed); }
  double GetModWheelDisplay() const { return mModWheelDisplay.load(std::memory_order_relaxed); }
  double GetBreathValue() const { return mBreathValue.load(std::memory_order_relaxed); }
  double GetPitchBendDisplay() const { return mPitchBendDisplay.load(std::memory_order_relaxed); }
  double GetSingleVolume() const { return mSingleVolume.load(std::memory_order_relaxed); }
  int32_t GetReportedLatency() const { return mReportedLatency; }
  // Audio-thread objects: read between blocks only.
  const SingleVoiceEngine& SingleVoice() const { return mSingleVoice; }
  const dsp::EffectChain& Chain() const { return mEffectChain; }
  dsp::EffectChain& Chain() { return mEffectChain; }

 private:
  // Voice parameter values handed to the audio thread: value + dirty bit.
  void QueueVoiceParameter(int32_t index, int32_t value);
  // Audio thread (or reset handler): carries out the handed-over changes.
  void ApplyPendingEngineChanges();
  void ResetCcTakeover(int32_t param);
  // Re-derives mCcMap from parameters 161..321; resets a target's takeover
  // state always (resetAll) or only when its CC changed.
  void DeriveCcMap(bool resetAll);

  // One piece of a host block, at most the prepared block size long.
  void ProcessBlockPiece(double* outL, double* outR, int nFrames, double ppqPos);
  void DispatchBlockMidi(int upTo);
  void DispatchArpeggiatorEvents(int upTo);
  void RenderSubBlock(int start, int end);
  // Audio thread: the Performance steps at the start and end of a block.
  void TakePublishedPerformance();
  void DrainPerformanceEditQueue();
  void ReportAudioSelection();

  void RestorePerformanceSnapshot(AppliedValues& applied);
  // Sets parameter index from a normalised value through the UI path and records it.
  void SetParamNormalizedFromUI(int32_t index, double normalized, AppliedValues* applied);

  // ---- Patch state (UI thread) -------------------------------------------
  dsp::EffectValues mParkedSingleEffects{};
  double mParkedSinglePatchVolumeDb = 0.0;
  dsp::EffectValues mDormantPerformanceEffects{};
  double mDormantPerformancePatchVolumeDb = 0.0;
  bool mSingleEffectsParked = false;
  std::string mCurrentVoiceName = "Init";
  std::string mCurrentVoicePath;
  SoundSnapshot mSnapshot;
  std::atomic<uint32_t> mAllVoicesOffRequests{0};
  uint32_t mAllVoicesOffApplied = 0;  // audio thread

  // ---- Parameter bookkeeping ---------------------------------------------
  std::atomic<bool> mPerformanceEffectsEdited{false};
  std::atomic<bool> mApplyingSound{false};
  std::array<std::atomic<double>, kNumMappableParams> mParamChangeCache;

  // ---- Sound engine ------------------------------------------------------
  SingleVoiceEngine mSingleVoice;
  std::atomic<int32_t> mRequestedVoices{8};
  int32_t mAppliedVoices = 8;  // audio thread

  std::array<std::atomic<int32_t>, kVoiceParamCount> mPendingVoiceValues;
  std::array<std::atomic<uint64_t>, 2> mPendingVoiceDirty;  // bit i of word i / 64

  std::atomic<double> mMasterTuneCents{0.0};
  std::atomic<bool> mPerformanceActive{false};

  AnalogOutFilter mAnalogOutFilter;
  std::atomic<bool> mAnalogOut{true};
  bool mAnalogFilterStale = false;

  ChipRateResampler mResampler;
  std::vector<float> mChipL, mChipR, mHostL, mHostR;

  dsp::EffectChain mEffectChain;

  // ---- Arpeggiator playback ----------------------------------------------
  dsp::Arpeggiator* mLastArp = nullptr;
  int32_t mLastArpResetCount = 0;
  std::array<dsp::ArpEvent, kArpEventCapacity> mArpEvents{};
  int mArpEventCount = 0;
  int mArpEventNext = 0;
  std::array<uint8_t, kMaxArpSoundingNotes> mArpNotes{};
  std::array<uint8_t, kMaxArpSoundingNotes> mArpChannels{};
  int32_t mArpNoteCount = 0;

  kit::IMidiQueue mMidiQueue{kMidiQueueCapacity};

  // ---- Gain and controller state -----------------------------------------
  std::atomic<double> mMasterGain{0.0};
  std::atomic<double> mPatchGain{1.0};
  std::atomic<double> mSingleVolume{1.0};
  std::atomic<double> mSingleFoot{1.0};
  std::atomic<bool> mSinglePortamentoSwitch{true};
  double mCurrentGain = 0.0;  // audio thread
  std::atomic<double> mTargetGain{0.0};
  double mGainSmoothing = 1.0;
  int32_t mReportedLatency = -1;
  std::atomic<double> mPreparedSampleRate{0.0};
  int mPreparedBlockSize = 0;
  std::atomic<float> mMeterPeakL{0.0f};
  std::atomic<float> mMeterPeakR{0.0f};

  // ---- Display and output state ------------------------------------------
  std::atomic<double> mModWheelDisplay{0.0};
  std::atomic<double> mBreathValue{0.0};
  std::atomic<double> mPitchBendDisplay{0.0};
  double mDcR = 1.0;
  double mDcXL = 0.0, mDcYL = 0.0, mDcXR = 0.0, mDcYR = 0.0;
  std::atomic<int32_t> mFadeLength{0};
  std::atomic<int32_t> mFadeRemaining{0};

  std::atomic<bool> mStatusDirty{false};

  // ---- Performance hand-off ----------------------------------------------
  // UI side, guarded by mStateMutex.
  StateMutex mStateMutex;
  PerformanceRecord mActivePerformance{};
  bool mPerformanceOn = false;  // Performance mode as the UI side keeps it
  bool mHasDormantPerformance = false;
  std::string mPerformancePath;
  bool mPerformanceDirty = false;
  uint64_t mPerformanceGeneration = 0;
  uint64_t mLastPublishedGeneration = 0;
  PendingEditList mPendingEdits;
  ProgramChangeTable mProgramChangeTable{};
  std::atomic<uint64_t> mPublishedGenerationCounter{0};
  std::atomic<int32_t> mSoloPart{-1};
  std::atomic<uint8_t> mPerformanceModeShared{0};
  // Between the threads.
  PerformanceTripleBuffer mPerformanceBuffer;
  AudioSelectionTripleBuffer mSelectionBuffer;
  PerformanceEditQueue mEditQueue;
  // Audio side.
  PublishedPerformance mAudioPerformance{};
  bool mAudioPerformanceActive = false;
  int32_t mAudioSingleVoiceNumber = -1;
  uint64_t mSelectionGeneration = 0;
  uint64_t mLastAppliedEditSequence = 0;
  bool mSelectionReportDue = false;

  // ---- Rings from the audio thread to the UI timer -----------------------
  kit::SpscRing<HostSysExEntry> mHostSysExQueue{kHostSysExQueueCapacity};
  std::atomic<bool> mResendAllParams{false};

  // CC assignments of parameters 0..160, derived from parameters 161..321.
  std::array<std::atomic<int32_t>, kNumMappableParams> mCcMap;
  std::array<KnobTakeoverState, kNumMappableParams> mCcTakeover{};

  kit::SpscRing<LearnCapture> mLearnCaptureQueue{kLearnCaptureQueueCapacity};
  kit::SpscRing<ParamToUi> mParamToUiQueue{kParamToUiQueueCapacity};
  kit::SpscRing<PerfFieldCcMove> mPerfFieldCcQueue{kPerfFieldCcQueueCapacity};
  kit::SpscRing<int32_t> mPresetStepQueue{kPresetStepQueueCapacity};
};

}  // namespace qrvn
