#pragma once
// Quorvane: the plug-in object. One per instance; it holds the parameters
// and their reactions, and owns the parts that do the rest (the renderer,
// the Performance side, the patch and saved state, the page bridge, the
// link, MIDI control, the SysEx intake and receiving unit, the preset
// actions and the editor window), each in its own folder under plugin/.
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "editor/protocol/action_reply.h"
#include "kit/plugin_base.h"
#include "plugin/performance/performance_side.h"
#include "plugin/link/hardware_link.h"
#include "plugin/midi/midi_control.h"
#include "plugin/page/page_bridge.h"
#include "plugin/patch/patch_state.h"
#include "plugin/presets/preset_actions.h"
#include "plugin/render/audio_renderer.h"
#include "plugin/state/saved_state.h"
#include "plugin/sysex/host_sysex_intake.h"
#include "plugin/sysex/receiving_unit.h"
#include "plugin/window/editor_window.h"
#include "plugin/quorvane_params.h"
#include "plugin/state_mutex.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// What each part asks of the instance is answered by an adapter of its own
// (plugin/quorvane_*_host.h, plugin/window/kit_window_host.h), held here by
// pointer so that only the files that build or implement one read its header;
// the constructor (quorvane.cpp) builds each part on its adapter.
class KitWindowHost;
class QuorvaneLinkHost;
class QuorvaneMidiHost;
class QuorvanePatchHost;
class QuorvanePresetHost;
class QuorvaneStateHost;
class QuorvaneSysExHost;

// Decays a meter peak by one tick (x 0.93) and gives the value it found in dB
// (-60 for silence and below).
float DecayMeterPeak(std::atomic<float>& peak);

class Quorvane : public kit::PluginBase,
                 private PerformanceSideHost,
                 private AudioRenderHost,
                 private PageBridgeHost {
 public:
  // The kit configuration every deliverable passes to the base.
  QRVN_ANY static kit::Config MakeConfig();

  // The deliverable chooses its editor window policy; none gives the
  // standalone one.
  QRVN_UI explicit Quorvane(const kit::InstanceInfo& info, std::unique_ptr<EditorWindowPolicy> windowPolicy = nullptr);
  QRVN_UI ~Quorvane() override;

  // ---- Audio thread -----------------------------------------------------
  QRVN_AUDIO void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
  QRVN_AUDIO void ProcessMidiMsg(const kit::IMidiMsg& msg) override;
  QRVN_AUDIO void ProcessSysEx(const kit::ISysEx& msg) override;
  // Host SysEx at its sample: voice changes sound at once, the rest waits
  // for the UI timer (plugin/sysex/). True when nothing waits for it.
  QRVN_AUDIO bool ReceiveHostSysEx(const kit::ISysEx& msg);
  QRVN_UI void OnReset() override;
  QRVN_UI void OnActivate(bool active) override;
  // Rendering live (off at construction, as for renders faster than real
  // time): the audio thread then starts an effect type or a reverb mode
  // only once the UI timer has made its lines resident, the old one playing
  // on meanwhile, so no block faults them in.
  QRVN_ANY void SetRenderingLive(bool live) { mRenderer.Chain().SetWaitForResidentLines(live); }
  // The host's transport starts: with nothing sounding and no tail left,
  // every free-running clock goes back to a fixed position, so two bounces
  // of one session give the same samples. True when it re-anchored.
  QRVN_AUDIO bool ReAnchorClocksIfSilent();
  // The longest an effect's tail may sound after the input stops, and
  // whether any effect slot is on (so there may be one).
  static constexpr double kEffectTailSeconds = 10.0;
  QRVN_ANY bool AnyEffectOn();
  // kEffectTailSeconds while an effect slot is on, else none.
  QRVN_ANY int GetTailSamples() override;

  // Built-in controller meanings of the single-voice engine (3-byte message).
  QRVN_AUDIO void HandleSingleVoiceController(const kit::IMidiMsg& msg);
  // Releases every note the arpeggiator started and empties the table.
  QRVN_AUDIO void ReleaseArpeggiatorNotes() { mRenderer.ReleaseArpeggiatorNotes(mPerformance.AudioActive()); }

  // ---- Parameter notifications --------------
  using kit::PluginBase::OnParamChange;
  QRVN_ANY void OnParamChange(int paramIdx) override;
  QRVN_UI void OnParamChangeUI(int paramIdx, kit::EParamSource source) override;
  QRVN_UI void OnParamReset(kit::EParamSource source) override;

  // False for a parameter it has no case for: every row's parameter that
  // ApplyAllParameters applies needs one, or a restored state loses it.
  QRVN_ANY bool ApplyParameter(int32_t index);
  QRVN_ANY void ApplyEffectParameter(int32_t index);
  QRVN_UI void ApplyAllParameters();
  QRVN_UI void RefreshParamValueCache();
  QRVN_ANY int32_t GetPolyphonyVoices() const;
  // Starts (or lengthens) the output fade; any thread.
  QRVN_ANY void StartOutputFade(double seconds);

  // ---- Editor bridge (plugin/page/): the page's messages, loading, scope,
  // preferences and port choice are the part Page() gives. UI thread.
  QRVN_UI bool OnMessage(int msgTag, int /*ctrlTag*/, int dataSize, const void* pData) override {
    QRVN_CHECK_UI();
    return mPage.OnMessage(msgTag, dataSize, pData);
  }
  QRVN_UI void OnMessageFromWebView(const std::string& json) override;
  // Every tagged message to the page, without the kit's length limit.
  QRVN_UI void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
  QRVN_UI void SendJsonMessage(int32_t tag, const nlohmann::json& value);
  QRVN_UI void SendPresetActionResult(const ActionReply& reply);
  // The preset actions (plugin/presets/): one request, forwarded.
  QRVN_UI void HandlePresetAction(std::string_view request) { QRVN_CHECK_UI(); mPresets.HandlePresetAction(request); }
  QRVN_UI PresetActions& Presets() { QRVN_CHECK_UI(); return mPresets; }
  QRVN_UI const PresetActions& Presets() const { QRVN_CHECK_UI(); return mPresets; }
  // The program list a host shows: what Program Change changeNumber (0..127)
  // selects, named ("005 Synth Bras"), and a count of the changes of what
  // the programs select.
  QRVN_UI std::string ProgramName(int32_t changeNumber) { QRVN_CHECK_UI(); return mUnit.ProgramName(changeNumber); }
  QRVN_ANY uint32_t ProgramListGeneration() const { return mUnit.ProgramListGeneration(); }
  // The Program Change that selects the single voice selected last, -1 none.
  QRVN_UI int32_t SelectedProgramChange() { QRVN_CHECK_UI(); return mUnit.SelectedProgramChange(); }
  QRVN_UI void OnWebContentLoaded() override { QRVN_CHECK_UI(); mPage.OnWebContentLoaded(); }
  QRVN_UI void SendInitialState(bool reuseSnapshot) { QRVN_CHECK_UI(); mPage.SendInitialState(reuseSnapshot); }
  QRVN_UI void SetEditorWindowHandle(void* window) { QRVN_CHECK_UI(); mPage.SetEditorWindowHandle(window); }
  QRVN_UI PageBridge& Page() { QRVN_CHECK_UI(); return mPage; }
  // ---- Status object (quorvane_status.cpp) ----------------------------------
  // Adds the Performance and link status members to object; takes mStateMutex.
  QRVN_UI void BuildPerformanceStateJson(nlohmann::json& object) override;
  // The current voice's file, else the "patch" the page's bank state names.
  QRVN_UI std::string GetCurrentVoicePath() const;
  // ---- Patch state (plugin/patch/) -----------------------------------------
  // The live sound read from and written into the parameters, the effects
  // parked between the single voice and the Performance, the current voice,
  // the restore point; UI thread.
  QRVN_UI PatchState& Patch() { QRVN_CHECK_UI(); return mPatch; }
  QRVN_UI const PatchState& Patch() const { QRVN_CHECK_UI(); return mPatch; }
  // Makes a Performance read from its document the active one, as
  // "loadPerformance" does: unless FX Chain Lock is on, the document's effects
  // and Patch Volume replace the single voice's, which are parked.
  QRVN_UI void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                                       const std::string& sourceName, AppliedValues& values);

  // ---- The Performance side (plugin/performance/) --------------------------
  // The active and dormant Performance, the Program Change table, the solo
  // part and their hand-off to the audio thread; its "locked" functions need
  // GetStateMutex() held.
  QRVN_ANY PerformanceSide& Performance() { return mPerformance; }
  QRVN_ANY const PerformanceSide& Performance() const { return mPerformance; }
  QRVN_ANY StateMutex& GetStateMutex() { return mStateMutex; }
  // Makes record the active Performance, with a short output fade (takes the lock).
  QRVN_UI void InstallPerformance(const PerformanceRecord& record, const std::string& path, bool dirty);
  QRVN_UI bool IsPerformanceActive() { QRVN_CHECK_UI(); return mPerformance.IsActive(); }
  QRVN_UI bool CopyActivePerformance(PerformanceRecord& record, std::string& path, bool& dirty) {
    QRVN_CHECK_UI();
    return mPerformance.CopyActive(record, path, dirty);
  }
  // Leaves Performance mode (the active one becomes dormant, a disabled record
  // is published); the single voice's parked effects come back.
  QRVN_UI void SelectSingle(AppliedValues* applied);
  // The built-in "Init SINGLE" becomes the dormant Performance.
  QRVN_UI void LoadEmbeddedInitPerformance();
  // Edits from the page and mapped controllers: 0 applied, 1 rejected or
  // stale (generationText, when given, names another Performance), 2 busy.
  QRVN_UI int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText);
  QRVN_ANY void SetSoloPart(int32_t part) { mPerformance.SetSoloPart(part); }
  QRVN_UI void SetPerformanceName(std::string_view name) { QRVN_CHECK_UI(); mPerformance.SetName(name); }

  // ---- Hardware link (plugin/link/, quorvane_link.cpp) ------------------------
  // UI thread only. The link is the part Link() gives; the instance decides
  // what is mirrored to the unit; what comes from it, Unit() applies.
  QRVN_UI HardwareLink& Link() { QRVN_CHECK_UI(); return mLink; }
  QRVN_UI const HardwareLink& Link() const { QRVN_CHECK_UI(); return mLink; }
  QRVN_UI void MirrorVoiceParam(int32_t paramIndex);
  // One field edit of the active Performance to a connected TX81Z (takes the
  // lock itself for some kinds, so callers release it first).
  QRVN_UI void MirrorPerformanceEdit(const PerformanceEdit& edit);
  // The live sound to the TX81Z's edit buffer.
  QRVN_UI void SendPerformanceEditBuffer(const char* reason);
  QRVN_UI void SendVoiceEditBuffer(const char* reason);
  QRVN_UI void SendTableToHardware(std::string_view tableName, const char* reason);
  // The UI timer's pending port restore (a restored state chunk's port names).
  QRVN_UI void RestoreLinkPorts();
  // The UI timer's step of the host SysEx intake (plugin/sysex/).
  QRVN_UI void HostSysExIn();
  QRVN_ANY HostSysExIntake& SysExIntake() { return mSysExIntake; }
  // The receiving unit's rules, setup and banks (plugin/sysex/).
  QRVN_UI ReceivingUnit& Unit() { QRVN_CHECK_UI(); return mUnit; }

  // ---- Editor window (plugin/window/) ---------------------------------------
  // The kit's window overrides go to the part; it keeps the native parent,
  // the pending size, the grace period and window-state.json. UI thread.
  QRVN_UI void* OpenWindow(void* pParent) override;
  QRVN_UI void CloseWindow() override;
  QRVN_UI void OnHostViewResize(int width, int height) override;
  QRVN_UI void OnParentWindowResize(int width, int height) override;
  QRVN_UI bool ConstrainEditorResize(int& width, int& height) const override;
  QRVN_UI EditorWindow& Window() { QRVN_CHECK_UI(); return mWindow; }
  QRVN_UI const EditorWindow& Window() const { QRVN_CHECK_UI(); return mWindow; }
  // ---- MIDI control (plugin/midi/) ------------------------------------------
  // The CC map, knob takeover, MIDI learn and the map documents; the audio
  // thread calls its HandleMappedCc and IsCcMapped, the UI thread the rest.
  QRVN_ANY MidiControl& Midi() { return mMidiControl; }
  QRVN_ANY const MidiControl& Midi() const { return mMidiControl; }

  // ---- State chunk and its extension (plugin/state/) -----------------------
  // Written and restored on the host's UI thread by the part State() gives.
  // A host that saves right after automating an effect type (a bounce
  // follows) finds the type playing from the next block: its lines come in
  // here rather than at the next timer tick.
  QRVN_UI bool SerializeState(kit::IByteChunk& chunk) override {
    QRVN_CHECK_UI();
    mRenderer.Chain().MakeRequestedTypesResident();
    return mSavedState.Serialize(chunk);
  }
  QRVN_UI int UnserializeState(const kit::IByteChunk& chunk, int startPos) override {
    QRVN_CHECK_UI();
    return mSavedState.Unserialize(chunk, startPos);
  }
  QRVN_UI SavedState& State() { QRVN_CHECK_UI(); return mSavedState; }
  QRVN_UI const SavedState& State() const { QRVN_CHECK_UI(); return mSavedState; }

  // ---- UI timer work ----------------------------------------------------
  QRVN_UI void OnIdle() override;
  QRVN_ANY bool AudioLeftUiWork() const override;
  QRVN_UI bool HasUiWork() override;
  // Where the UI timer hands the summed preset steps; the preset list
  // installs it once it exists.
  QRVN_UI void SetPresetStepSink(std::function<void(int32_t)> sink) {
    QRVN_CHECK_UI();
    mPresetStepSink = std::move(sink);
  }

  // ---- Inspection: the renderer's objects are the audio thread's, read between blocks only.
  QRVN_ANY AudioRenderer& Renderer() { return mRenderer; }
  QRVN_ANY const AudioRenderer& Renderer() const { return mRenderer; }
  QRVN_ANY double GetMasterTuneCents() const { return mMasterTuneCents.load(std::memory_order_relaxed); }
  QRVN_ANY bool GetStatusDirty() const { return mStatusDirty.load(std::memory_order_relaxed); }
  QRVN_ANY void ClearStatusDirty() { mStatusDirty.store(false, std::memory_order_relaxed); }
  QRVN_ANY bool GetResendAllParams() const { return mResendAllParams.load(std::memory_order_relaxed); }
  QRVN_UI int32_t GetReportedLatency() const { QRVN_CHECK_UI(); return mReportedLatency; }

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
  std::unique_ptr<QuorvanePatchHost> mPatchHost;  // what the patch state asks of the instance
  PatchState mPatch;

  // ---- Parameter bookkeeping ---------------------------------------------
  // The last normalised value seen of Patch Volume and of each effect value
  // (these parameters follow each other), -1 before the first: a change of
  // one by hand marks the Performance's effects edited.
  static constexpr int32_t kFirstCachedParam = kParamPatchVolume;
  static constexpr int32_t kLastCachedParam = kParamFxLast;
  std::array<std::atomic<double>, kLastCachedParam - kFirstCachedParam + 1> mParamChangeCache;
  // The entry of paramIdx, one of kFirstCachedParam..kLastCachedParam.
  std::atomic<double>& CachedParamValue(int32_t paramIdx) {
    return mParamChangeCache[static_cast<size_t>(paramIdx - kFirstCachedParam)];
  }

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
  void MarkStatusDirty() override { mStatusDirty.store(true, std::memory_order_release); }
  PerformanceSide mPerformance{*this, mStateMutex};

  std::atomic<bool> mResendAllParams{false};

  // ---- State chunk (host's UI thread) -------------------------------------
  friend class QuorvaneStateHost;
  std::unique_ptr<QuorvaneStateHost> mStateHost;  // what the saved state asks of the instance
  SavedState mSavedState;

  std::function<void(int32_t)> mPresetStepSink;

  // ---- Editor bridge (UI thread; the scope capture also the audio thread's) ---
  ScopeCapture mScopeCapture;  // shared with the renderer
  PageBridge mPage{*this, *this, mScopeCapture, {mPresets, mWindow, mLink, mMidiControl, mSavedState}};
  // ---- MIDI control, the link, the host SysEx intake and the receiving unit --
  // Each reaches back through its own adapter (quorvane_*_host.h), a friend.
  friend class QuorvaneMidiHost;
  friend class QuorvaneLinkHost;
  friend class QuorvaneSysExHost;
  std::unique_ptr<QuorvaneMidiHost> mMidiHost;
  MidiControl mMidiControl;
  std::unique_ptr<QuorvaneLinkHost> mLinkHost;
  HardwareLink mLink;
  std::unique_ptr<QuorvaneSysExHost> mSysExHost;
  HostSysExIntake mSysExIntake;
  ReceivingUnit mUnit;
  // ---- Preset actions (UI thread) -------------------------------------------
  friend class QuorvanePresetHost;
  std::unique_ptr<QuorvanePresetHost> mPresetHost;  // what the preset actions ask of the instance
  PresetActions mPresets;  // after mLink, which it keeps
  // ---- Editor window (UI thread) ------------------------------------------
  std::unique_ptr<KitWindowHost> mWindowKit;  // what the editor window asks of the kit
  EditorWindow mWindow;
};

}  // namespace qrvn
