#include "formats/vst3/vst3_component.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>

#include "formats/vst3/vst3_plug_view.h"
#include "formats/vst3/vst3_text.h"
#include "plugin/window/vst3_window_policy.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace qrvn::vst3 {

namespace {

// The bypass fades like the down slope of the plug-in's 40 ms output fade.
constexpr double kBypassFadeSeconds = 0.010;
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
  FollowHostName(hostName);
  mMidiParamValues.assign(static_cast<size_t>(kMidiChannels * kMidiControllersPerChannel), 0.0);
  for (int32 ch = 0; ch < kMidiChannels; ++ch)
    mMidiParamValues[static_cast<size_t>(ch * kMidiControllersPerChannel + kPitchBend)] = 0.5;
  mOrderedMidi.reserve(kMaxBlockMidi);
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
  mHostKnown = std::make_unique<std::atomic<double>[]>(static_cast<size_t>(kNumParams));
  mProcessKnown = std::make_unique<std::atomic<double>[]>(static_cast<size_t>(kNumParams));
  MarkAllValuesKnownLocked();
  for (int s = 0; s < dsp::kNumFxSlots; ++s)
    mNotifiedFxTypes[static_cast<size_t>(s)] = mPlugin->GetParam(FxTypeParam(s))->Int();
  // Room for mapped controllers in Ardour's queues (see mMappingRoom).
  constexpr int32 hostChanges =
      ParameterInfo::kCanAutomate | ParameterInfo::kIsReadOnly | ParameterInfo::kIsBypass | ParameterInfo::kIsProgramChange;
  mMappingRoom = kShortMidiParamCount;
  for (int32 i = 0; i < kFirstMidiParamIndex; ++i) {
    ParameterInfo info{};
    if (getParameterInfo(i, info) == kResultOk && (info.flags & hostChanges) == 0) ++mMappingRoom;
  }
}

void Vst3Component::FollowHostName(const std::string& hostName) {
  if (hostName == "ardour") mShortMidiList.store(true);
  if (hostName == "carla-discovery" || hostName == "carla") mIgnoreParamPoints.store(true);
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
  QRVN_CHECK_UI();
  // Ardour gives its name only here. It passes a mapped controller on
  // whether or not the parameter is listed, and spends two queues of 1 KB
  // per listed parameter of each instance (4.8 MB and most of the time it
  // takes to add a track, for the whole list): it gets the short list.
  FollowHostName(HostNameOf(context));
  std::lock_guard<kit::UiMutex> lock(mUiMutex);
  if (mInitializeCount++ == 0) StartTimer();
  return kResultOk;
}

tresult Vst3Component::terminate() {
  QRVN_CHECK_UI();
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
// No view means no host run loop to tick the instance, so the module's timer
// thread ticks it (one thread for every instance), and only while it has
// work. Its ticks take mUiMutex like every host UI call, so the instance's UI
// side still runs on one thread at a time. While no view ticks the instance
// from the host's run loop, the timer also hands what changed inside the
// plug-in to the host's component handler: a host offers a plug-in its UI
// thread only through a view.

void Vst3Component::StartTimer() {
  std::lock_guard<std::mutex> lock(mTimerMutex);
  if (mTimerRunning.load()) return;
  SharedUiTimer::Instance().Add(*this);
  mTimerRunning.store(true);
}

void Vst3Component::StopTimer() {
  std::lock_guard<std::mutex> lock(mTimerMutex);
  if (mTimerRunning.load()) SharedUiTimer::Instance().Remove(*this);
  mTimerRunning.store(false);
  // Nothing applies SysEx any more: nobody waits for it.
  mSysExApplied.store(mSysExPushed.load());
}

void Vst3Component::TimerUrgent() {
  const uint64 pushed = mSysExPushed.load(std::memory_order_acquire);
  if (pushed == mSysExApplied.load(std::memory_order_acquire)) return;
  const bool hostTicks = mHostTicks.load();
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    mPlugin->HostSysExIn();
    // With no host run loop (no editor open) nobody else tells the host:
    // what changed inside the plug-in is handed over from here, or hosts
    // that keep their own copy of every value (Ardour) save stale ones.
    if (!hostTicks) mPlugin->ReportValueChangesToHost();
  }
  mSysExApplied.store(pushed, std::memory_order_release);
  if (!hostTicks) DeliverHostNotifications();
  // What the SysEx left (the page, learn, the link) follows at the next tick.
  RequestTick();
}

bool Vst3Component::TimerTick() {
  // A view's run loop ticks the instance while it is open.
  if (mHostTicks.load()) return false;
  bool more = false;
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    mPlugin->Tick();
    more = mPlugin->HasUiWork();
  }
  DeliverHostNotifications();
  return more;
}

void Vst3Component::HostTick() {
  QRVN_CHECK_UI();
  {
    std::lock_guard<kit::UiMutex> lock(mUiMutex);
    mPlugin->Tick();
  }
  FlushHostNotifications();
}

void Vst3Component::QueueNotification(HostEdit kind, int paramIdx, double value) {
  QRVN_CHECK_UI();
  std::lock_guard<std::mutex> lock(mNotifyMutex);
  if (mPendingNotifications.size() < kMaxPendingNotifications)
    mPendingNotifications.push_back({kind, HostIdOf(paramIdx), value});
}

void Vst3Component::BeginEdit(int paramIdx) {
  QRVN_CHECK_UI();
  QueueNotification(HostEdit::kBegin, paramIdx, 0.0);
}

void Vst3Component::PerformEdit(int paramIdx, double normalizedValue) {
  QRVN_CHECK_UI();
  if (paramIdx >= 0 && paramIdx < kNumParams) mHostKnown[static_cast<size_t>(paramIdx)].store(normalizedValue);
  QueueNotification(HostEdit::kPerform, paramIdx, normalizedValue);
}

void Vst3Component::EndEdit(int paramIdx) {
  QRVN_CHECK_UI();
  QueueNotification(HostEdit::kEnd, paramIdx, 0.0);
}

void Vst3Component::ValuesChanged(std::span<const int> paramIdxs) {
  QRVN_CHECK_UI();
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
    QueueNotification(HostEdit::kBegin, i, now);
    QueueNotification(HostEdit::kPerform, i, now);
    QueueNotification(HostEdit::kEnd, i, now);
  }
}

bool Vst3Component::ResizeView(int width, int height) {
  QRVN_CHECK_UI();
  return mResizeView == nullptr || mResizeView->QueueHostResize(width, height);
}

void Vst3Component::FlushHostNotifications() {
  QRVN_CHECK_UI();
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
  NotifyProgramListWhenChanged(handler);
  NotifyTitlesWhenChanged(handler);
  for (const HostNotification& n : pending) {
    switch (n.kind) {
      case HostEdit::kBegin:
        handler->beginEdit(n.id);
        break;
      case HostEdit::kPerform:
        handler->performEdit(n.id, n.value);
        break;
      case HostEdit::kEnd:
        handler->endEdit(n.id);
        break;
    }
  }
}


void Vst3Component::NotifyProgramListWhenChanged(IComponentHandler* handler) {
  // A received bank or table renames programs: hosts that keep the list
  // (Ardour's preset menu) read it again.
  const uint32 now = mPlugin->ProgramListGeneration();
  if (now == mNotifiedProgramList) return;
  mNotifiedProgramList = now;
  IUnitHandler* units = nullptr;
  if (handler->queryInterface(kIUnitHandlerIid.bytes, reinterpret_cast<void**>(&units)) != kResultOk ||
      units == nullptr)
    return;
  units->notifyProgramListChange(kProgramListId, -1);
  units->release();
}

void Vst3Component::NotifyTitlesWhenChanged(IComponentHandler* handler) {
  bool changed = false;
  for (int s = 0; s < dsp::kNumFxSlots; ++s) {
    const int type = mPlugin->GetParam(FxTypeParam(s))->Int();
    changed = changed || type != mNotifiedFxTypes[static_cast<size_t>(s)];
    mNotifiedFxTypes[static_cast<size_t>(s)] = type;
  }
  if (changed) handler->restartComponent(kParamTitlesChanged);
}

// ---- Processing ------------------------------------------------------------------

tresult Vst3Component::process(ProcessData& data) {
  const kit::AudioThreadScope audioThread;
  StartBlock();
  const int32 n = data.numSamples;
  if (n < 0 || (n > 0 && mMaxBlock <= 0)) return kNotInitialized;
  const bool offline = data.processMode == kOffline;
  // Offline, what the UI side still had to apply of the last block's SysEx
  // is applied before this one; in real time the audio thread never waits
  // for it (see ApplyHostSysEx).
  if (offline) WaitForHostSysEx(kOfflineSysExWait);
  mPlugin->SetRenderingLive(!offline);
  FollowTransport(data.processContext);

  const int32 lastOffset = n > 0 ? n - 1 : 0;
  CollectEvents(data.inputEvents, lastOffset);
  CollectParameterPoints(data.inputParameterChanges, lastOffset);
  OrderBlockInput();

  const BlockOutput out = OutputOf(data);
  RenderSegments(out, n, offline, data.outputParameterChanges);
  // What changed on the plug-in's UI side since the last block.
  ReportChangedValues(data.outputParameterChanges, 0);
  if (mProgramMoved && data.outputParameterChanges != nullptr) {
    int32 index = 0;
    if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kProgramParamId, index))
      queue->addPoint(0, mProgramValue.load(std::memory_order_relaxed), index);
  }
  mProgramMoved = false;
  if (out.buffers != nullptr && n > 0) {
    ApplyBypassGain(out.is64 ? nullptr : out.buffers->channelBuffers32, out.is64 ? out.buffers->channelBuffers64 : nullptr,
                    n);
    out.buffers->silenceFlags = 0;
  }
  NoteWhetherSounding(out, n);
  EmitMidi(data.outputEvents);
  // What the block left for the UI side (moves for the page and the host,
  // learn captures, preset steps) wakes the resting timer.
  if (mPlugin->AudioLeftUiWork()) RequestTick();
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
  mOrderedMidi.clear();
  for (const InMidi& m : mInMidi) mOrderedMidi.push_back(m.msg);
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
    bool programChange = false;
    for (; mi < mOrderedMidi.size() && mOrderedMidi[mi].mOffset < end; ++mi) {
      mOrderedMidi[mi].mOffset -= pos;
      if (mOrderedMidi[mi].StatusMsg() == kit::IMidiMsg::kControlChange) controllers = true;
      if (mOrderedMidi[mi].StatusMsg() == kit::IMidiMsg::kProgramChange) programChange = true;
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
    q.HostProcess(nullptr, chans, len, std::span<const kit::IMidiMsg>(mOrderedMidi.data() + m0, mi - m0));
    CollectMidiOutput(pos);
    // A Program Change is applied by the timer thread, woken at once; offline
    // the render waits for it, so a bounce changes sound after the same piece
    // every time.
    if (programChange) {
      mSysExPushed.fetch_add(1, std::memory_order_release);
      RequestUrgent();
      if (offline) WaitForHostSysEx(kOfflineSysExWait);
    }
    // Controllers may move parameters (mapped controllers, takeover).
    if (controllers) ReportChangedValues(outChanges, mOrderedMidi[mi - 1].mOffset + pos);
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
        if (roomForMidi && MidiFromLegacyEvent(e.midiCCOut, o, msg)) {
          mInMidi.push_back({msg, msg.StatusMsg() == kit::IMidiMsg::kPolyAftertouch ? 1 : 0, i});
          // The program-change parameter stands for the first channel's.
          if (msg.StatusMsg() == kit::IMidiMsg::kProgramChange && msg.Channel() == 0) {
            mProgramValue.store(msg.mData1 / static_cast<double>(kProgramCount - 1), std::memory_order_relaxed);
            mProgramMoved = true;
          }
        }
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
    if (plugin && mIgnoreParamPoints.load(std::memory_order_relaxed)) continue;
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
  RequestUrgent();
  // Offline, a kind the UI side applies is waited for, so it too takes
  // effect at its sample.
  if (offline && waiting) WaitForHostSysEx(kOfflineSysExWait);
}

void Vst3Component::WaitForHostSysEx(std::chrono::milliseconds limit) {
  const uint64 target = mSysExPushed.load(std::memory_order_acquire);
  if (mSysExApplied.load(std::memory_order_acquire) >= target) return;
  // Without a running timer thread (not initialized) nobody applies it.
  if (!mTimerRunning.load()) return;
  RequestUrgent();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (mSysExApplied.load(std::memory_order_acquire) < target && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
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


}  // namespace qrvn::vst3
