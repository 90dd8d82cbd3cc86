#pragma once
// The object a VST3 host creates: one component that is at once the audio
// processor, the edit controller and the MIDI mapping, adapting the host's
// calls to one Quorvane instance. It holds no rules of its own beyond the
// translation: events and parameter points become the kit's MIDI, SysEx and
// parameter changes at their sample offsets, the state is the state chunk
// followed by the bypass flag, and everything else is the plug-in's.
//
// Threads. process() runs on the host's audio thread and never locks or
// allocates (its scratch lists are reserved in setupProcessing). Every other
// host call that touches the instance's UI side takes mUiMutex, and so does
// the instance's 20 ms timer, so the instance sees one UI thread at a time.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/effect_base.h"
#include "formats/vst3/abi/vst3_audio.h"
#include "formats/vst3/abi/vst3_base.h"
#include "formats/vst3/abi/vst3_controller.h"
#include "formats/vst3/abi/vst3_view.h"
#include "formats/vst3/vst3_midi_params.h"
#include "formats/vst3/vst3_ui_timer.h"
#include "kit/host_callbacks.h"
#include "kit/midi.h"
#include "kit/thread_tags.h"
#include "quorvane_build_info.h"

namespace qrvn {
class Quorvane;
}

namespace qrvn::vst3 {

class Vst3PlugView;

// The class ID of the Quorvane instrument. Hosts store it in their sessions:
// it never changes.
inline constexpr Uid kQuorvaneClassId =
    Uid::Make(build_info::kVst3ClassIdWords[0], build_info::kVst3ClassIdWords[1], build_info::kVst3ClassIdWords[2],
              build_info::kVst3ClassIdWords[3]);

// The name a host context gives through IHostApplication, in lower case;
// empty when the context has none.
std::string HostNameOf(FUnknown* context);

// IComponent and IEditController both name their state calls setState and
// getState with the same signature; one override would serve both vtables.
// These two bases route each to a method of its own.
class ComponentStateCalls : public IComponent {
 public:
  tresult setState(IBStream* state) final { return SetComponentStateFromHost(state); }
  tresult getState(IBStream* state) final { return GetComponentStateForHost(state); }
  virtual tresult SetComponentStateFromHost(IBStream* state) = 0;
  virtual tresult GetComponentStateForHost(IBStream* state) = 0;
};
class ControllerStateCalls : public IEditController {
 public:
  tresult setState(IBStream* state) final { return SetControllerStateFromHost(state); }
  tresult getState(IBStream* state) final { return GetControllerStateForHost(state); }
  virtual tresult SetControllerStateFromHost(IBStream* state) = 0;
  virtual tresult GetControllerStateForHost(IBStream* state) = 0;
};

class Vst3Component final : public ComponentStateCalls,
                      public IAudioProcessor,
                      public IProcessContextRequirements,
                      public ControllerStateCalls,
                      public IMidiMapping,
                      public IUnitInfo,
                      private kit::HostCallbacks,
                      private UiTimerClient {
 public:
  // hostName: the host's name in lower case, empty when unknown.
  explicit Vst3Component(const std::string& hostName = "");
  Vst3Component(const Vst3Component&) = delete;
  Vst3Component& operator=(const Vst3Component&) = delete;

  // Thread tags name the host's threads: QRVN_UI calls take the instance's
  // UI lock themselves; QRVN_ANY calls read constants or atomics, or take
  // the lock (getParamNormalized of a MIDI parameter); process() never locks.
  // FUnknown (reached through any of the bases)
  QRVN_ANY tresult queryInterface(const TUID iid, void** obj) override;
  QRVN_ANY uint32 addRef() override;
  QRVN_ANY uint32 release() override;

  // IPluginBase: both may be called more than once.
  QRVN_UI tresult initialize(FUnknown* context) override;
  QRVN_UI tresult terminate() override;

  // IComponent
  QRVN_ANY tresult getControllerClassId(TUID classId) override;
  QRVN_UI tresult setIoMode(IoMode mode) override;
  QRVN_ANY int32 getBusCount(MediaType type, BusDirection dir) override;
  QRVN_ANY tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
  QRVN_ANY tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  QRVN_UI tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
  QRVN_UI tresult setActive(TBool state) override;
  // The state: the state chunk followed by the 32-bit bypass flag.
  QRVN_UI tresult SetComponentStateFromHost(IBStream* state) override;
  QRVN_UI tresult GetComponentStateForHost(IBStream* state) override;

  // IAudioProcessor
  QRVN_UI tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                             int32 numOuts) override;
  QRVN_ANY tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
  QRVN_ANY tresult canProcessSampleSize(int32 symbolicSampleSize) override;
  QRVN_ANY uint32 getLatencySamples() override;
  QRVN_UI tresult setupProcessing(ProcessSetup& setup) override;
  QRVN_ANY tresult setProcessing(TBool state) override;
  QRVN_AUDIO tresult process(ProcessData& data) override;
  QRVN_ANY uint32 getTailSamples() override;

  // IProcessContextRequirements: what FollowTransport reads.
  QRVN_ANY uint32 getProcessContextRequirements() override;

  // IEditController
  QRVN_UI tresult setComponentState(IBStream* state) override;
  // The controller keeps nothing of its own: its state is empty.
  QRVN_UI tresult SetControllerStateFromHost(IBStream* state) override;
  QRVN_UI tresult GetControllerStateForHost(IBStream* state) override;
  QRVN_ANY int32 getParameterCount() override;
  QRVN_ANY tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
  QRVN_ANY tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
  QRVN_ANY tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
  QRVN_ANY ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
  QRVN_ANY ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
  QRVN_ANY ParamValue getParamNormalized(ParamID id) override;
  QRVN_ANY tresult setParamNormalized(ParamID id, ParamValue value) override;
  QRVN_UI tresult setComponentHandler(IComponentHandler* handler) override;
  QRVN_UI IPlugView* createView(FIDString name) override;

  // IMidiMapping
  QRVN_ANY tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                      ParamID& id) override;

  // IUnitInfo: the parameter table's groups as units below the root; the
  // root unit has the program list of the program-change parameter.
  QRVN_ANY int32 getUnitCount() override;
  QRVN_ANY tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  QRVN_ANY int32 getProgramListCount() override { return 1; }
  QRVN_ANY tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  QRVN_ANY tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
  QRVN_ANY tresult getProgramInfo(ProgramListID, int32, CString, String128) override { return kInvalidArgument; }
  QRVN_ANY tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
  QRVN_ANY tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kInvalidArgument; }
  QRVN_ANY UnitID getSelectedUnit() override { return mSelectedUnit.load(); }
  QRVN_ANY tresult selectUnit(UnitID unitId) override;
  QRVN_ANY tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kResultFalse; }
  QRVN_ANY tresult setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }

  // Hands the parameter gestures and values that came from inside the
  // plug-in (page, SysEx, MIDI learn, takeover, preset loads) to the host's
  // component handler, each value as an edit. The view calls it from the
  // host's run loop; with no view open the instance's timer thread does.
  QRVN_UI void FlushHostNotifications();

  QRVN_UI Quorvane& Plugin() { QRVN_CHECK_UI(); return *mPlugin; }

  // The editor view's calls into the instance's UI side, from the host's UI
  // thread: one at a time with every other UI call.
  template <typename Work>
  QRVN_UI void WithUi(Work&& work) {
    QRVN_CHECK_UI();
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    work(*mPlugin);
  }
  // While a view's run-loop timer ticks the instance (HostTick), the
  // module's timer thread leaves it alone; it takes over when the view closes.
  QRVN_UI void SetHostTicks(bool on) {
    QRVN_CHECK_UI();
    mHostTicks.store(on);
    if (!on) RequestTick();
  }
  QRVN_UI void HostTick();
  // The open view the editor's resize requests go to (nullptr when none);
  // inside WithUi.
  QRVN_UI void SetResizeView(Vst3PlugView* view) { QRVN_CHECK_UI(); mResizeView = view; }

 private:
  ~Vst3Component();

  void StartTimer();
  void StopTimer();
  // The module's timer (vst3_ui_timer.h): a tick while the instance has
  // work, host SysEx at once.
  bool TimerTick() override;
  void TimerUrgent() override;
  // The kit's host callbacks (mUiMutex held): each edit is queued for the
  // host's component handler; a stored value the host does not know yet
  // becomes an edit of its own (MIDI learn, knob takeover, preset loads).
  QRVN_UI void BeginEdit(int paramIdx) override;
  QRVN_UI void PerformEdit(int paramIdx, double normalizedValue) override;
  QRVN_UI void EndEdit(int paramIdx) override;
  QRVN_UI void ValuesChanged(std::span<const int> paramIdxs) override;
  QRVN_UI bool ResizeView(int width, int height) override;
  // What the host's component handler is told: a gesture's begin, a value,
  // a gesture's end.
  enum class HostEdit : uint8_t { kBegin, kPerform, kEnd };
  QRVN_UI void QueueNotification(HostEdit kind, int paramIdx, double value);
  // Hands the collected edits to the host's component handler, with no
  // lock of the instance held.
  void DeliverHostNotifications();
  // The host knows every current value (after it restored a state).
  void MarkAllValuesKnownLocked();
  void ApplyBypassGain(float** out32, double** out64, int32 n);
  // The steps of process(), in order (audio thread).
  // Clears what the last block left for the host (its MIDI output, the
  // controllers mapped for it).
  QRVN_AUDIO void StartBlock();
  // Tempo, position and play state to the plug-in; a transport start
  // re-anchors a silent instance's clocks.
  QRVN_AUDIO void FollowTransport(const ProcessContext* ctx);
  // The host's events: notes, pressure and legacy MIDI events as MIDI,
  // SysEx whole.
  QRVN_AUDIO void CollectEvents(IEventList* events, int32 lastOffset);
  // Parameter points: the plug-in's and the bypass at their offsets; the
  // MIDI parameters become MIDI messages at theirs (vst3_midi_params.h).
  QRVN_AUDIO void CollectParameterPoints(IParameterChanges* changes, int32 lastOffset);
  // Sorts what was collected into the order it applies in.
  QRVN_AUDIO void OrderBlockInput();
  // The host's output buffers when they can be written (else rendered into
  // the scratch buffers and dropped).
  struct BlockOutput {
    AudioBusBuffers* buffers = nullptr;
    bool is64 = false;
  };
  static BlockOutput OutputOf(const ProcessData& data);
  // The block in pieces, each change applied at its own sample.
  QRVN_AUDIO void RenderSegments(const BlockOutput& out, int32 n, bool offline, IParameterChanges* outChanges);
  // Host SysEx at one offset: what changes the voice (parameter changes,
  // single-voice dumps) is applied by the plug-in right here, at its sample;
  // the rest is applied by the timer thread, woken at once. Offline the audio
  // waits for that, so it too takes effect at its sample; in real time the
  // audio thread never waits: what it changes starts with the first block
  // after the timer thread applied it.
  void ApplyHostSysEx(size_t from, size_t to, bool offline);
  void WaitForHostSysEx(std::chrono::milliseconds limit);
  // Every value that changed inside the plug-in since the host last heard
  // of it, as output parameter points at offset.
  void ReportChangedValues(IParameterChanges* out, int32 offset);
  // The plug-in's MIDI and SysEx output of one piece of the block, moved
  // into the block's output list at pos.
  void CollectMidiOutput(int32 pos);
  // The block's MIDI output to the host's output list, in offset order.
  QRVN_AUDIO void EmitMidi(IEventList* out);
  // A program of the program list, named after what it selects.
  std::string ProgramName(int32 program);
  // Tells the host's unit handler when what the programs select changed.
  void NotifyProgramListWhenChanged(IComponentHandler* handler);
  // Tells the host when an effect type changed, and with it the titles of
  // its slot's knobs.
  void NotifyTitlesWhenChanged(IComponentHandler* handler);

  std::atomic<uint32> mRefCount{1};
  std::unique_ptr<Quorvane> mPlugin;

  kit::UiMutex mUiMutex;
  IComponentHandler* mHandler = nullptr;
  Vst3PlugView* mResizeView = nullptr;
  int mInitializeCount = 0;
  struct HostNotification {
    HostEdit kind = HostEdit::kBegin;
    ParamID id = 0;
    double value = 0.0;
  };
  std::mutex mNotifyMutex;
  std::vector<HostNotification> mPendingNotifications;
  std::mutex mDeliverMutex;

  std::mutex mTimerMutex;
  std::atomic<bool> mHostTicks{false};
  std::atomic<bool> mTimerRunning{false};

  // Processing set-up.
  double mSampleRate = 44100.0;
  int32 mMaxBlock = 0;
  int32 mSampleSize = kSample32;
  std::vector<double> mWorkL;
  std::vector<double> mWorkR;
  // The block's input MIDI as collected, in the host's order: rank puts
  // controllers before notes at one offset, seq keeps the host's order
  // otherwise. OrderBlockInput sorts it and hands the messages on in the
  // order they apply in (mOrderedMidi), as the plug-in takes them.
  struct InMidi {
    kit::IMidiMsg msg;
    int32 rank = 0;
    int32 seq = 0;
  };
  std::vector<InMidi> mInMidi;
  std::vector<kit::IMidiMsg> mOrderedMidi;
  struct InSysEx {
    kit::ISysEx msg;
    int32 seq = 0;
  };
  std::vector<InSysEx> mSysEx;
  struct ParamPoint {
    int32 offset = 0;
    int32 index = 0;
    double value = 0.0;
    int32 seq = 0;
  };
  std::vector<ParamPoint> mPoints;
  // The block's MIDI output: channel messages and whole SysEx messages (the
  // bytes in mOutSysExBytes, which live until the next block).
  struct OutMidi {
    int32 offset = 0;
    int32 seq = 0;
    kit::IMidiMsg msg;
    int32 sysexStart = -1;  // in mOutSysExBytes, or -1 for a channel message
    int32 sysexSize = 0;
  };
  std::vector<OutMidi> mOutMidi;
  std::vector<uint8_t> mOutSysExBytes;
  // Host SysEx handed to the plug-in and applied by the timer thread.
  std::atomic<uint64> mSysExPushed{0};
  std::atomic<uint64> mSysExApplied{0};
  // Per parameter, the last value process() reported or the host set.
  std::unique_ptr<std::atomic<double>[]> mProcessKnown;

  // The transport as the last block saw it (audio thread); cleared when
  // the host restarts processing, so its first playing block counts as a
  // start.
  bool mWasPlaying = false;
  std::atomic<bool> mProcessingRestarted{true};

  // The last block process() ran gave out sound; cleared when the host
  // stops or restarts processing. A state restored while nothing sounds
  // takes effect at once: the sound-change fade protects nothing then and
  // would only cut a gap into the first notes.
  std::atomic<bool> mSounding{false};
  QRVN_AUDIO void NoteWhetherSounding(const BlockOutput& out, int32 n);
  // Ends the sound-change fade when nothing is sounding.
  QRVN_UI void SettleFadeWhenSilent();

  // The bypass flag (any thread) and the audio thread's fade gain.
  std::atomic<bool> mBypass{false};
  double mBypassGain = 1.0;
  // Per parameter of the table, the last value the host set or was told. The audio
  // thread stores after it sets the parameter; the UI side loads it before
  // it reads the parameter, so a host change is never mistaken for one of
  // the plug-in's own with the old value.
  std::unique_ptr<std::atomic<double>[]> mHostKnown;
  // The units: the names of the parameter groups in table order (unit i + 1)
  // and each parameter's unit.
  std::vector<std::string> mUnitNames;
  std::vector<UnitID> mParamUnit;
  // The unit the host selected last (the root until it selects one).
  std::atomic<UnitID> mSelectedUnit{kRootUnitId};
  // The controller's values of the MIDI parameters (host UI thread).
  std::vector<double> mMidiParamValues;
  // The program-change parameter's value. Ardour sets it from its audio
  // thread (as it hands a track's Program Change over), so it is an atomic
  // and setting it takes no lock.
  std::atomic<double> mProgramValue{0.0};
  // A Program Change on the first channel that came as a legacy MIDI event
  // moved it in this block: the host hears of it as an output point.
  bool mProgramMoved = false;
  // The program list as the host was last told of it.
  uint32 mNotifiedProgramList = 0;
  // The effect types as the host was last told of their knobs' titles.
  std::array<int, dsp::kNumFxSlots> mNotifiedFxTypes{};
  // Ardour lists the MIDI parameters short (see initialize). It keeps one
  // queue of changes per listed parameter and has no room for more distinct
  // parameters in a block, so from one process() call to the next at most
  // mMappingRoom distinct controllers are handed out: the queues of the list
  // less those of the parameters Ardour itself may change (the automatable
  // ones, the bypass, read-only and program-change ones). A controller past
  // that is refused, where it would have crashed the host.
  std::atomic<bool> mShortMidiList{false};
  // Carla's own VST3 host (it names itself "Carla-Discovery", later "Carla")
  // hands process() a value for nearly every parameter in every block, taken
  // from memory it never cleared, and never stops sending a value once set.
  // Every change it makes itself reaches setParamNormalized first, in the
  // same call, so from this host the input parameter points are left unread.
  std::atomic<bool> mIgnoreParamPoints{false};
  // The host rules that follow from its name (lower case).
  void FollowHostName(const std::string& hostName);
  int32 mMappingRoom = 0;
  bool TakeMappingSlot(int32 channel, int32 controller);
  // Where the program-change parameter sits in the list given now.
  int32 ProgramParamIndexNow() const {
    return kFirstMidiParamIndex + (mShortMidiList.load() ? kShortMidiParamCount : kFullMidiParamCount);
  }
  std::atomic<int32> mMappedInBlock{0};
  std::array<std::atomic<uint64>, (kMidiChannels * kMidiControllersPerChannel + 63) / 64> mMappedBits{};
};

}  // namespace qrvn::vst3
