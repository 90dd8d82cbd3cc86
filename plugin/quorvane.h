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
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/action_reply.h"
#include "editor/protocol/msg_tags.h"
#include "editor/protocol/scope_frames.h"
#include "editor/protocol/ui_prefs.h"
#include "library/library_root.h"
#include "platform/file_dialogs.h"
#include "presets/preset_lists.h"
#include "kit/plugin_base.h"
#include "kit/spsc_ring.h"
#include "plugin/performance/performance_side.h"
#include "tx81z/performance_record.h"
#include "plugin/midi_port_io.h"
#include "plugin/link/hardware_link.h"
#include "plugin/midi/midi_control.h"
#include "plugin/patch/patch_state.h"
#include "plugin/presets/preset_actions.h"
#include "plugin/quorvane_patch_host.h"
#include "plugin/quorvane_preset_host.h"
#include "plugin/quorvane_state_host.h"
#include "plugin/render/audio_renderer.h"
#include "plugin/state/saved_state.h"
#include "plugin/sysex/host_sysex_intake.h"
#include "plugin/window/editor_window.h"
#include "plugin/window/kit_window_host.h"
#include "tx81z/sysex_classify.h"
#include "plugin/quorvane_params.h"
#include "plugin/sound_snapshot.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kParamRealValueMsgSize = 12;  // int32 index + float64 real value

// Decays a meter peak by one tick (x 0.93) and gives the value it found in dB
// (-60 for silence and below).
float DecayMeterPeak(std::atomic<float>& peak);

class Quorvane : public kit::PluginBase,
                 private HardwareLinkHost,
                 private MidiControlHost,
                 private HostSysExIntakeHost,
                 private PerformanceSideHost,
                 private AudioRenderHost {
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

  // ---- Parameter notifications --------------
  using kit::PluginBase::OnParamChange;
  void OnParamChange(int paramIdx) override;
  QRVN_UI void OnParamChangeUI(int paramIdx, kit::EParamSource source) override;
  QRVN_UI void OnParamReset(kit::EParamSource source) override;

  void ApplyParameter(int32_t index);
  void ApplyEffectParameter(int32_t index);
  void ApplyAllParameters();
  void RefreshParamValueCache();
  int32_t GetPolyphonyVoices() const;
  // Starts (or lengthens) the output fade; any thread.
  void StartOutputFade(double seconds);

  // ---- Editor bridge (quorvane_bridge.cpp) --------------------------------
  QRVN_UI bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
  void OnMessageFromWebView(const std::string& json) override;
  // Every tagged message to the page, without the kit's length limit.
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
  void SendJsonMessage(int32_t tag, const nlohmann::json& value);
  void SendPresetActionResult(const ActionReply& reply);
  // The preset actions (plugin/presets/): one request, forwarded.
  void HandlePresetAction(std::string_view request) { mPresets.HandlePresetAction(request); }
  PresetActions& Presets() { return mPresets; }
  const PresetActions& Presets() const { return mPresets; }
  // Page loading and the initial state (quorvane_page_load.cpp).
  void LoadIndexHtml();
  void OnWebContentLoaded() override;
  QRVN_UI void SendInitialState(bool reuseSnapshot);
  void SendInitialLibrary();
  // "chain" for hosts whose own key chain takes the page's keys, else "send".
  std::string PageHostKeyMode() const;
  // ---- Status object and patch reference (quorvane_status.cpp) ------------
  // The status members alone (tag 204); the UI timer sends it when mStatusDirty is raised.
  void SendPresetLibraryStatus();
  // Adds the Performance and link status members to object; takes mStateMutex.
  void BuildPerformanceStateJson(nlohmann::json& object);
  std::string GetCurrentVoicePath() const;
  // Names the file reference as the "patch" of the page's bank-state text.
  void StoreBankStatePatch(const nlohmann::json& fileRef);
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
  QRVN_UI void SetEditorWindowHandle(void* window) { mEditorWindow = window; }
  const std::string& GetUIPrefsJson() const { return mUIPrefs.Text(); }
  const StandaloneLinkPorts& GetStandaloneLinkPorts() const { return mLinkPorts; }
  ScopeCapture& Scope() { return mScopeCapture; }
  const ScopeConfig& GetScopeConfig() const { return mScopeConfig; }
  // ---- Patch state (plugin/patch/) -----------------------------------------
  // The live sound read from and written into the parameters, the effects
  // parked between the single voice and the Performance, the current voice,
  // the restore point; UI thread.
  PatchState& Patch() { return mPatch; }
  const PatchState& Patch() const { return mPatch; }
  // Makes a Performance read from its document the active one, as
  // "loadPerformance" does: unless FX Chain Lock is on, the document's effects
  // and Patch Volume replace the single voice's, which are parked.
  void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                               const std::string& sourceName, AppliedValues& values);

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
  void SelectSingle(AppliedValues* applied);
  // The built-in "Init SINGLE" becomes the dormant Performance.
  void LoadEmbeddedInitPerformance();
  // Edits from the page and mapped controllers: 0 applied, 1 rejected or
  // stale (generationText, when given, names another Performance), 2 busy.
  int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText);
  // An edit decoded from the unit: not dirtying, not mirrored back.
  QRVN_UI bool ApplyHardwarePerformanceEdit(PerformanceEdit edit) {
    return mPerformance.ApplyHardwareEdit(edit, mReceivedVmemBank);
  }
  QRVN_ANY void SetSoloPart(int32_t part) { mPerformance.SetSoloPart(part); }
  QRVN_UI void SetPerformanceName(std::string_view name) { mPerformance.SetName(name); }

  // ---- Hardware link (plugin/link/, quorvane_link.cpp, quorvane_sysex_in.cpp)
  // UI thread only. The link itself (the unit's channel, mode, Memory
  // Protect and MASTER TUNE, the probe, mode switching, the paced output
  // queue, the port pair, the read session, the Performance send, the paced
  // transfer and the requested voice bank) is the part Link() gives; the
  // instance decides what is mirrored to the unit and applies what comes
  // from it.
  HardwareLink& Link() { return mLink; }
  const HardwareLink& Link() const { return mLink; }
  void MirrorVoiceParam(int32_t paramIndex);
  // One field edit of the active Performance to a connected TX81Z (takes the
  // lock itself for some kinds, so callers release it first).
  void MirrorPerformanceEdit(const PerformanceEdit& edit);
  // The live sound to the TX81Z's edit buffer.
  void SendPerformanceEditBuffer(const char* reason);
  void SendVoiceEditBuffer(const char* reason);
  void SendTableToHardware(std::string_view tableName, const char* reason);
  void MidiPortSelect(std::string_view payload);
  void SendMidiPortList(const std::string& failedDirection, const std::string& failedName);
  // The UI timer's pending port restore (a restored state chunk's port names).
  void RestoreLinkPorts();
  // The UI timer's step of the host SysEx intake (plugin/sysex/).
  QRVN_UI void HostSysExIn();
  HostSysExIntake& SysExIntake() { return mSysExIntake; }
  // The receiving unit's rules for one message (quorvane_sysex_in.cpp).
  void ApplyIncomingSysEx(const uint8_t* bytes, int32_t size, bool fromLink);
  void ApplyVcedBulk(const uint8_t* vced);
  void ApplyPcedBulk(const SysExInfo& info, bool fromLink);
  void ApplyVmemBulk(const SysExInfo& info);
  // A voice value a received message sets (UI thread): only the page hears
  // of it when the audio thread has already set it.
  void SetReceivedVoiceParam(int32_t index, int32_t value);
  // Which host SysEx the audio thread may apply itself (UI thread; the
  // caller holds mStateMutex). Closed while the link's MIDI IN is open.
  void PublishHostSysExGateLocked();
  bool MatchesBasicChannel(int32_t channel);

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

  // ---- State chunk and its extension (plugin/state/) -----------------------
  // Written and restored on the host's UI thread by the part State() gives.
  QRVN_UI bool SerializeState(kit::IByteChunk& chunk) override { return mSavedState.Serialize(chunk); }
  QRVN_UI int UnserializeState(const kit::IByteChunk& chunk, int startPos) override {
    return mSavedState.Unserialize(chunk, startPos);
  }
  SavedState& State() { return mSavedState; }
  const SavedState& State() const { return mSavedState; }

  // ---- UI timer work ----------------------------------------------------
  QRVN_UI void OnIdle() override;
  // Where the UI timer hands the summed preset steps; the preset list
  // installs it once it exists.
  void SetPresetStepSink(std::function<void(int32_t)> sink) { mPresetStepSink = std::move(sink); }

  // ---- Inspection -----------------------------------------------------
  // The renderer's engines, chain and output stage: audio-thread objects,
  // read between blocks only.
  AudioRenderer& Renderer() { return mRenderer; }
  const AudioRenderer& Renderer() const { return mRenderer; }
  double GetMasterTuneCents() const { return mMasterTuneCents.load(std::memory_order_relaxed); }
  bool GetStatusDirty() const { return mStatusDirty.load(std::memory_order_relaxed); }
  void ClearStatusDirty() { mStatusDirty.store(false, std::memory_order_relaxed); }
  bool GetResendAllParams() const { return mResendAllParams.load(std::memory_order_relaxed); }
  int32_t GetReportedLatency() const { return mReportedLatency; }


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


  // ---- Patch state (UI thread) -------------------------------------------
  friend class QuorvanePatchHost;
  QuorvanePatchHost mPatchHost{*this};  // what the patch state asks of the instance
  PatchState mPatch{mPatchHost};

  // ---- Parameter bookkeeping ---------------------------------------------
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
  int32_t mSelectedSingleVoice = -1;  // TX81Z single voice 0..159, -1 none
  VmemBank mReceivedVmemBank{};       // the unit's internal voice bank, once the link received it
  SystemSetup mSystemSetup{};          // as a receiving unit; the state chunk keeps it
  PmemBank mReceivedPmemBank{};       // the unit's Performance memory, once the link received it

  std::atomic<bool> mResendAllParams{false};


  // ---- State chunk (host's UI thread) -------------------------------------
  friend class QuorvaneStateHost;
  QuorvaneStateHost mStateHost{*this};  // what the saved state asks of the instance
  SavedState mSavedState{mStateHost, mStateMutex, mPerformance, mPatch, mMidiControl};

  std::function<void(int32_t)> mPresetStepSink;


  // ---- Editor bridge ------------------------------------------------------
  ScopeCapture mScopeCapture;    // audio thread writes, UI timer reads
  ScopeFrameBuilder mScopeFrames;  // UI thread
  ScopeConfig mScopeConfig;        // UI thread
  static void LogLine(const std::string& line);
  UIPrefs mUIPrefs{&Quorvane::LogLine};  // `mUIPrefsJson`
  StandaloneLinkPorts mLinkPorts;
  // ---- MIDI control (UI and audio thread) ------------------------------------
  // What MIDI control asks of the instance (quorvane.cpp).
  kit::IParam* ControlParam(int32_t index) override { return GetParam(index); }
  const kit::IParam* ControlParam(int32_t index) const override { return GetParam(index); }
  void ControlParamMoved(int32_t index, double normalized) override;
  int32_t ControlSoloPart() const override { return mPerformance.SoloPart(); }
  void ControlSetParamFromUI(int32_t index, double normalized) override;
  void ControlSendToPage(int32_t tag, const nlohmann::json& value) override;
  MidiControl mMidiControl{*this};
  MidiLearnOps* mMidiLearnOps = &mMidiControl;  // the instance's own learn state unless a test replaces it
  void* mEditorWindow = nullptr;
  // ---- Hardware link (UI thread) ------------------------------------------
  // What the link asks of the instance (quorvane_link.cpp).
  int32_t LinkOwnBasicChannel() override;
  bool LinkApplyingUnitSysEx() const override;
  bool LinkPerformanceOn() override;
  int32_t LinkMasterTuneSetting() override;
  bool LinkSendShortToHost(uint8_t status, uint8_t data1, uint8_t data2) override;
  bool LinkSendSysExToHost(const uint8_t* bytes, int32_t size) override;
  void LinkApplySysEx(const uint8_t* bytes, int32_t size) override;
  void LinkSendDeferredMirror(int32_t flags) override;
  void LinkStatusChanged() override;
  void LinkPortsMayOpen() override;
  void LinkReply(const nlohmann::json& reply) override;
  void LinkLibraryChanged() override;
  void LinkInstallReadPerformance(const PerformanceRecord& record) override;
  bool LinkPerformanceDocument(const PerformanceRecord& record, nlohmann::json& document) override;
  nlohmann::json LinkVoiceDocument(const VoiceParams& values, const std::string& name) override;
  void LinkReceivedVoiceBank(VmemBank& bank) override;
  bool LinkPerformanceToSend(PerformanceSendSource& source) override;
  void LinkBanksSent(const uint8_t* vmem, const uint8_t* pmem) override;
  HardwareLink mLink{*this};
  // ---- Host SysEx intake (plugin/sysex/) -------------------------------------
  // What the intake asks of the instance (quorvane_sysex_in.cpp).
  void IntakeSetVoiceParamOnAudio(int32_t index, int32_t value) override;
  void IntakeStartSoundChange(bool allVoicesOff) override;
  bool IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) override;
  void IntakeApply(const uint8_t* bytes, int32_t size) override;
  void IntakeForwardToLink(const uint8_t* bytes, int32_t size) override;
  HostSysExIntake mSysExIntake{*this, SystemSetup{}.exclusive ? SystemSetup{}.basicReceiveChannel : -1};
  // ---- Preset actions (UI thread) -------------------------------------------
  friend class QuorvanePresetHost;
  QuorvanePresetHost mPresetHost{*this};  // what the preset actions ask of the instance
  void MarkStatusDirty() override { mStatusDirty.store(true, std::memory_order_release); }
  PresetActions mPresets{mPresetHost};  // after mLink, which it keeps
  // ---- Editor window (UI thread) ------------------------------------------
  KitWindowHost mWindowKit{*this};  // what the editor window asks of the kit
  EditorWindow mWindow;
};

}  // namespace qrvn
