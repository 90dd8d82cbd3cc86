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
#include <deque>
#include <memory>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/action_reply.h"
#include "editor/protocol/msg_tags.h"
#include "library/library_root.h"
#include "platform/file_dialogs.h"
#include "presets/preset_lists.h"
#include "kit/plugin_base.h"
#include "kit/spsc_ring.h"
#include "plugin/performance/performance_side.h"
#include "tx81z/performance_record.h"
#include "plugin/midi_port_io.h"
#include "plugin/page/page_bridge.h"
#include "plugin/presets/preset_actions.h"
#include "plugin/quorvane_link_host.h"
#include "plugin/quorvane_midi_host.h"
#include "plugin/quorvane_sysex_host.h"
#include "plugin/render/audio_renderer.h"
#include "plugin/window/editor_window.h"
#include "plugin/quorvane_params.h"
#include "plugin/sound_snapshot.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Decays a meter peak by one tick (x 0.93) and gives the value it found in dB
// (-60 for silence and below).
float DecayMeterPeak(std::atomic<float>& peak);

class Quorvane : public kit::PluginBase,
                 private PresetActionsHost,
                 private EditorWindowHost,
                 private PerformanceSideHost,
                 private AudioRenderHost,
                 private PageBridgeHost {
 public:
  static constexpr int kHostSysExQueueCapacity = qrvn::kHostSysExQueueCapacity;

  // The kit configuration every deliverable passes to the base.
  static kit::Config MakeConfig();

  // The deliverable chooses its editor window policy; none gives the
  // standalone one.
  explicit Quorvane(const kit::InstanceInfo& info, std::unique_ptr<EditorWindowPolicy> windowPolicy = nullptr);
  ~Quorvane() override;

  // ---- Audio thread -----------------------------------------------------
  QRVN_AUDIO void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
  QRVN_AUDIO void ProcessMidiMsg(const kit::IMidiMsg& msg) override;
  QRVN_AUDIO void ProcessSysEx(const kit::ISysEx& msg) override;
  // Host SysEx at its sample: a voice parameter change or a single-voice
  // dump changes the sound here and now, like automation; the logs, the page
  // and the link follow on the UI timer, and every other kind is left to it
  // (plugin/sysex/). True when nothing waits for the UI timer.
  QRVN_AUDIO bool ReceiveHostSysEx(const kit::ISysEx& msg);
  QRVN_UI void OnReset() override;
  QRVN_UI void OnActivate(bool active) override;
  // The host's transport starts (audio thread, before the block). When
  // nothing sounds and no tail is left, every clock that runs by itself
  // (the chips', the LFOs', the rate converter's phase, the effects'
  // modulators) goes back to a fixed position, so what is rendered from
  // here depends only on the host's timeline: two bounces of one session
  // are the same samples however many blocks the host ran before each.
  // Nothing happens while a note or a tail sounds (the Performance engine
  // is not re-anchored). True when it re-anchored.
  QRVN_AUDIO bool ReAnchorClocksIfSilent();
  // The longest an effect's tail may sound after the input stops, and
  // whether any effect slot is on (so there may be one).
  static constexpr double kEffectTailSeconds = 10.0;
  QRVN_ANY bool AnyEffectOn();
  // kEffectTailSeconds while an effect slot is on, else none.
  QRVN_ANY int GetTailSamples() override;

  // Built-in controller meanings of the single-voice engine (3-byte message).
  void HandleSingleVoiceController(const kit::IMidiMsg& msg);
  // Releases every note the arpeggiator started and empties the table.
  void ReleaseArpeggiatorNotes() { mRenderer.ReleaseArpeggiatorNotes(mPerformance.AudioActive()); }
  // The output stage (plugin/render/), reached by the tests.
  void ProcessOutputSample(double& left, double& right) { mRenderer.ProcessOutputSample(left, right); }
  void ProcessOutputBlock(double* left, double* right, int n) { mRenderer.ProcessOutputBlock(left, right, n); }
  double AdvanceOutputFade() { return mRenderer.AdvanceOutputFade(); }

  // ---- Parameter notifications --------------
  using kit::PluginBase::OnParamChange;
  void OnParamChange(int paramIdx) override;
  QRVN_UI void OnParamChangeUI(int paramIdx, kit::EParamSource source) override;
  QRVN_UI void OnParamReset(kit::EParamSource source) override;

  void ApplyParameter(int32_t index);
  void ApplyEffectParameter(int32_t index);
  void ApplyAllParameters();
  void RefreshParamValueCache();
  int32_t GetPolyphonyVoices() const override;
  // Starts (or lengthens) the output fade; any thread.
  void StartOutputFade(double seconds) override;

  // ---- Editor bridge (plugin/page/) ---------------------------------------
  // The page's messages, its loading and initial state, the scope, the
  // editor preferences, the link's port choice and file and the page's bank
  // state are the part Page() gives; the kit's calls forward to it. UI thread.
  QRVN_UI bool OnMessage(int msgTag, int /*ctrlTag*/, int dataSize, const void* pData) override {
    return mPage.OnMessage(msgTag, dataSize, pData);
  }
  void OnMessageFromWebView(const std::string& json) override;
  // Every tagged message to the page, without the kit's length limit.
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
  void SendJsonMessage(int32_t tag, const nlohmann::json& value) override;
  void SendPresetActionResult(const ActionReply& reply) override;
  // The preset actions (plugin/presets/): one request, forwarded.
  void HandlePresetAction(std::string_view request) { mPresets.HandlePresetAction(request); }
  PresetActions& Presets() { return mPresets; }
  const PresetActions& Presets() const { return mPresets; }
  void OnWebContentLoaded() override { mPage.OnWebContentLoaded(); }
  QRVN_UI void SendInitialState(bool reuseSnapshot) { mPage.SendInitialState(reuseSnapshot); }
  QRVN_UI void SetEditorWindowHandle(void* window) { mPage.SetEditorWindowHandle(window); }
  PageBridge& Page() { return mPage; }
  // ---- Status object (quorvane_status.cpp) ----------------------------------
  // Adds the Performance and link status members to object; takes mStateMutex.
  void BuildPerformanceStateJson(nlohmann::json& object) override;
  // The current voice's file, else the "patch" the page's bank state names.
  std::string GetCurrentVoicePath() const override;
  void StoreBankStatePatch(const nlohmann::json& fileRef) override { mPage.StoreBankStatePatch(fileRef); }
  // ---- Patch state (UI thread) -------------------------------------------
  VoiceParams GetVoiceParams() const override;
  nlohmann::json VoiceParamsToJson() const;
  dsp::EffectValues GetEffectValues() const override;
  dsp::EffectValues GetDefaultEffectValues() const override;
  nlohmann::json EffectsToJson() const;
  nlohmann::json DefaultEffectsToJson() const override;
  double GetPatchVolumeDb() const override;
  // A value received from the TX81Z: set through the UI path and shown on the page at once.
  void SetVoiceParam(int32_t index, int32_t value);
  int32_t SetVoiceParams(const VoiceParams& values, AppliedValues& applied) override;
  int32_t ApplyVoiceJson(const nlohmann::json& voice, AppliedValues& applied);
  int32_t ApplyEffectsJson(const nlohmann::json& effects, AppliedValues& applied);
  void SetEffectValues(const dsp::EffectValues& values, AppliedValues* applied);
  void SetPatchVolumeDb(double db, AppliedValues* applied);
  void ApplyVoiceDocument(const nlohmann::json& document, AppliedValues& applied) override;
  void ApplyPerformanceEffects(const dsp::EffectValues& effects, double db, AppliedValues* applied);
  // Makes a Performance read from its document the active one, as
  // "loadPerformance" does: unless FX Chain Lock is on, the document's effects
  // and Patch Volume replace the single voice's, which are parked.
  void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                               const std::string& sourceName, AppliedValues& values) override;
  // Moves the effect ownership to the Performance's side (true) or the single
  // voice's (false); nothing when it is already there.
  void SwapParkedEffects(bool performanceMode, AppliedValues* applied) override;
  double ReadPatchVolumeDb(const nlohmann::json& document) const override;
  nlohmann::json MakeVoiceDocument(const std::string& name) const override;
  nlohmann::json MakeVoiceDocumentFromValues(const VoiceParams& values, const std::string& name) const override;
  void CaptureSnapshot() override;
  // "" when restored, else the refusal ("No restore point", "The restore
  // point belongs to the other mode"); isPerformance tells what was restored.
  std::string RestoreSnapshot(AppliedValues& applied, bool& isPerformance) override;
  void DiscardSnapshot() override { mSnapshot = SoundSnapshot{}; }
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
  void RequestAllVoicesOff() override { mAllVoicesOffRequests.fetch_add(1, std::memory_order_acq_rel); }

  // ---- The Performance side (plugin/performance/) --------------------------
  // The active and dormant Performance, the Program Change table, the solo
  // part and their hand-off to the audio thread; its "locked" functions need
  // GetStateMutex() held.
  QRVN_ANY PerformanceSide& Performance() { return mPerformance; }
  QRVN_ANY const PerformanceSide& Performance() const { return mPerformance; }
  StateMutex& GetStateMutex() { return mStateMutex; }
  // Makes record the active Performance, with a short output fade (takes the lock).
  QRVN_UI void InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty);
  QRVN_UI bool IsPerformanceActive() { return mPerformance.IsActive(); }
  QRVN_UI bool CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) {
    return mPerformance.CopyActive(record, path, dirty);
  }
  // Leaves Performance mode (the active one becomes dormant, a disabled record
  // is published); the single voice's parked effects come back.
  void SelectSingle(AppliedValues* applied) override;
  // The built-in "Init SINGLE" becomes the dormant Performance.
  void LoadEmbeddedInitPerformance() override;
  // Edits from the page and mapped controllers: 0 applied, 1 rejected or
  // stale (generationText, when given, names another Performance), 2 busy.
  int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) override;
  // An edit decoded from the unit: not dirtying, not mirrored back.
  QRVN_UI bool ApplyHardwarePerformanceEdit(PerformanceEdit edit) {
    return mUnit.ApplyPerformanceEdit(edit);
  }
  QRVN_ANY void SetSoloPart(int32_t part) override { mPerformance.SetSoloPart(part); }
  QRVN_UI void SetPerformanceName(std::string_view name) override { mPerformance.SetName(name); }

  // ---- Hardware link (plugin/link/, quorvane_link.cpp) ------------------------
  // UI thread only. The link (the unit's channel, mode, Memory Protect and
  // MASTER TUNE, the probe, the paced output, the port pair, the read
  // session, the sends and transfers) is the part Link() gives; the instance
  // decides what is mirrored to the unit; what comes from it, Unit() applies.
  HardwareLink& Link() override { return mLink; }
  const HardwareLink& Link() const { return mLink; }
  void MirrorVoiceParam(int32_t paramIndex);
  // One field edit of the active Performance to a connected TX81Z (takes the
  // lock itself for some kinds, so callers release it first).
  void MirrorPerformanceEdit(const PerformanceEdit& edit) override;
  // The live sound to the TX81Z's edit buffer.
  void SendPerformanceEditBuffer(const char* reason) override;
  void SendVoiceEditBuffer(const char* reason) override;
  void SendTableToHardware(std::string_view tableName, const char* reason) override;
  // The UI timer's pending port restore (a restored state chunk's port names).
  void RestoreLinkPorts();
  // The UI timer's step of the host SysEx intake (plugin/sysex/).
  QRVN_UI void HostSysExIn();
  HostSysExIntake& SysExIntake() { return mSysExIntake; }
  // The receiving unit's rules, setup and banks (plugin/sysex/).
  ReceivingUnit& Unit() { return mUnit; }

  // ---- Editor window (plugin/window/) ---------------------------------------
  // The kit's window overrides go to the part; it keeps the native parent,
  // the pending size, the grace period and window-state.json. UI thread.
  void* OpenWindow(void* pParent) override;
  void CloseWindow() override;
  void OnHostViewResize(int width, int height) override;
  void OnParentWindowResize(int width, int height) override;
  bool ConstrainEditorResize(int& width, int& height) const override;
  EditorWindow& Window() { return mWindow; }
  const EditorWindow& Window() const { return mWindow; }
  // ---- MIDI control (plugin/midi/) ------------------------------------------
  // The CC map, knob takeover, MIDI learn and the map documents; the audio
  // thread calls its HandleMappedCc and IsCcMapped, the UI thread the rest.
  MidiControl& Midi() { return mMidiControl; }
  const MidiControl& Midi() const { return mMidiControl; }

  // ---- State chunk and its extension (host's UI thread) -------------------
  QRVN_UI bool SerializeState(kit::IByteChunk& chunk) override;
  QRVN_UI int UnserializeState(const kit::IByteChunk& chunk, int startPos) override;
  std::string BuildChunkExt();
  // Null: an older chunk without extension (every key's default).
  void ApplyChunkExt(const std::string* text);
  // The keys kept under mStateMutex; present: a text was given.
  void ApplyChunkExtState(const nlohmann::json& ext, bool present);
  // Locked: the system setup from "programReceive".
  void ApplyProgramReceive(const nlohmann::json& ext);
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
  QRVN_UI void OnIdle() override;
  // Where the UI timer hands the summed preset steps; the preset list
  // installs it once it exists.
  void SetPresetStepSink(std::function<void(int32_t)> sink) { mPresetStepSink = std::move(sink); }

  // ---- Inspection -----------------------------------------------------
  double GetMasterGain() const { return mRenderer.MasterGain(); }
  double GetPatchGain() const { return mRenderer.PatchGain(); }
  double GetTargetGain() const { return mRenderer.TargetGain(); }
  double GetCurrentGain() const { return mRenderer.CurrentGain(); }
  double GetMasterTuneCents() const { return mMasterTuneCents.load(std::memory_order_relaxed); }
  bool GetAnalogOut() const { return mRenderer.AnalogOut(); }
  int32_t GetRequestedVoices() const { return mRenderer.RequestedVoices(); }
  int32_t GetAppliedVoices() const { return mRenderer.AppliedVoices(); }
  int32_t GetFadeLength() const { return mRenderer.FadeLength(); }
  int32_t GetFadeRemaining() const { return mRenderer.FadeRemaining(); }
  float GetMeterPeakL() const { return mRenderer.MeterPeakLValue(); }
  float GetMeterPeakR() const { return mRenderer.MeterPeakRValue(); }
  bool GetStatusDirty() const { return mStatusDirty.load(std::memory_order_relaxed); }
  void ClearStatusDirty() { mStatusDirty.store(false, std::memory_order_relaxed); }
  bool GetResendAllParams() const { return mResendAllParams.load(std::memory_order_relaxed); }
  double GetModWheelDisplay() const { return mRenderer.Display().modWheel.load(std::memory_order_relaxed); }
  double GetBreathValue() const { return mRenderer.Display().breath.load(std::memory_order_relaxed); }
  double GetPitchBendDisplay() const { return mRenderer.Display().pitchBend.load(std::memory_order_relaxed); }
  double GetSingleVolume() const { return mRenderer.Display().singleVolume.load(std::memory_order_relaxed); }
  int32_t GetReportedLatency() const { return mReportedLatency; }
  // Audio-thread objects: read between blocks only.
  const SingleVoiceEngine& SingleVoice() const { return mRenderer.SingleVoice(); }
  const PerformanceEngine& PerformancePlayer() const { return mRenderer.Performance(); }
  const dsp::EffectChain& Chain() const { return mRenderer.Chain(); }
  dsp::EffectChain& Chain() { return mRenderer.Chain(); }


 private:

  // Voice parameter values handed to the audio thread: value + dirty bit.
  void QueueVoiceParameter(int32_t index, int32_t value);
  // Audio thread (or reset handler): carries out the handed-over changes.
  void ApplyPendingEngineChanges();
  void ApplyPerformanceFieldMoves();
  void ApplyPresetSteps();

  // The block's MIDI, dispatched between the renderer's sub-blocks.
  void DispatchBlockMidi(int upTo);
  // What the renderer asks of the instance (quorvane_audio.cpp).
  void RenderDispatchMidi(int upTo) override;
  void RenderApplyPendingChanges() override;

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

  // ---- Audio render pipeline ----------------------------------------------
  AudioRenderer mRenderer{*this, mScopeCapture};

  std::array<std::atomic<int32_t>, kVoiceParamCount> mPendingVoiceValues;
  std::array<std::atomic<uint64_t>, 2> mPendingVoiceDirty;  // bit i of word i / 64

  std::atomic<double> mMasterTuneCents{0.0};
  int32_t mReportedLatency = -1;

  std::atomic<bool> mStatusDirty{false};

  // ---- Performance side and the unit's data (UI side under mStateMutex) ----
  StateMutex mStateMutex;
  // What the Performance side asks of the instance (quorvane_performance.cpp).
  QRVN_AUDIO void PerformanceSwitchReset() override;
  QRVN_AUDIO PerformanceEngine& PerformancePlayerEngine() override { return mRenderer.Performance(); }
  PerformanceSide mPerformance{*this, mStateMutex};

  std::atomic<bool> mResendAllParams{false};

  PendingPortRestore mPendingPortRestore;

  std::function<void(int32_t)> mPresetStepSink;


  // ---- Editor bridge (UI thread; the scope capture also the audio thread's) ---
  ScopeCapture mScopeCapture;  // shared with the renderer
  PageBridge mPage{*this, *this, mScopeCapture, {mPresets, mWindow, mLink, mMidiControl}};
  // ---- MIDI control, the link, the host SysEx intake and the receiving unit --
  // Each reaches back through its own adapter (quorvane_*_host.h), a friend.
  friend class QuorvaneMidiHost;
  friend class QuorvaneLinkHost;
  friend class QuorvaneSysExHost;
  QuorvaneMidiHost mMidiHost{*this};
  MidiControl mMidiControl{mMidiHost};
  QuorvaneLinkHost mLinkHost{*this};
  HardwareLink mLink{mLinkHost};
  QuorvaneSysExHost mSysExHost{*this};
  HostSysExIntake mSysExIntake{mSysExHost, SystemSetup{}.exclusive ? SystemSetup{}.basicReceiveChannel : -1};
  ReceivingUnit mUnit{mSysExHost, mStateMutex, mPerformance, mLink, mSysExIntake};
  // ---- Preset actions (UI thread) -------------------------------------------
  // What the preset actions ask of the instance (quorvane_preset_host.cpp).
  void SendPageText(int32_t tag, const std::string& text) override;
  void* DialogOwner() const override { return mPage.EditorWindowHandle(); }
  double PatchVolumeDefaultDb() const override;
  void SetCurrentVoiceName(const std::string& name) override { mCurrentVoiceName = name; }
  void SetCurrentVoicePath(const std::string& path) override { mCurrentVoicePath = path; }
  PerformanceSideCopy ReadPerformanceSide(bool adoptAudioSelection) override;
  void AdoptAudioSelection() override;
  bool ReactivateDormantPerformance(double fadeSeconds) override;
  void PerformanceEffectsToSave(dsp::EffectValues& effects, double& patchVolumeDb) override;
  void MarkPerformanceSaved(const std::string& path) override;
  int32_t QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) override;
  bool ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) override;
  std::vector<uint8_t> TableBulk(std::string_view table, int32_t channel) override;
  VmemBank ReceivedVoiceBank() override;
  void MarkStatusDirty() override { mStatusDirty.store(true, std::memory_order_release); }
  PresetActions mPresets{*this};  // after mLink, which it keeps
  // ---- Editor window (UI thread) ------------------------------------------
  // What the editor window asks of the kit (quorvane_window.cpp).
  int WindowEditorWidth() const override;
  int WindowEditorHeight() const override;
  void WindowSetEditorSize(int width, int height) override;
  bool WindowResizeFromUI(int width, int height, bool needsPlatformResize) override;
  void WindowSetWebViewBounds(float x, float y, float width, float height, float scale) override;
  void* WindowOpenKit(platform::NativeWindow* parent) override;
  void WindowCloseKit() override;
  EditorWindow mWindow;
};

}  // namespace qrvn
