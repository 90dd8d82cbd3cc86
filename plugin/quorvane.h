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
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "effects/arpeggiator.h"
#include "effects/effect_chain.h"
#include "engine/analog_out_filter.h"
#include "engine/chip_rate_resampler.h"
#include "editor/action_reply.h"
#include "editor/midi_learn_request.h"
#include "editor/msg_tags.h"
#include "editor/scope_frames.h"
#include "editor/ui_prefs.h"
#include "engine/single_voice_engine.h"
#include "kit/midi_queue.h"
#include "kit/plugin_base.h"
#include "kit/spsc_ring.h"
#include "plugin/quorvane_params.h"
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

  // ---- Editor bridge (quorvane_bridge.cpp) --------------------------------
  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
  void OnMessageFromWebView(const std::string& json) override;
  // Every tagged message to the page, without the kit's length limit.
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
  void SendJsonMessage(int32_t tag, const nlohmann::json& value);
  void SendPresetActionResult(const ActionReply& reply);
  // Page loading and the initial state (quorvane_page_load.cpp).
  void LoadIndexHtml();
  void OnWebContentLoaded() override;
  void SendInitialState(bool reuseSnapshot);
  void SendInitialLibrary();
  // "chain" for hosts whose own key chain takes the page's keys, else "send".
  std::string PageHostKeyMode() const;
  // The page's preset operations (quorvane_preset_actions.cpp).
  void HandlePresetAction(std::string_view request);
  // ResizeEditor (tag 100); false for a payload shorter than 8 bytes.
  bool OnResizeEditorMessage(const void* data, int size);
  void ApplyScopeConfig(const void* bytes, int32_t size);
  // The oscilloscope step of the UI timer: one frame to the page while the scope is on.
  void StepScope();
  void LoadUIPrefs();
  void SaveUIPrefs(std::string_view payload);
  void UpdateKnobMode();
  void LoadStandaloneMidi();
  void SaveStandaloneMidi();
  // Where MidiLearnRequest messages go (not owned; nullptr: nowhere).
  void SetMidiLearnOps(MidiLearnOps* ops) { mMidiLearnOps = ops; }
  // The editor window the kit opened, for key forwarding (nullptr when closed).
  void SetEditorWindowHandle(void* window) { mEditorWindow = window; }
  const std::string& GetUIPrefsJson() const { return mUIPrefs.Text(); }
  int32_t GetKnobMode() const { return mKnobMode.load(std::memory_order_relaxed); }
  std::string GetBankStateJson() const;
  const StandaloneLinkPorts& GetStandaloneLinkPorts() const { return mLinkPorts; }
  ScopeCapture& Scope() { return mScopeCapture; }
  const ScopeConfig& GetScopeConfig() const { return mScopeConfig; }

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

  // ---- Editor bridge ------------------------------------------------------
  ScopeCapture mScopeCapture;    // audio thread writes, UI timer reads
  ScopeFrameBuilder mScopeFrames;  // UI thread
  ScopeConfig mScopeConfig;        // UI thread
  static void LogLine(const std::string& line);
  UIPrefs mUIPrefs{&Quorvane::LogLine};  // `mUIPrefsJson`
  // Read by the audio thread's controller takeover: 0 jump, 1 pickup, 2 scaling.
  std::atomic<int32_t> mKnobMode{kKnobModeScaling};
  StandaloneLinkPorts mLinkPorts;
  mutable std::mutex mBankStateMutex;
  std::string mBankStateJson;
  MidiLearnOps* mMidiLearnOps = nullptr;
  void* mEditorWindow = nullptr;
};

}  // namespace qrvn
