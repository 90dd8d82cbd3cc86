#include "formats/vst3/vst3_component.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/vst3/vst3_plug_view.h"
#include "formats/vst3/vst3_state.h"
#include "editor/window/vst3_window_policy.h"
#include "kit/byte_chunk.h"
#include "plugin/param_display.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace qrvn::vst3 {

namespace {

// The bypass fades like the down slope of the plug-in's 40 ms output fade.
constexpr double kBypassFadeSeconds = 0.010;
// The UI timer's period.
constexpr auto kTimerPeriod = std::chrono::milliseconds(20);
// Room for one block's events and parameter points.
constexpr size_t kMaxBlockMidi = 4096;
constexpr size_t kMaxBlockSysEx = 256;
constexpr size_t kMaxBlockPoints = 8192;
// At most this many events and parameter queues are read from one block's
// lists, whatever count they claim.
constexpr int32 kMaxEventReads = 8192;
constexpr int32 kMaxQueueReads = 4096;
// The block's MIDI output: events and the bytes of its SysEx messages.
constexpr size_t kMaxOutputEvents = 2048;
constexpr size_t kOutputSysExBytes = 65536;
// How long an offline process() waits for host SysEx to be applied, so every
// message applies at its sample. In real time process() never waits.
constexpr std::chrono::milliseconds kOfflineSysExWait{2000};
// Edits waiting for the host: room for every parameter's begin, value and
// end several times over.
constexpr size_t kMaxPendingNotifications = 8192;

// UTF-8 to a terminated UTF-16 String128 (code points above the BMP become
// U+FFFD; a host shows these texts only).
void ToString128(String128 dest, const std::string& text) {
  size_t o = 0;
  for (size_t i = 0; i < text.size() && o < 127;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    dest[o++] = cp > 0xFFFF ? char16_t(0xFFFD) : static_cast<char16_t>(cp);
    i += len;
  }
  dest[o] = 0;
}

// A host's text to UTF-8 (BMP only; at most 127 characters).
std::string FromTChar(const TChar* text) {
  std::string out;
  if (text == nullptr) return out;
  for (int i = 0; i < 127 && text[i] != 0; ++i) {
    const char32_t cp = text[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------

std::string HostNameOf(FUnknown* context) {
  if (context == nullptr) return "";
  IHostApplication* app = nullptr;
  if (context->queryInterface(kIHostApplicationIid.bytes, reinterpret_cast<void**>(&app)) != kResultOk ||
      app == nullptr)
    return "";
  String128 name{};
  const bool named = app->getName(name) == kResultOk;
  app->release();
  if (!named) return "";
  name[127] = 0;
  std::string text = FromTChar(name);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Vst3Component::Vst3Component(const std::string& hostName)
    : mPlugin(std::make_unique<Quorvane>(kit::InstanceInfo{kit::EAPI::kVST3, hostName}, MakeVst3WindowPolicy())),
      mShortMidiList(hostName == "ardour") {
  mMidiParamValues.assign(static_cast<size_t>(kMidiChannels * kMidiControllersPerChannel), 0.0);
  for (int32 ch = 0; ch < kMidiChannels; ++ch)
    mMidiParamValues[static_cast<size_t>(ch * kMidiControllersPerChannel + kPitchBend)] = 0.5;
  mMidi.reserve(kMaxBlockMidi);
  mInMidi.reserve(kMaxBlockMidi);
  mSysEx.reserve(kMaxBlockSysEx);
  mPoints.reserve(kMaxBlockPoints);
  mOutMidi.reserve(kMaxOutputEvents);
  mOutSysExBytes.reserve(kOutputSysExBytes);
  mPendingNotifications.reserve(1024);
  mPlugin->SetHostCallbacks(this);
  mPlugin->SetUiMutex(&mUiMutex);
  // One unit per parameter group, in the order the table first names it;
  // parameters without a group stay in the root unit.
  mParamUnit.assign(static_cast<size_t>(kNumParams), kRootUnitId);
  for (int i = 0; i < kNumParams; ++i) {
    const std::string group = mPlugin->GetParam(i)->GetGroup();
    if (group.empty()) continue;
    auto it = std::find(mUnitNames.begin(), mUnitNames.end(), group);
    if (it == mUnitNames.end()) it = mUnitNames.insert(mUnitNames.end(), group);
    mParamUnit[static_cast<size_t>(i)] = static_cast<UnitID>(it - mUnitNames.begin()) + 1;
  }
  sem_init(&mTimerWake, 0, 0);
  mHostKnown = std::make_unique<std::atomic<double>[]>(static_cast<size_t>(kNumParams));
  mProcessKnown = std::make_unique<std::atomic<double>[]>(static_cast<size_t>(kNumParams));
  MarkAllValuesKnownLocked();
  // Room for mapped controllers in Ardour's queues (see mMappingRoom).
  constexpr int32 hostChanges =
      ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly | ParameterInfo::kIsBypass | ParameterInfo::kIsProgramChange;
  mMappingRoom = kShortMidiParamCount;
  for (int32 i = 0; i < kFirstMidiParamIndex; ++i) {
    ParameterInfo info{};
    if (getParameterInfo(i, info) == kResultOk && (info.flags & hostChanges) == 0) ++mMappingRoom;
  }
}

void Vst3Component::MarkAllValuesKnownLocked() {
  for (int i = 0; i < kNumParams; ++i) {
    const double now = mPlugin->GetParam(i)->GetNormalized();
    mHostKnown[static_cast<size_t>(i)].store(now);
    mProcessKnown[static_cast<size_t>(i)].store(now);
  }
}

Vst3Component::~Vst3Component() {
  StopTimer();
  sem_destroy(&mTimerWake);
}

tresult Vst3Component::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  void* found = nullptr;
  if (kFUnknownIid.Matches(iid) || kIComponentIid.Matches(iid) || kIPluginBaseIid.Matches(iid)) {
    found = static_cast<IComponent*>(this);
  } else if (kIAudioProcessorIid.Matches(iid)) {
    found = static_cast<IAudioProcessor*>(this);
  } else if (kIProcessContextRequirementsIid.Matches(iid)) {
    found = static_cast<IProcessContextRequirements*>(this);
  } else if (kIEditControllerIid.Matches(iid)) {
    found = static_cast<IEditController*>(this);
  } else if (kIMidiMappingIid.Matches(iid)) {
    found = static_cast<IMidiMapping*>(this);
  } else if (kIUnitInfoIid.Matches(iid)) {
    found = static_cast<IUnitInfo*>(this);
  }
  *obj = found;
  if (found == nullptr) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 Vst3Component::addRef() { return mRefCount.fetch_add(1) + 1; }

uint32 Vst3Component::release() {
  const uint32 left = mRefCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

tresult Vst3Component::initialize(FUnknown* context) {
  // Ardour gives its name only here. It passes a mapped controller on
  // whether or not the parameter is listed, and spends two queues of 1 KB
  // per listed parameter of each instance (4.8 MB and most of the time it
  // takes to add a track, for the whole list): it gets the short list.
  if (HostNameOf(context) == "ardour") mShortMidiList.store(true);
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  if (mInitializeCount++ == 0) StartTimer();
  return kResultOk;
}

tresult Vst3Component::terminate() {
  bool stop = false;
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    if (mInitializeCount > 0 && --mInitializeCount == 0) {
      mHandler = nullptr;
      stop = true;
    }
  }
  if (stop) StopTimer();
  return kResultOk;
}

// ---- The UI timer -------------------------------------------------------------
// No view means no host run loop to tick the instance, so each instance has a
// timer thread of its own. Its ticks take mUiMutex like every host UI call,
// so the instance's UI side still runs on one thread at a time. While no view
// ticks the instance from the host's run loop, the timer thread also hands
// what changed inside the plug-in to the host's component handler: a host
// offers a plug-in its UI thread only through a view.

void Vst3Component::StartTimer() {
  std::lock_guard<std::mutex> lock(mTimerMutex);
  if (mTimer.joinable()) return;
  mTimerStop.store(false);
  mTimer = std::thread([this] { TimerLoop(); });
  mTimerRunning.store(true);
}

void Vst3Component::StopTimer() {
  std::lock_guard<std::mutex> lock(mTimerMutex);
  mTimerStop.store(true);
  WakeTimer();
  if (mTimer.joinable()) mTimer.join();
  mTimerRunning.store(false);
  // Nothing applies SysEx any more: nobody waits for it.
  mSysExApplied.store(mSysExPushed.load());
}

void Vst3Component::TimerLoop() {
  auto nextTick = std::chrono::steady_clock::now() + kTimerPeriod;
  auto sysExWaiting = [this] {
    return mSysExPushed.load(std::memory_order_acquire) != mSysExApplied.load(std::memory_order_acquire);
  };
  while (!mTimerStop.load()) {
    // Host SysEx wakes the thread at once (the audio thread posts the
    // semaphore, which never blocks it); otherwise the next tick does.
    if (!sysExWaiting()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick.time_since_epoch()).count();
      const timespec until{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      sem_clockwait(&mTimerWake, CLOCK_MONOTONIC, &until);
    }
    while (sem_trywait(&mTimerWake) == 0) {
    }
    if (mTimerStop.load()) break;
    const uint64 pushed = mSysExPushed.load(std::memory_order_acquire);
    const bool sysEx = pushed != mSysExApplied.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    const bool tick = now >= nextTick;
    if (tick) nextTick = now + kTimerPeriod;
    const bool ownTick = tick && !mHostTicks.load();
    {
      std::lock_guard<kit::UiMutex> lock(mUiMutex);
      if (sysEx) mPlugin->HostSysExIn();
      if (ownTick) mPlugin->Tick();
      // With no host run loop (no editor open) nobody else tells the host:
      // what changed inside the plug-in is handed over from here, or hosts
      // that keep their own copy of every value (Ardour) save stale ones.
      // (Tick reports them itself.)
      if (sysEx && !ownTick && !mHostTicks.load()) mPlugin->ReportValueChangesToHost();
    }
    if (sysEx) mSysExApplied.store(pushed, std::memory_order_release);
    if ((ownTick || sysEx) && !mHostTicks.load()) DeliverHostNotifications();
  }
}

void Vst3Component::HostTick() {
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    mPlugin->Tick();
  }
  FlushHostNotifications();
}

void Vst3Component::QueueNotification(int kind, int paramIdx, double value) {
  std::lock_guard<std::mutex> lock(mNotifyMutex);
  if (mPendingNotifications.size() < kMaxPendingNotifications)
    mPendingNotifications.push_back({kind, HostIdOf(paramIdx), value});
}

void Vst3Component::BeginEdit(int paramIdx) { QueueNotification(0, paramIdx, 0.0); }

void Vst3Component::PerformEdit(int paramIdx, double normalizedValue) {
  if (paramIdx >= 0 && paramIdx < kNumParams) mHostKnown[static_cast<size_t>(paramIdx)].store(normalizedValue);
  QueueNotification(1, paramIdx, normalizedValue);
}

void Vst3Component::EndEdit(int paramIdx) { QueueNotification(2, paramIdx, 0.0); }

void Vst3Component::ValuesChanged(std::span<const int> paramIdxs) {
  // Every value is reported as an edit of its own, however many changed at
  // once (a voice dump, a preset load): a restart only makes hosts re-read
  // the values, and Ardour then keeps its stale copy of each control and
  // saves that. The host's own values (it set them, or was told) are known.
  for (const int i : paramIdxs) {
    if (i < 0 || i >= kNumParams) continue;
    std::atomic<double>& known = mHostKnown[static_cast<size_t>(i)];
    const double was = known.load(std::memory_order_acquire);
    const double now = mPlugin->GetParam(i)->GetNormalized();
    if (now == was) continue;
    known.store(now);
    QueueNotification(0, i, now);
    QueueNotification(1, i, now);
    QueueNotification(2, i, now);
  }
}

bool Vst3Component::ResizeView(int width, int height) {
  return mResizeView == nullptr || mResizeView->QueueHostResize(width, height);
}

void Vst3Component::FlushHostNotifications() {
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    mPlugin->ReportValueChangesToHost();
  }
  DeliverHostNotifications();
}

void Vst3Component::DeliverHostNotifications() {
  // One delivery at a time (the host's run loop and the timer thread may
  // both deliver), in the order collected; no lock of the instance is held
  // while the host runs, so it may call back into the plug-in.
  std::lock_guard<std::mutex> delivering(mDeliverMutex);
  std::vector<HostNotification> pending;
  IComponentHandler* handler = nullptr;
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    handler = mHandler;
  }
  {
    std::lock_guard<std::mutex> lock(mNotifyMutex);
    pending.swap(mPendingNotifications);
  }
  if (handler == nullptr) return;
  for (const HostNotification& n : pending) {
    if (n.kind == 0) {
      handler->beginEdit(n.id);
    } else if (n.kind == 1) {
      handler->performEdit(n.id, n.value);
    } else {
      handler->endEdit(n.id);
    }
  }
}

// ---- Buses --------------------------------------------------------------------

tresult Vst3Component::getControllerClassId(TUID classId) {
  // The component is its own controller: no separate class.
  (void)classId;
  return kNotImplemented;
}

tresult Vst3Component::setIoMode(IoMode mode) {
  (void)mode;
  return kResultOk;
}

int32 Vst3Component::getBusCount(MediaType type, BusDirection dir) {
  if (type == kAudio && dir == kOutput) return 1;
  // One event bus each way: MIDI and SysEx in; thru, echoed program
  // changes and the SysEx the plug-in sends out.
  if (type == kEvent && (dir == kInput || dir == kOutput)) return 1;
  return 0;
}

tresult Vst3Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  if (index != 0 || getBusCount(type, dir) == 0) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = type;
  bus.direction = dir;
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  if (type == kAudio) {
    bus.channelCount = 2;
    ToString128(bus.name, "Output");
  } else {
    bus.channelCount = kMidiChannels;
    ToString128(bus.name, dir == kInput ? "MIDI In" : "MIDI Out");
  }
  return kResultOk;
}

tresult Vst3Component::getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) {
  (void)inInfo;
  (void)outInfo;
  return kNotImplemented;
}

tresult Vst3Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  (void)state;
  return index == 0 && getBusCount(type, dir) > 0 ? kResultOk : kInvalidArgument;
}

tresult Vst3Component::setActive(TBool state) {
  mProcessingRestarted.store(true);
  mSounding.store(false);
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mPlugin->HostActivate(state != 0);
  // Turned off and on, the instance starts from silence: no fade left over.
  SettleFadeWhenSilent();
  return kResultOk;
}

void Vst3Component::SettleFadeWhenSilent() {
  if (!mSounding.load()) mPlugin->Renderer().CancelFade();
}

tresult Vst3Component::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) {
  (void)inputs;
  if (numIns != 0 || numOuts != 1 || outputs == nullptr || outputs[0] != kStereo) return kResultFalse;
  return kResultTrue;
}

tresult Vst3Component::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (dir != kOutput || index != 0) return kInvalidArgument;
  arr = kStereo;
  return kResultOk;
}

tresult Vst3Component::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 Vst3Component::getLatencySamples() {
  const int latency = mPlugin->GetLatency();
  return latency > 0 ? static_cast<uint32>(latency) : 0u;
}

uint32 Vst3Component::getTailSamples() {
  const int tail = mPlugin->GetTailSamples();
  return tail > 0 ? static_cast<uint32>(tail) : kNoTail;
}

uint32 Vst3Component::getProcessContextRequirements() {
  // The tempo and musical position (the arpeggiator and the tempo-synced
  // effects), and the play state (a transport start re-anchors the clocks).
  return IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedProjectTimeMusic |
         IProcessContextRequirements::kNeedTransportState;
}

tresult Vst3Component::setupProcessing(ProcessSetup& setup) {
  if (!(setup.sampleRate >= 8000.0 && setup.sampleRate <= 384000.0)) return kInvalidArgument;
  if (setup.maxSamplesPerBlock <= 0 || setup.maxSamplesPerBlock > (1 << 20)) return kInvalidArgument;
  if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kInvalidArgument;
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mSampleRate = setup.sampleRate;
  mMaxBlock = setup.maxSamplesPerBlock;
  mSampleSize = setup.symbolicSampleSize;
  mWorkL.assign(static_cast<size_t>(mMaxBlock), 0.0);
  mWorkR.assign(static_cast<size_t>(mMaxBlock), 0.0);
  mPlugin->HostReset(mSampleRate, mMaxBlock);
  mSounding.store(false);
  mBypassGain = mBypass.load() ? 0.0 : 1.0;
  return kResultOk;
}

tresult Vst3Component::setProcessing(TBool state) {
  (void)state;
  mSounding.store(false);
  mProcessingRestarted.store(true);
  return kResultOk;
}

// ---- Processing ------------------------------------------------------------------

tresult Vst3Component::process(ProcessData& data) {
  StartBlock();
  const int32 n = data.numSamples;
  if (n < 0 || (n > 0 && mMaxBlock <= 0)) return kNotInitialized;
  const bool offline = data.processMode == kOffline;
  // Offline, what the UI side still had to apply of the last block's SysEx
  // is applied before this one; in real time the audio thread never waits
  // for it (see ApplyHostSysEx).
  if (offline) WaitForHostSysEx(kOfflineSysExWait);
  FollowTransport(data.processContext);

  const int32 lastOffset = n > 0 ? n - 1 : 0;
  CollectEvents(data.inputEvents, lastOffset);
  CollectParameterPoints(data.inputParameterChanges, lastOffset);
  OrderBlockInput();

  const BlockOutput out = OutputOf(data);
  RenderSegments(out, n, offline, data.outputParameterChanges);
  // What changed on the plug-in's UI side since the last block.
  ReportChangedValues(data.outputParameterChanges, 0);
  if (out.buffers != nullptr && n > 0) {
    ApplyBypassGain(out.is64 ? nullptr : out.buffers->channelBuffers32, out.is64 ? out.buffers->channelBuffers64 : nullptr,
                    n);
    out.buffers->silenceFlags = 0;
  }
  NoteWhetherSounding(out, n);
  EmitMidi(data.outputEvents);
  return kResultOk;
}

void Vst3Component::NoteWhetherSounding(const BlockOutput& out, int32 n) {
  // Below this level (-120 dB) a cut is no click.
  constexpr double kSilence = 1e-6;
  if (n <= 0) return;
  bool sounding = out.buffers == nullptr;  // not seen: counted as sounding
  for (int c = 0; c < 2 && !sounding; ++c) {
    for (int32 i = 0; i < n && !sounding; ++i) {
      const double x = out.is64 ? out.buffers->channelBuffers64[c][i] : out.buffers->channelBuffers32[c][i];
      sounding = std::fabs(x) >= kSilence;
    }
  }
  mSounding.store(sounding, std::memory_order_relaxed);
}

void Vst3Component::StartBlock() {
  // The controllers mapped for this block are in the host's queues now; the
  // next block's start afresh.
  if (mMappedInBlock.load(std::memory_order_relaxed) != 0) {
    for (auto& word : mMappedBits) word.store(0, std::memory_order_relaxed);
    mMappedInBlock.store(0, std::memory_order_relaxed);
  }
  mPlugin->ClearMidiOutput();
  mOutMidi.clear();
  mOutSysExBytes.clear();
}

void Vst3Component::FollowTransport(const ProcessContext* ctx) {
  Quorvane& q = *mPlugin;
  if (ctx != nullptr) {
    kit::TimeInfo t;
    t.tempo = (ctx->state & ProcessContext::kTempoValid) && ctx->tempo > 0.0 ? ctx->tempo : q.GetTempo();
    t.ppqPos = (ctx->state & ProcessContext::kProjectTimeMusicValid) ? ctx->projectTimeMusic : q.GetPPQPos();
    t.transportIsRunning = (ctx->state & ProcessContext::kPlaying) != 0;
    q.SetTimeInfo(t);
  }
  // The transport starts: a silent instance sets its free-running clocks
  // to fixed positions, so a bounce does not depend on how many blocks the
  // host ran before it (Ardour runs a varying number before an export).
  const bool playing = ctx != nullptr && (ctx->state & ProcessContext::kPlaying) != 0;
  if (mProcessingRestarted.exchange(false, std::memory_order_acq_rel)) mWasPlaying = false;
  if (playing && !mWasPlaying) q.ReAnchorClocksIfSilent();
  mWasPlaying = playing;
}

void Vst3Component::OrderBlockInput() {
  // Sorted by offset, ties in the host's order except that controllers come
  // before notes (a sustain pedal and a note-off on one sample keep the note).
  std::sort(mInMidi.begin(), mInMidi.end(), [](const InMidi& a, const InMidi& b) {
    if (a.msg.mOffset != b.msg.mOffset) return a.msg.mOffset < b.msg.mOffset;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.seq < b.seq;
  });
  std::sort(mSysEx.begin(), mSysEx.end(), [](const InSysEx& a, const InSysEx& b) {
    return a.msg.mOffset != b.msg.mOffset ? a.msg.mOffset < b.msg.mOffset : a.seq < b.seq;
  });
  std::sort(mPoints.begin(), mPoints.end(), [](const ParamPoint& a, const ParamPoint& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.seq < b.seq;
  });
  mMidi.clear();
  for (const InMidi& m : mInMidi) mMidi.push_back(m.msg);
}

Vst3Component::BlockOutput Vst3Component::OutputOf(const ProcessData& data) {
  BlockOutput o;
  o.is64 = data.symbolicSampleSize == kSample64;
  AudioBusBuffers* out = data.numOutputs > 0 ? data.outputs : nullptr;
  if (out == nullptr || out->numChannels < 2) return o;
  if (o.is64 ? out->channelBuffers64 == nullptr : out->channelBuffers32 == nullptr) return o;
  // A host may hand over null channel pointers: such a block is rendered
  // into the scratch buffers and not written out.
  for (int c = 0; c < 2; ++c) {
    if (o.is64 ? out->channelBuffers64[c] == nullptr : out->channelBuffers32[c] == nullptr) return o;
  }
  o.buffers = out;
  return o;
}

void Vst3Component::RenderSegments(const BlockOutput& out, int32 n, bool offline, IParameterChanges* outChanges) {
  Quorvane& q = *mPlugin;
  const int32 lastOffset = n > 0 ? n - 1 : 0;
  // The block in pieces that end where a parameter point or a SysEx message
  // falls, so each change is applied at its own sample.
  size_t pi = 0, mi = 0, si = 0;
  for (int32 pos = 0; pos < n || pi < mPoints.size() || si < mSysEx.size();) {
    for (; pi < mPoints.size() && (mPoints[pi].offset <= pos || pos >= n); ++pi) {
      const ParamPoint& p = mPoints[pi];
      if (p.index < 0) {
        mBypass.store(p.value >= 0.5);
      } else {
        q.HostSetParameter(p.index, p.value, p.offset);
        const double now = q.GetParam(p.index)->GetNormalized();
        mHostKnown[static_cast<size_t>(p.index)].store(now, std::memory_order_release);
        mProcessKnown[static_cast<size_t>(p.index)].store(now, std::memory_order_relaxed);
      }
    }
    if (si < mSysEx.size() && (mSysEx[si].msg.mOffset <= pos || pos >= n)) {
      const size_t s0 = si;
      const int32 at = std::min(mSysEx[si].msg.mOffset, lastOffset);
      for (; si < mSysEx.size() && (mSysEx[si].msg.mOffset <= pos || pos >= n); ++si) {
      }
      ApplyHostSysEx(s0, si, offline);
      ReportChangedValues(outChanges, at);
      continue;
    }
    if (pos >= n) break;
    int32 end = pi < mPoints.size() ? mPoints[pi].offset : n;
    if (si < mSysEx.size()) end = std::min(end, mSysEx[si].msg.mOffset);
    end = std::min(end, pos + mMaxBlock);
    const int32 len = end - pos;
    const size_t m0 = mi;
    bool controllers = false;
    for (; mi < mMidi.size() && mMidi[mi].mOffset < end; ++mi) {
      mMidi[mi].mOffset -= pos;
      if (mMidi[mi].StatusMsg() == kit::IMidiMsg::kControlChange) controllers = true;
    }
    double* chans[2];
    const bool direct64 = out.buffers != nullptr && out.is64;
    if (direct64) {
      chans[0] = out.buffers->channelBuffers64[0] + pos;
      chans[1] = out.buffers->channelBuffers64[1] + pos;
    } else {
      chans[0] = mWorkL.data();
      chans[1] = mWorkR.data();
    }
    q.HostProcess(nullptr, chans, len, std::span<const kit::IMidiMsg>(mMidi.data() + m0, mi - m0));
    CollectMidiOutput(pos);
    // Controllers may move parameters (mapped controllers, takeover).
    if (controllers) ReportChangedValues(outChanges, mMidi[mi - 1].mOffset + pos);
    if (out.buffers != nullptr && !direct64) {
      float* l = out.buffers->channelBuffers32[0] + pos;
      float* r = out.buffers->channelBuffers32[1] + pos;
      for (int32 i = 0; i < len; ++i) {
        l[i] = static_cast<float>(chans[0][i]);
        r[i] = static_cast<float>(chans[1][i]);
      }
    }
    pos = end;
  }
}

void Vst3Component::CollectEvents(IEventList* events, int32 lastOffset) {
  mInMidi.clear();
  mSysEx.clear();
  if (events == nullptr) return;
  // A list may claim any count: reading stops once the lists are full.
  const int32 count = std::min(events->getEventCount(), kMaxEventReads);
  auto clampOffset = [lastOffset](int32 o) { return std::clamp(o, 0, lastOffset); };
  auto velocity = [](float v) { return static_cast<uint8_t>(std::lround(Clamp01(v) * 127.0)); };
  for (int32 i = 0; i < count; ++i) {
    if (mInMidi.size() >= kMaxBlockMidi && mSysEx.size() >= kMaxBlockSysEx) break;
    Event e{};
    if (events->getEvent(i, e) != kResultOk || e.busIndex != 0) continue;
    const int32 o = clampOffset(e.sampleOffset);
    const bool roomForMidi = mInMidi.size() < kMaxBlockMidi;
    auto note = [&](uint8_t status, int16 channel, int16 pitch, uint8_t value) {
      if (roomForMidi && pitch >= 0 && pitch < 128)
        mInMidi.push_back({kit::IMidiMsg(o, static_cast<uint8_t>(status | (channel & 0x0F)),
                                         static_cast<uint8_t>(pitch), value),
                           1, i});
    };
    switch (e.type) {
      case Event::kNoteOnEvent:
        note(0x90, e.noteOn.channel, e.noteOn.pitch, velocity(e.noteOn.velocity));
        break;
      case Event::kNoteOffEvent:
        note(0x80, e.noteOff.channel, e.noteOff.pitch, velocity(e.noteOff.velocity));
        break;
      case Event::kPolyPressureEvent:
        note(0xA0, e.polyPressure.channel, e.polyPressure.pitch, velocity(e.polyPressure.pressure));
        break;
      case Event::kLegacyMIDICCOutEvent: {
        // How hosts built on JUCE send a Program Change, and may send other
        // channel messages: in order with the notes, channel-wide messages
        // before a note on the same sample, like mapped controllers.
        kit::IMidiMsg msg;
        if (roomForMidi && MidiFromLegacyEvent(e.midiCCOut, o, msg))
          mInMidi.push_back({msg, msg.StatusMsg() == kit::IMidiMsg::kPolyAftertouch ? 1 : 0, i});
        break;
      }
      case Event::kDataEvent:
        if (e.data.type == DataEvent::kMidiSysEx && e.data.bytes != nullptr && e.data.size > 0 &&
            e.data.size <= static_cast<uint32>(kMaxHostSysExSize) && mSysEx.size() < kMaxBlockSysEx)
          mSysEx.push_back({kit::ISysEx(o, e.data.bytes, static_cast<int>(e.data.size)), i});
        break;
      default:
        break;
    }
  }
}

void Vst3Component::CollectParameterPoints(IParameterChanges* changes, int32 lastOffset) {
  mPoints.clear();
  if (changes == nullptr) return;
  // Parameter points: the plug-in's and the bypass apply at their offsets;
  // the MIDI parameters become MIDI messages at theirs. Queues and points
  // are read only while there is room for them.
  const int32 count = std::min(changes->getParameterCount(), kMaxQueueReads);
  int32 seq = 0;
  for (int32 i = 0; i < count; ++i) {
    IParamValueQueue* queue = changes->getParameterData(i);
    if (queue == nullptr) continue;
    const ParamID id = queue->getParameterId();
    const int32 param = PluginParamOf(id);
    const bool plugin = param >= 0 || id == kBypassParamId;
    int32 channel = 0, controller = 0;
    if (!plugin && !IsMidiParamOrProgram(id, channel, controller)) continue;
    const size_t room = plugin ? kMaxBlockPoints - mPoints.size() : kMaxBlockMidi - mInMidi.size();
    const int32 points = static_cast<int32>(std::min<int64_t>(queue->getPointCount(), static_cast<int64_t>(room)));
    for (int32 k = 0; k < points; ++k) {
      int32 offset = 0;
      ParamValue value = 0.0;
      if (queue->getPoint(k, offset, value) != kResultOk) continue;
      offset = std::clamp(offset, 0, lastOffset);
      if (plugin) {
        mPoints.push_back({offset, param, Clamp01(value), seq++});  // -1: the bypass
      } else {
        kit::IMidiMsg msg;
        if (MidiFromMappedParam(id, value, offset, msg)) mInMidi.push_back({msg, 0, kMaxEventReads + seq++});
        if (id == kProgramParamId) mProgramValue.store(Clamp01(value), std::memory_order_relaxed);
      }
    }
  }
}

void Vst3Component::ApplyHostSysEx(size_t from, size_t to, bool offline) {
  // What changes a voice is applied right here; everything is then handed
  // to the timer thread (the logs, the page, the host's edits, and the
  // kinds only the UI side applies).
  bool waiting = false;
  for (size_t i = from; i < to; ++i) waiting = !mPlugin->ReceiveHostSysEx(mSysEx[i].msg) || waiting;
  mSysExPushed.fetch_add(1, std::memory_order_release);
  WakeTimer();
  // Offline, a kind the UI side applies is waited for, so it too takes
  // effect at its sample.
  if (offline && waiting) WaitForHostSysEx(kOfflineSysExWait);
}

void Vst3Component::WaitForHostSysEx(std::chrono::milliseconds limit) {
  const uint64 target = mSysExPushed.load(std::memory_order_acquire);
  if (mSysExApplied.load(std::memory_order_acquire) >= target) return;
  // Without a running timer thread (not initialized) nobody applies it.
  if (!mTimerRunning.load()) return;
  WakeTimer();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (mSysExApplied.load(std::memory_order_acquire) < target && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Vst3Component::WakeTimer() {
  // sem_post never blocks or locks (it may be called from a signal handler),
  // so the audio thread may call it.
  sem_post(&mTimerWake);
}

void Vst3Component::ReportChangedValues(IParameterChanges* out, int32 offset) {
  if (out == nullptr) return;
  // Only the parameters stored since the last look; one the host's list
  // has no room for is looked at again next time.
  kit::ParamChangeFlags& stores = mPlugin->ParamStores();
  stores.Take(kit::ParamChangeFlags::kProcess, [&](int i) {
    if (i >= kNumParams) return;
    std::atomic<double>& known = mProcessKnown[static_cast<size_t>(i)];
    const double now = mPlugin->GetParam(i)->GetNormalized();
    if (now == known.load(std::memory_order_relaxed)) return;
    int32 index = 0;
    IParamValueQueue* queue = out->addParameterData(HostIdOf(i), index);
    if (queue == nullptr || queue->addPoint(offset, now, index) != kResultOk) {
      stores.Mark(i);
      return;
    }
    known.store(now, std::memory_order_relaxed);
  });
}

void Vst3Component::CollectMidiOutput(int32 pos) {
  Quorvane& q = *mPlugin;
  // SysEx the plug-in sent since the last piece leaves at the piece's start.
  for (const kit::PluginBase::SysExMessage& m : q.PendingSysExOutput()) {
    const size_t size = m.data.size();
    if (mOutMidi.size() >= kMaxOutputEvents || mOutSysExBytes.size() + size > kOutputSysExBytes) break;
    OutMidi o;
    o.offset = pos + m.offset;
    o.seq = static_cast<int32>(mOutMidi.size());
    o.sysexStart = static_cast<int32>(mOutSysExBytes.size());
    o.sysexSize = static_cast<int32>(size);
    mOutSysExBytes.insert(mOutSysExBytes.end(), m.data.begin(), m.data.end());
    mOutMidi.push_back(o);
  }
  for (const kit::IMidiMsg& m : q.MidiOutput()) {
    if (mOutMidi.size() >= kMaxOutputEvents) break;
    OutMidi o;
    o.offset = pos + m.mOffset;
    o.seq = static_cast<int32>(mOutMidi.size());
    o.msg = m;
    mOutMidi.push_back(o);
  }
  q.ClearMidiOutput();
}

void Vst3Component::EmitMidi(IEventList* outEvents) {
  if (outEvents == nullptr) return;
  std::sort(mOutMidi.begin(), mOutMidi.end(), [](const OutMidi& a, const OutMidi& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.seq < b.seq;
  });
  for (const OutMidi& o : mOutMidi) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = o.offset;
    if (o.sysexStart >= 0) {
      e.type = Event::kDataEvent;
      e.data = {static_cast<uint32>(o.sysexSize), DataEvent::kMidiSysEx,
                mOutSysExBytes.data() + o.sysexStart};
      outEvents->addEvent(e);
      continue;
    }
    const kit::IMidiMsg& m = o.msg;
    const int16 ch = static_cast<int16>(m.Channel());
    switch (m.StatusMsg()) {
      case kit::IMidiMsg::kNoteOn:
        e.type = Event::kNoteOnEvent;
        e.noteOn = {ch, static_cast<int16>(m.mData1), 0.0f, m.mData2 / 127.0f, 0, -1};
        break;
      case kit::IMidiMsg::kNoteOff:
        e.type = Event::kNoteOffEvent;
        e.noteOff = {ch, static_cast<int16>(m.mData1), m.mData2 / 127.0f, -1, 0.0f};
        break;
      case kit::IMidiMsg::kPolyAftertouch:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure = {ch, static_cast<int16>(m.mData1), m.mData2 / 127.0f, -1};
        break;
      case kit::IMidiMsg::kControlChange:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut = {m.mData1, static_cast<int8>(ch), static_cast<int8>(m.mData2), 0};
        break;
      case kit::IMidiMsg::kChannelAftertouch:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut = {static_cast<uint8>(kAfterTouch), static_cast<int8>(ch), static_cast<int8>(m.mData1), 0};
        break;
      case kit::IMidiMsg::kPitchWheel:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut = {static_cast<uint8>(kPitchBend), static_cast<int8>(ch), static_cast<int8>(m.mData1),
                       static_cast<int8>(m.mData2)};
        break;
      case kit::IMidiMsg::kProgramChange:
        e.type = Event::kLegacyMIDICCOutEvent;
        e.midiCCOut = {static_cast<uint8>(kCtrlProgramChange), static_cast<int8>(ch), static_cast<int8>(m.mData1), 0};
        break;
      default:
        continue;
    }
    outEvents->addEvent(e);
  }
}

void Vst3Component::ApplyBypassGain(float** out32, double** out64, int32 n) {
  const double target = mBypass.load(std::memory_order_relaxed) ? 0.0 : 1.0;
  if (mBypassGain == 1.0 && target == 1.0) return;
  const double step = 1.0 / std::max(1.0, kBypassFadeSeconds * mSampleRate);
  for (int32 i = 0; i < n; ++i) {
    if (mBypassGain < target) {
      mBypassGain = std::min(target, mBypassGain + step);
    } else if (mBypassGain > target) {
      mBypassGain = std::max(target, mBypassGain - step);
    }
    for (int c = 0; c < 2; ++c) {
      if (out64 != nullptr) out64[c][i] *= mBypassGain;
      if (out32 != nullptr) out32[c][i] = static_cast<float>(out32[c][i] * mBypassGain);
    }
  }
}

// ---- State --------------------------------------------------------------------------

tresult Vst3Component::SetComponentStateFromHost(IBStream* state) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeStream(state, bytes)) return kInvalidArgument;
  ComponentStateParts parts;
  if (!SplitComponentState(bytes.data(), static_cast<int64_t>(bytes.size()), parts)) return kInvalidArgument;
  kit::IByteChunk chunk;
  chunk.Assign(bytes.data(), parts.chunkSize);
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  const bool restored = mPlugin->HostRestoreState(chunk) == parts.chunkSize;
  // A restore while sound plays keeps its fade; into a silent or stopped
  // instance (an offline render loading its preset) it takes effect at once.
  SettleFadeWhenSilent();
  MarkAllValuesKnownLocked();
  // A stream the reader refuses is not a state (it changed nothing).
  if (!restored) return kResultFalse;
  mBypass.store(parts.bypass);
  return kResultOk;
}

tresult Vst3Component::GetComponentStateForHost(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  kit::IByteChunk chunk;
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    if (!mPlugin->HostSaveState(chunk)) return kInternalError;
  }
  const uint32_t flag = mBypass.load() ? 1u : 0u;
  if (chunk.Put(&flag) == 0) return kOutOfMemory;
  return WriteWholeStream(state, chunk.GetData(), chunk.Size()) ? kResultOk : kInternalError;
}

tresult Vst3Component::setComponentState(IBStream* state) {
  // Controller and component share one instance: its values are already the
  // restored ones. The stream is still checked, so junk is refused here too.
  std::vector<uint8_t> bytes;
  if (!ReadWholeStream(state, bytes)) return kInvalidArgument;
  ComponentStateParts parts;
  return SplitComponentState(bytes.data(), static_cast<int64_t>(bytes.size()), parts) ? kResultOk
                                                                                      : kInvalidArgument;
}

tresult Vst3Component::SetControllerStateFromHost(IBStream* state) {
  (void)state;
  return kResultOk;
}

tresult Vst3Component::GetControllerStateForHost(IBStream* state) {
  (void)state;
  return kResultOk;
}

// ---- Parameters -----------------------------------------------------------------------

int32 Vst3Component::getParameterCount() {
  return ProgramParamIndexNow() + 1;
}

tresult Vst3Component::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.unitId = kRootUnitId;
  if (paramIndex < kNumParams) {
    const kit::IParam& p = *mPlugin->GetParam(paramIndex);
    info.id = HostIdOf(paramIndex);
    info.unitId = mParamUnit[static_cast<size_t>(paramIndex)];
    ToString128(info.title, p.GetName());
    ToString128(info.shortTitle, p.GetName());
    ToString128(info.units, p.GetLabel());
    info.stepCount = p.StepCount();
    info.defaultNormalizedValue = p.GetDefault(true);
    info.flags = p.GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
    if (p.Type() == kit::IParam::kTypeEnum) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
  }
  if (paramIndex == kBypassParamIndex) {
    info.id = kBypassParamId;
    ToString128(info.title, "Bypass");
    ToString128(info.shortTitle, "Bypass");
    info.stepCount = 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList;
    return kResultOk;
  }
  if (paramIndex == ProgramParamIndexNow()) {
    // What Ardour sends a track's Program Change through (it offers no
    // other way): a list parameter flagged as the program change, stepping
    // through the root unit's program list.
    info.id = kProgramParamId;
    ToString128(info.title, "Program");
    ToString128(info.shortTitle, "Program");
    info.stepCount = kProgramCount - 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    return kResultOk;
  }
  const int32 rel = paramIndex - kFirstMidiParamIndex;
  const int32 perChannel = mShortMidiList.load() ? kActedControllerCount : kMidiControllersPerChannel;
  const int32 channel = rel / perChannel;
  const int32 controller =
      mShortMidiList.load() ? kActedControllers[rel % kActedControllerCount] : rel % kMidiControllersPerChannel;
  info.id = MidiParamId(channel, controller);
  const std::string name = MidiParamName(channel, controller);
  ToString128(info.title, name);
  ToString128(info.shortTitle, name);
  info.stepCount = MidiParamSteps(controller);
  info.defaultNormalizedValue = controller == kPitchBend ? 0.5 : 0.0;
  // Hidden, and not read-only: the host sets them (its MIDI controllers,
  // through getMidiControllerAssignment). A read-only flag makes hosts such
  // as Ardour build an output control for each of them, per instance.
  info.flags = ParameterInfo::kIsHidden;
  return kResultOk;
}

tresult Vst3Component::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
  if (string == nullptr) return kInvalidArgument;
  const double v = Clamp01(valueNormalized);
  if (const int32 param = PluginParamOf(id); param >= 0) {
    const kit::IParam& p = *mPlugin->GetParam(param);
    ToString128(string, ParamValueText(*mPlugin, param, p.FromNormalized(v)));
    return kResultOk;
  }
  if (id == kBypassParamId) {
    ToString128(string, v >= 0.5 ? "on" : "off");
    return kResultOk;
  }
  if (id == kProgramParamId) {
    ToString128(string, ProgramName(ProgramOf(v)));
    return kResultOk;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  ToString128(string, std::to_string(std::lround(v * MidiParamSteps(controller))));
  return kResultOk;
}

tresult Vst3Component::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
  if (string == nullptr) return kInvalidArgument;
  const std::string text = FromTChar(string);
  if (const int32 param = PluginParamOf(id); param >= 0) {
    const kit::IParam& p = *mPlugin->GetParam(param);
    double real = 0.0;
    if (!ParamValueOfText(*mPlugin, param, text, real)) return kResultFalse;
    valueNormalized = p.ToNormalized(real);
    return kResultOk;
  }
  if (id == kBypassParamId) {
    if (kit::SameTextIgnoringCase(text, "on")) valueNormalized = 1.0;
    else if (kit::SameTextIgnoringCase(text, "off")) valueNormalized = 0.0;
    else return kResultFalse;
    return kResultOk;
  }
  if (id == kProgramParamId) {
    for (int32 i = 0; i < kProgramCount; ++i) {
      if (kit::SameTextIgnoringCase(text, ProgramName(i).c_str())) {
        valueNormalized = static_cast<double>(i) / (kProgramCount - 1);
        return kResultOk;
      }
    }
    return kResultFalse;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || std::isnan(v)) return kResultFalse;
  valueNormalized = Clamp01(v / MidiParamSteps(controller));
  return kResultOk;
}

ParamValue Vst3Component::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->FromNormalized(valueNormalized);
  int32 channel = 0, controller = 0;
  if (IsMidiParamOrProgram(id, channel, controller))
    return std::round(Clamp01(valueNormalized) * MidiParamSteps(controller));
  return Clamp01(valueNormalized);
}

ParamValue Vst3Component::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->ToNormalized(plainValue);
  int32 channel = 0, controller = 0;
  if (IsMidiParamOrProgram(id, channel, controller)) return Clamp01(plainValue / MidiParamSteps(controller));
  return Clamp01(plainValue);
}

ParamValue Vst3Component::getParamNormalized(ParamID id) {
  if (const int32 param = PluginParamOf(id); param >= 0) return mPlugin->GetParam(param)->GetNormalized();
  if (id == kBypassParamId) return mBypass.load() ? 1.0 : 0.0;
  if (id == kProgramParamId) return mProgramValue.load();
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return 0.0;
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  return mMidiParamValues[static_cast<size_t>(channel * kMidiControllersPerChannel + controller)];
}

tresult Vst3Component::setParamNormalized(ParamID id, ParamValue value) {
  // The host's value for a parameter, from its UI thread (its own editor, a
  // session it builds or loads). Controller and processor share one
  // instance, so the value is the instance's at once; the host sends the
  // same change through process() too, at its sample.
  if (std::isnan(value)) return kInvalidArgument;
  if (id == kBypassParamId) {
    mBypass.store(value >= 0.5);
    return kResultOk;
  }
  // Ardour calls this from its audio thread for a track's Program Change:
  // no lock. The Program Change itself arrives through process().
  if (id == kProgramParamId) {
    mProgramValue.store(Clamp01(value));
    return kResultOk;
  }
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  if (const int32 index = PluginParamOf(id); index >= 0) {
    // The UI timer reports under this lock too, so it never takes the
    // host's own value for one of the plug-in's changes.
    mPlugin->HostSetParameterFromUI(index, value);
    const double kept = mPlugin->GetParam(index)->GetNormalized();
    mHostKnown[static_cast<size_t>(index)].store(kept);
    mProcessKnown[static_cast<size_t>(index)].store(kept);
    return kResultOk;
  }
  int32 channel = 0, controller = 0;
  if (!IsMidiParam(id, channel, controller)) return kInvalidArgument;
  mMidiParamValues[static_cast<size_t>(channel * kMidiControllersPerChannel + controller)] = Clamp01(value);
  return kResultOk;
}

tresult Vst3Component::setComponentHandler(IComponentHandler* handler) {
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  mHandler = handler;
  return kResultOk;
}

IPlugView* Vst3Component::createView(FIDString name) {
  if (name == nullptr || std::strcmp(name, kEditorViewName) != 0) return nullptr;
  return new Vst3PlugView(*this);
}

int32 Vst3Component::getUnitCount() { return static_cast<int32>(mUnitNames.size()) + 1; }

tresult Vst3Component::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = unitIndex;
  info.parentUnitId = unitIndex == 0 ? kNoParentUnitId : kRootUnitId;
  ToString128(info.name, unitIndex == 0 ? std::string("Root") : mUnitNames[static_cast<size_t>(unitIndex - 1)]);
  info.programListId = unitIndex == 0 ? kProgramListId : kNoProgramListId;
  return kResultOk;
}

tresult Vst3Component::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  if (listIndex != 0) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = kProgramListId;
  ToString128(info.name, "Programs");
  info.programCount = kProgramCount;
  return kResultOk;
}

tresult Vst3Component::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  if (name == nullptr || listId != kProgramListId || programIndex < 0 || programIndex >= kProgramCount)
    return kInvalidArgument;
  ToString128(name, ProgramName(programIndex));
  return kResultOk;
}

tresult Vst3Component::selectUnit(UnitID unitId) {
  if (unitId < 0 || unitId >= getUnitCount()) return kInvalidArgument;
  mSelectedUnit.store(unitId);
  return kResultOk;
}

tresult Vst3Component::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                   ParamID& id) {
  // The numbers a host may ask about end before kCountCtrlNumber; program
  // changes come as events or through the program-change parameter.
  if (busIndex != 0 || channel < 0 || channel >= kMidiChannels || midiControllerNumber < 0 ||
      midiControllerNumber >= kCountCtrlNumber)
    return kResultFalse;
  if (mShortMidiList.load(std::memory_order_relaxed) && !TakeMappingSlot(channel, midiControllerNumber))
    return kResultFalse;
  id = MidiParamId(channel, midiControllerNumber);
  return kResultTrue;
}

bool Vst3Component::TakeMappingSlot(int32 channel, int32 controller) {
  // Ardour asks on its processing thread for each controller message of the
  // block, before it calls process(): lock-free, no allocation.
  const int32 bit = channel * kMidiControllersPerChannel + controller;
  const uint64 mask = uint64{1} << (bit % 64);
  std::atomic<uint64>& word = mMappedBits[static_cast<size_t>(bit / 64)];
  if ((word.fetch_or(mask, std::memory_order_relaxed) & mask) != 0) return true;  // queued already
  if (mMappedInBlock.fetch_add(1, std::memory_order_relaxed) < mMappingRoom) return true;
  word.fetch_and(~mask, std::memory_order_relaxed);
  return false;
}

}  // namespace qrvn::vst3
