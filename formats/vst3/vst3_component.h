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

#include <semaphore.h>

#include "formats/vst3/abi/vst3_audio.h"
#include "formats/vst3/abi/vst3_base.h"
#include "formats/vst3/abi/vst3_controller.h"
#include "formats/vst3/abi/vst3_view.h"
#include "kit/midi.h"
#include "plugin/quorvane_params.h"
#include "quorvane_build_info.h"

namespace qrvn {
class Quorvane;
}

namespace qrvn::vst3 {

// The class ID of the Quorvane instrument. Hosts store it in their sessions:
// it never changes.
inline constexpr Uid kQuorvaneClassId =
    Uid::Make(build_info::kVst3ClassIdWords[0], build_info::kVst3ClassIdWords[1], build_info::kVst3ClassIdWords[2],
              build_info::kVst3ClassIdWords[3]);

// Parameter IDs: 0..kNumParams-1 are the plug-in's parameters, then the bypass, then
// one hidden parameter per MIDI channel for each controller number of
// IMidiMapping (0..127 the controllers, 128 channel pressure, 129 pitch bend,
// 130 program change), then the program-change parameter hosts such as
// Ardour send a track's Program Change through (it comes last, so no other
// parameter's ID or index moved when it was added).
inline constexpr ParamID kBypassParamId = static_cast<ParamID>(kNumParams);
inline constexpr ParamID kProgramParamId = kBypassParamId + 1;
inline constexpr ParamID kMidiParamIdBase = 0x10000;
inline constexpr int32 kMidiControllersPerChannel = 131;
inline constexpr int32 kMidiChannels = 16;
constexpr ParamID MidiParamId(int32 channel, int32 controller) {
  return kMidiParamIdBase + static_cast<ParamID>(channel * 256 + controller);
}
// Parameter list indexes: the plug-in's, the bypass, the MIDI parameters,
// the program-change parameter.
inline constexpr int32 kFirstMidiParamIndex = static_cast<int32>(kBypassParamId) + 1;
inline constexpr int32 kFullMidiParamCount = kMidiChannels * kMidiControllersPerChannel;
// The controllers the instrument itself acts on, on every channel: all a
// host that passes on mapped controllers whether listed or not (Ardour) is
// given in the list. Every controller stays mapped.
inline constexpr int32 kActedControllers[] = {1, 2, 4, 5, 7, 10, 64, 65, 123, 124, 125, 126, 127, kAfterTouch, kPitchBend};
inline constexpr int32 kActedControllerCount = static_cast<int32>(std::size(kActedControllers));
inline constexpr int32 kShortMidiParamCount = kMidiChannels * kActedControllerCount;
// The program-change parameter comes last, after the full or the short list
// of MIDI parameters; these are its index and the count with the full list.
inline constexpr int32 kProgramParamIndex = kFirstMidiParamIndex + kFullMidiParamCount;
inline constexpr int32 kTotalParamCount = kProgramParamIndex + 1;
// The program list the program-change parameter steps through: one program
// per Program Change number. It belongs to the root unit.
inline constexpr ProgramListID kProgramListId = 1;
inline constexpr int32 kProgramCount = 128;

// The short MIDI message a mapped parameter's value stands for; false when
// the ID is not a MIDI parameter.
bool MidiFromMappedParam(ParamID id, double normalized, int offset, kit::IMidiMsg& out);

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
                      public ControllerStateCalls,
                      public IMidiMapping,
                      public IUnitInfo {
 public:
  // hostName: the host's name in lower case, empty when unknown.
  explicit Vst3Component(const std::string& hostName = "");
  Vst3Component(const Vst3Component&) = delete;
  Vst3Component& operator=(const Vst3Component&) = delete;

  // FUnknown (reached through any of the bases)
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;

  // IPluginBase: both may be called more than once.
  tresult initialize(FUnknown* context) override;
  tresult terminate() override;

  // IComponent
  tresult getControllerClassId(TUID classId) override;
  tresult setIoMode(IoMode mode) override;
  int32 getBusCount(MediaType type, BusDirection dir) override;
  tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
  tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
  tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
  tresult setActive(TBool state) override;
  // The state: the state chunk followed by the 32-bit bypass flag.
  tresult SetComponentStateFromHost(IBStream* state) override;
  tresult GetComponentStateForHost(IBStream* state) override;

  // IAudioProcessor
  tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                             int32 numOuts) override;
  tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
  tresult canProcessSampleSize(int32 symbolicSampleSize) override;
  uint32 getLatencySamples() override;
  tresult setupProcessing(ProcessSetup& setup) override;
  tresult setProcessing(TBool state) override;
  tresult process(ProcessData& data) override;
  uint32 getTailSamples() override;

  // IEditController
  tresult setComponentState(IBStream* state) override;
  // The controller keeps nothing of its own: its state is empty.
  tresult SetControllerStateFromHost(IBStream* state) override;
  tresult GetControllerStateForHost(IBStream* state) override;
  int32 getParameterCount() override;
  tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
  tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
  tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
  ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
  ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
  ParamValue getParamNormalized(ParamID id) override;
  tresult setParamNormalized(ParamID id, ParamValue value) override;
  tresult setComponentHandler(IComponentHandler* handler) override;
  IPlugView* createView(FIDString name) override;

  // IMidiMapping
  tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                      ParamID& id) override;

  // IUnitInfo: the parameter table's groups as units below the root; the
  // root unit has the program list of the program-change parameter.
  int32 getUnitCount() override;
  tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  int32 getProgramListCount() override { return 1; }
  tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
  tresult getProgramInfo(ProgramListID, int32, CString, String128) override { return kInvalidArgument; }
  tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
  tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kInvalidArgument; }
  UnitID getSelectedUnit() override { return kRootUnitId; }
  tresult selectUnit(UnitID unitId) override;
  tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kResultFalse; }
  tresult setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }

  // Hands the parameter gestures and values that came from inside the
  // plug-in (page, SysEx, MIDI learn, takeover, preset loads) to the host's
  // component handler, each value as an edit. The view calls it from the
  // host's run loop; with no view open the instance's timer thread does.
  void FlushHostNotifications();

  Quorvane& Plugin() { return *mPlugin; }

  // The editor view's calls into the instance's UI side, from the host's UI
  // thread: one at a time with every other UI call.
  template <typename Work>
  void WithUi(Work&& work) {
    std::lock_guard<std::mutex> lock(mUiMutex);
    work(*mPlugin);
  }
  // While a view's run-loop timer ticks the instance (HostTick), the
  // instance's own timer thread rests.
  void SetHostTicks(bool on) { mHostTicks.store(on); }
  void HostTick();

 private:
  ~Vst3Component();

  void StartTimer();
  void StopTimer();
  void TimerLoop();
  // Collects what changed inside the plug-in for the host (mUiMutex held):
  // the kit's record of the page's gestures, and every parameter whose value
  // differs from the last one the host gave or was told.
  void CollectHostNotificationsLocked();
  // Hands the collected edits to the host's component handler, with no
  // lock of the instance held.
  void DeliverHostNotifications();
  // The host knows every current value (after it restored a state).
  void MarkAllValuesKnownLocked();
  void ApplyBypassGain(float** out32, double** out64, int32 n);
  // process() helpers (audio thread).
  void ReadInputEvents(IEventList* events, int32 lastOffset);
  void ReadParameterPoints(IParameterChanges* changes, int32 lastOffset);
  // Host SysEx at one offset: what changes the voice (parameter changes,
  // single-voice dumps) is applied by the plug-in right here, at its sample;
  // the rest is applied by the timer thread, woken at once. Offline the audio
  // waits for that, so it too takes effect at its sample; in real time the
  // audio thread never waits: what it changes starts with the first block
  // after the timer thread applied it.
  void ApplyHostSysEx(size_t from, size_t to, bool offline);
  void WaitForHostSysEx(std::chrono::milliseconds limit);
  void WakeTimer();
  // Every value that changed inside the plug-in since the host last heard
  // of it, as output parameter points at offset.
  void ReportChangedValues(IParameterChanges* out, int32 offset);
  // The plug-in's MIDI and SysEx output of one piece of the block, moved
  // into the block's output list at pos.
  void CollectMidiOutput(int32 pos);
  void WriteOutputEvents(IEventList* out);

  std::atomic<uint32> mRefCount{1};
  std::unique_ptr<Quorvane> mPlugin;

  std::mutex mUiMutex;
  IComponentHandler* mHandler = nullptr;
  int mInitializeCount = 0;
  struct HostNotification {
    int kind = 0;  // 0 begin, 1 value, 2 end
    ParamID id = 0;
    double value = 0.0;
  };
  std::mutex mNotifyMutex;
  std::vector<HostNotification> mPendingNotifications;
  std::mutex mDeliverMutex;

  std::thread mTimer;
  std::mutex mTimerMutex;
  // Wakes the timer thread: posted by the audio thread for host SysEx.
  sem_t mTimerWake;
  std::atomic<bool> mTimerStop{false};
  std::atomic<bool> mHostTicks{false};
  std::atomic<bool> mTimerRunning{false};

  // Processing set-up.
  double mSampleRate = 44100.0;
  int32 mMaxBlock = 0;
  int32 mSampleSize = kSample32;
  std::vector<double> mWorkL;
  std::vector<double> mWorkR;
  std::vector<kit::IMidiMsg> mMidi;
  // The block's input in the host's order: rank puts controllers before
  // notes at one offset, seq keeps the host's order otherwise.
  struct InMidi {
    kit::IMidiMsg msg;
    int32 rank = 0;
    int32 seq = 0;
  };
  std::vector<InMidi> mInMidi;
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

  // The bypass flag (any thread) and the audio thread's fade gain.
  std::atomic<bool> mBypass{false};
  double mBypassGain = 1.0;
  // Per parameter 0..321, the last value the host set or was told. The audio
  // thread stores after it sets the parameter; the UI side loads it before
  // it reads the parameter, so a host change is never mistaken for one of
  // the plug-in's own with the old value.
  std::unique_ptr<std::atomic<double>[]> mHostKnown;
  // The units: the names of the parameter groups in table order (unit i + 1)
  // and each parameter's unit.
  std::vector<std::string> mUnitNames;
  std::vector<UnitID> mParamUnit;
  // The controller's values of the MIDI parameters (host UI thread).
  std::vector<double> mMidiParamValues;
  // The program-change parameter's value. Ardour sets it from its audio
  // thread (as it hands a track's Program Change over), so it is an atomic
  // and setting it takes no lock.
  std::atomic<double> mProgramValue{0.0};
  // Ardour lists the MIDI parameters short (see initialize). It keeps one
  // queue of changes per listed parameter and has no room for more distinct
  // parameters in a block, so from one process() call to the next at most
  // mMappingRoom distinct controllers are handed out: the queues of the list
  // less those of the parameters Ardour itself may change (the automatable
  // ones, the bypass, read-only and program-change ones). A controller past
  // that is refused, where it would have crashed the host.
  std::atomic<bool> mShortMidiList{false};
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
