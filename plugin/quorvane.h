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
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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
#include "tx81z/performance_record.h"
#include "plugin/knob_takeover.h"
#include "plugin/midi_map_document.h"
#include "plugin/quorvane_params.h"
#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kMaxHostSysExSize = 4104;
inline constexpr int32_t kParamRealValueMsgSize = 12;  // int32 index + float64 real value

// One host SysEx message waiting for the UI timer.
struct HostSysExEntry {
  int32_t offset = 0;
  int32_t size = 0;
  uint8_t data[kMaxHostSysExSize] = {};
};

// Learn targets beyond the parameters 0..160.
inline constexpr int32_t kLearnTargetPresetPrev = 10000;
inline constexpr int32_t kLearnTargetPresetNext = 10001;
inline constexpr int32_t kLearnTargetPerfFieldFirst = 20000;
inline constexpr int32_t kNumActionTargets = 2;
inline constexpr int32_t kNumPerfFieldTargets = 32;  // part x 4 + field
inline constexpr int32_t kMaxMappableCc = 120;       // 120..127 are channel mode messages
enum EPerfField : int32_t { kPerfFieldPan = 0, kPerfFieldVolume = 1, kPerfFieldMute = 2, kPerfFieldSolo = 3 };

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

// data2 / 127 for a Control Change of that controller, else -1.
double ControllerValue(const kit::IMidiMsg& msg, int32_t controller);
// 0..160, the two preset actions or one of the 32 Performance fields.
bool IsLearnTarget(int32_t target);

// Decays a meter peak by one tick (x 0.93) and gives the value it found in dB
// (-60 for silence and below).
float DecayMeterPeak(std::atomic<float>& peak);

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

  // ---- UI thread: what the UI timer drains --------------------------------
  bool PopHostSysEx(HostSysExEntry& out) { return mHostSysExQueue.Pop(out); }
  bool PopParamToUi(ParamToUi& out) { return mParamToUiQueue.Pop(out); }

  // ---- MIDI control: mapped controllers (audio thread) -------------------
  // A CC of the MIDI map; playing is the Performance the audio thread plays,
  // or null while the single-voice engine plays (Performance fields then rest).
  void HandleMappedCc(int32_t cc, int32_t value, const PerformanceRecord* playing = nullptr);
  // For an effect knob parameter, the parameter a CC mapped to it drives now.
  int32_t ResolveFxKnobParam(int32_t paramIndex) const;
  // True when cc drives a parameter, an action or a Performance field.
  bool IsCcMapped(int32_t cc) const;
  bool PopLearnCapture(LearnCapture& out) { return mLearnCaptureQueue.Pop(out); }
  bool PopPerfFieldCcMove(PerfFieldCcMove& out) { return mPerfFieldCcQueue.Pop(out); }
  bool PopPresetStep(int32_t& out) { return mPresetStepQueue.Pop(out); }
  void SetKnobMode(int32_t mode) { mKnobMode.store(mode, std::memory_order_relaxed); }
  int32_t GetKnobMode() const { return mKnobMode.load(std::memory_order_relaxed); }
  int32_t GetSoloPart() const { return mSoloPart.load(std::memory_order_relaxed); }
  void SetSoloPart(int32_t part) { mSoloPart.store(part, std::memory_order_relaxed); }

  // ---- MIDI learn and MIDI maps (UI thread) --------------------------------
  void SetParamCc(int32_t index, int32_t cc);
  void SetActionCc(int32_t index, int32_t cc);
  void SetPerformanceFieldCc(int32_t index, int32_t cc);
  void ClearMidiMap();
  void RebuildCcMapCache(bool force);
  MidiMapTables GetMidiMapTables() const;
  nlohmann::json BuildMidiLearnState() const;
  void SendMidiLearnState();
  // The page's MidiLearnRequest (tag 218) payload.
  void HandleMidiLearnRequest(std::string_view payload);
  // Applies the learn captures of the audio thread; true when one was used.
  bool ApplyLearnCaptures();
  bool WriteMidiMapFile(const std::filesystem::path& path, std::string& error);
  void ExportMidiMap();
  void ImportMidiMap();
  void SaveDefaultMidiMap();
  void LoadDefaultMidiMap();
  bool GetMidiLearnActive() const { return mMidiLearnActive.load(std::memory_order_relaxed); }
  int32_t GetMidiLearnTarget() const { return mMidiLearnTarget.load(std::memory_order_relaxed); }

  // ---- State chunk and its extension (host's UI thread) -------------------
  bool SerializeState(kit::IByteChunk& chunk) override;
  int UnserializeState(const kit::IByteChunk& chunk, int startPos) override;
  std::string BuildChunkExt() const;
  // Null: an older chunk without extension (every key's default).
  void ApplyChunkExt(const std::string* text);
  void SetBankStateJson(const std::string& text);
  std::string GetBankStateJson() const;
  // Link ports named by a restored chunk, opened by the UI timer.
  struct PendingPortRestore {
    std::string in;
    std::string out;
    bool pending = false;
  };
  const PendingPortRestore& GetPendingPortRestore() const { return mPendingPortRestore; }

  // ---- UI timer work ----------------------------------------------------
  void OnIdle() override;
  // Where the UI timer hands Performance pan, volume and mute moves of mapped
  // controllers (part, field 0..2, value) and the summed preset steps; the
  // active Performance and the preset list install them once they exist.
  void SetPerformanceFieldEditSink(std::function<void(int32_t, int32_t, int32_t)> sink) {
    mPerfFieldEditSink = std::move(sink);
  }
  void SetPresetStepSink(std::function<void(int32_t)> sink) { mPresetStepSink = std::move(sink); }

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
  KnobTakeoverState GetCcTakeover(int32_t param) const { return mCcTakeover[static_cast<size_t>(param)].Load(); }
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
  void SendMidiLearnReply(const nlohmann::json& reply);
  void SendParamMovesToPage();
  void ApplyPerformanceFieldMoves();
  void ApplyPresetSteps();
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
  std::array<AtomicKnobTakeover, kNumMappableParams> mCcTakeover;

  // The rest of the MIDI map and the learn state: written by the UI thread,
  // read by the audio thread, so every word is atomic.
  std::array<std::atomic<int32_t>, kNumPerfFieldTargets> mPerfFieldCc;
  std::array<AtomicKnobTakeover, kNumPerfFieldTargets> mPerfFieldTakeover;
  std::array<std::atomic<int32_t>, kNumActionTargets> mActionCc;
  std::array<std::atomic<int32_t>, kNumActionTargets> mActionCcLast;
  std::atomic<int32_t> mKnobMode{kKnobModeScaling};
  std::atomic<bool> mMidiLearnActive{false};
  std::atomic<int32_t> mMidiLearnTarget{-1};
  std::atomic<int32_t> mSoloPart{-1};

  mutable std::mutex mBankStateMutex;
  std::string mBankStateJson;  // the page's bank state, never parsed here
  PendingPortRestore mPendingPortRestore;

  std::function<void(int32_t, int32_t, int32_t)> mPerfFieldEditSink;
  std::function<void(int32_t)> mPresetStepSink;

  kit::SpscRing<LearnCapture> mLearnCaptureQueue{kLearnCaptureQueueCapacity};
  kit::SpscRing<ParamToUi> mParamToUiQueue{kParamToUiQueueCapacity};
  kit::SpscRing<PerfFieldCcMove> mPerfFieldCcQueue{kPerfFieldCcQueueCapacity};
  kit::SpscRing<int32_t> mPresetStepQueue{kPresetStepQueueCapacity};
};

}  // namespace qrvn
