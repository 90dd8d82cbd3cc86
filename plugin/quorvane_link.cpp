// The hardware link: what the plug-in knows of a TX81Z on the link's port
// pair (channel, mode, Memory Protect, MASTER TUNE), the channel probe, mode
// switching, the paced output queue, edit mirroring, port selection, link and
// host SysEx input and the one output routine. UI thread only; mStateMutex is
// held only for short reads of shared state, never while sending or logging.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "editor/action_reply.h"
#include "kit/param.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"
#include "tx81z/hardware_send_plan.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

namespace {
constexpr int64_t kQuietWindowMs = 6000;
constexpr int64_t kProbeIntervalMs = 1500;
constexpr int32_t kProbeMaxRequests = 16;
constexpr int64_t kPortChangeHoldMs = 1500;
constexpr int64_t kSwitchDoneHoldMs = 400;
constexpr int64_t kPressLengthMs = 60;
constexpr int64_t kAnnounceWaitMs = 700;
constexpr int64_t kNextPressMs = 150;
constexpr int32_t kMaxPlayPresses = 6;
constexpr int64_t kDeferredMirrorMs = 400;
constexpr int64_t kSysChangeWindowMs = 3000;
constexpr size_t kQueueResetAbove = 48;
constexpr int64_t kAssemblyTimeoutMs = 2000;
constexpr size_t kMaxAssemblySize = 65536;
constexpr size_t kMaxLinkChunksLogged = 16;
constexpr int32_t kMaxLinkPollsPerTick = 64;
constexpr int64_t kEchoWindowMs = 1000;
constexpr int32_t kSysExOutLogCap = 64;
constexpr int32_t kDroppedLogCap = 100;
constexpr int32_t kRemoteSwitchMode = 67;
constexpr int32_t kProgramTableEntry128 = 127;
constexpr int32_t kFirstPerformanceProgram = 160;

enum DeferredFlag : int32_t {
  kDeferOctave = 1,
  kDeferFull = 2,
  kDeferProgram = 4,
  kDeferMasterTune = 8,
  kDeferPced = 16,
};

int64_t Now() { return platform::NowMs(); }

bool IsBulkKind(SysExKind kind) {
  switch (kind) {
    case SysExKind::PmemBulk:
    case SysExKind::PcedBulk:
    case SysExKind::ProgramTableBulk:
    case SysExKind::EffectBulk:
    case SysExKind::SystemSetupBulk:
    case SysExKind::OctaveTuningBulk:
    case SysExKind::FullTuningBulk:
    case SysExKind::VcedBulk:
    case SysExKind::VmemBulk:
    case SysExKind::AcedBulk:
      return true;
    default:
      return false;
  }
}
}  // namespace

// ---- Ports ------------------------------------------------------------------------

MidiPortIo& Quorvane::LinkPorts() {
  // Before a port may open, the audio thread leaves host SysEx to the UI
  // timer again (the next tick reopens the gate when the MIDI IN is closed).
  mHostSysExGate.store(-1, std::memory_order_release);
  if (!mMidiPorts) mMidiPorts = std::make_unique<MidiPortIo>();
  return *mMidiPorts;
}

bool Quorvane::LinkInOpen() const { return mMidiPorts && mMidiPorts->IsInOpen(); }
bool Quorvane::LinkOutOpen() const { return mMidiPorts && mMidiPorts->IsOutOpen(); }

// ---- Channel, probe and modes ---------------------------------------------------

int32_t Quorvane::GetHardwareChannel() {
  if (mHardwareChannel >= 0 && mHardwareChannel < 16) return mHardwareChannel;
  int32_t own = 16;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    own = mSystemSetup.basicReceiveChannel;
  }
  return own >= 0 && own < 16 ? own : 0;
}

void Quorvane::ExpectOwnModeChange(int32_t bits) {
  mOwnAnnounceBits |= bits;
  mQuietUntil = Now() + kQuietWindowMs;
  mOwnAnnounceUntil = mQuietUntil;
}

void Quorvane::ResetLinkForPortChange() {
  mHardwareChannel = -1;
  mHardwareMemoryProtect = -1;
  mHardwareMasterTune = -100;
  if (LinkOutOpen() && LinkInOpen()) {
    mLinkOpenPending = true;
  } else if (LinkOutOpen()) {
    SendMasterTune("MIDI OUT opened", false);
  } else {
    mLinkOpenPending = false;
  }
  mHardwareMode = kHardwareModeUnknown;
  mModeSwitch.reset();
  mAnnounceHoldUntil = Now() + kPortChangeHoldMs;
  mNoMidiInNoticeLogged = false;
  mStatusDirty.store(true);
  StartChannelProbe();
}

void Quorvane::StartChannelProbe() {
  mLastTransferPcedUntil = 0;
  if (!(LinkInOpen() && LinkOutOpen() && mHardwareChannel == -1)) return;
  mProbeChannel = GetHardwareChannel();
  mProbeCount = 0;
  mProbeNextSend = 0;
  Logger::Instance().Log("HardwareLink: ports open, probing the TX81Z's basic receive channel with a SYS setup request");
  StepChannelProbe();
}

void Quorvane::StepChannelProbe() {
  if (HasReadSession() || mProbeChannel == -1) return;
  if (mHardwareChannel >= 0 || !LinkOutOpen() || !LinkInOpen()) {
    mProbeChannel = -1;
    return;
  }
  const int64_t now = Now();
  if (now < mProbeNextSend) return;
  if (mProbeCount >= kProbeMaxRequests) {
    mProbeChannel = -1;
    Logger::Instance().Log(
        "HardwareLink: no SYS setup came back on any channel; parameter changes go out on the plugin's basic channel");
    if (mLinkOpenPending) {
      mLinkOpenPending = false;
      SendMasterTune("link opened (channel unknown)", true);
    }
    return;
  }
  const int32_t c = mProbeChannel;
  mProbeChannel = (c + 1) % 16;
  ++mProbeCount;
  mProbeNextSend = now + kProbeIntervalMs;
  if (SysExOut(BuildUniversalRequest(c, kHeaderSystemSetup))) {
    mProbeReplyPending = true;
    ExpectOwnModeChange(1);
  } else {
    mProbeChannel = -1;
  }
}

void Quorvane::TakeProbeAnswer(const uint8_t* data) {
  Logger& log = Logger::Instance();
  mProbeReplyPending = false;
  mProbeChannel = -1;
  const bool omni = data[kSysBasicReceiveChannel] >= 16;
  const int32_t c = omni ? 0 : data[kSysBasicReceiveChannel];
  if (c != mHardwareChannel) {
    mHardwareChannel = c;
    log.Log("HardwareLink: the TX81Z answers on basic receive channel %d (learned from %s)", c + 1,
            omni ? "the unit's SYS setup (omni)" : "the unit's SYS setup");
    if (mLinkOpenPending) {
      mLinkOpenPending = false;
      SendMasterTune("link opened", true);
    }
    if (mHardwareMode == kHardwareModeUnknown) {
      const bool performance = IsPerformanceActive();
      SendInMode(performance ? kHardwareModePerformance : kHardwareModeSingle, {}, "link opened");
    }
  }
  mHardwareMemoryProtect = data[kSysMemoryProtect] != 0 ? 1 : 0;
  mHardwareMasterTune = data[kSysMasterTune] - 64;
  mStatusDirty.store(true);
  log.Log("HardwareLink: the unit's Memory Protect is %s, MASTER TUNE %+d", mHardwareMemoryProtect ? "on" : "off",
          mHardwareMasterTune);
}

void Quorvane::SendMasterTune(const char* reason, bool forced) {
  if (HasReadSession() || (mApplyingHardwareSysEx && !forced) || !LinkOutOpen()) return;
  const int32_t t = static_cast<int32_t>(kit::RoundHalfAway(GetParam(kParamMasterTune)->Value()));
  const int32_t v = std::clamp(t + 64, 0, 127);
  Logger::Instance().Log("HardwareLink: %s -> SYS TUNE %d (%+d) goes to the TX81Z", reason, v, t);
  SysExOut(BuildSystemParamChange(GetHardwareChannel(), kSysMasterTune, v));
}

bool Quorvane::OnModeAnnouncement(SysExKind kind) {
  int32_t m = kHardwareModeUnknown;
  if (kind == SysExKind::PcedBulk) m = kHardwareModePerformance;
  if (kind == SysExKind::VcedBulk || kind == SysExKind::AcedBulk) m = kHardwareModeSingle;
  if (m == kHardwareModeUnknown) return false;
  Logger& log = Logger::Instance();
  const int64_t now = Now();
  // A single-voice dump the plug-in asked for is data, not an announcement.
  if (now < mOwnAnnounceUntil && m == kHardwareModeSingle && (mOwnAnnounceBits & 2) != 0) {
    if (kind == SysExKind::VcedBulk) mOwnAnnounceBits &= ~2;
    return false;
  }
  if (mModeSwitch) {
    mHardwareMode = m;
    log.Log("HardwareLink: the TX81Z announced %s mode (press %d)", HardwareModeName(m), mModeSwitch->presses);
    if (m == mModeSwitch->target) {
      log.Log("HardwareLink: %s -> the TX81Z announced %s mode; sending the edit buffer",
              mModeSwitch->reason.c_str(), HardwareModeName(m));
      std::vector<std::vector<uint8_t>> messages = std::move(mModeSwitch->messages);
      mModeSwitch.reset();
      mAnnounceHoldUntil = now + kSwitchDoneHoldMs;
      QueueLinkMessages(std::move(messages));
      mStatusDirty.store(true);
    } else if (mModeSwitch->phase == 2) {
      mModeSwitch->phase = 0;
      mModeSwitch->due = now + kNextPressMs;
    }
    return true;
  }
  if (now < mAnnounceHoldUntil) return true;
  if (m == kHardwareModePerformance || now >= mSysChangeUntil) {
    if (m != mHardwareMode) {
      mHardwareMode = m;
      mStatusDirty.store(true);
      log.Log("HardwareLink: the TX81Z switched itself to %s mode", HardwareModeName(m));
    }
    return false;
  }
  // Our own SYS, tuning or table change made the unit fall back to single mode.
  const bool performance = IsPerformanceActive();
  if (mHardwareMode != kHardwareModeSingle) {
    mHardwareMode = kHardwareModeSingle;
    mStatusDirty.store(true);
    log.Log("HardwareLink: our SYS / tuning change moved the TX81Z to single mode%s",
            performance ? "; pressing PLAY to get back to performance mode" : "");
    if (performance) SendInMode(kHardwareModePerformance, {}, "our SYS change moved the unit");
  }
  return true;
}

void Quorvane::SendInMode(int32_t mode, std::vector<std::vector<uint8_t>> messages, const std::string& reason) {
  if (HasReadSession() || !LinkOutOpen()) return;
  if (mode == mHardwareMode && !mModeSwitch) {
    QueueLinkMessages(std::move(messages));
    return;
  }
  Logger& log = Logger::Instance();
  if (LinkInOpen()) {
    if (!mModeSwitch) mModeSwitch = std::make_unique<ModeSwitchRequest>();
    mModeSwitch->target = mode;
    mModeSwitch->messages = std::move(messages);
    mModeSwitch->reason = reason;
    log.Log("HardwareLink: %s -> the TX81Z is in %s mode, pressing PLAY until it is in %s mode", reason.c_str(),
            HardwareModeName(mHardwareMode), HardwareModeName(mode));
    StepModeSwitch();
    return;
  }
  if (!mNoMidiInNoticeLogged) {
    mNoMidiInNoticeLogged = true;
    log.Log(
        "HardwareLink: no MIDI IN port: the unit's mode is switched with Program Change 128 (PGM CHANGE SW -> com, "
        "table entry 128 -> PF1 / I01)");
  }
  SwitchModeByProgramChange(mode, reason);
  QueueLinkMessages(std::move(messages));
}

void Quorvane::StepModeSwitch() {
  if (HasReadSession() || HasTransfer() || !mModeSwitch) return;
  const int64_t now = Now();
  if (now < mModeSwitch->due) return;
  if (!LinkOutOpen()) {
    mModeSwitch.reset();
    return;
  }
  const int32_t channel = GetHardwareChannel();
  ModeSwitchRequest& s = *mModeSwitch;
  switch (s.phase) {
    case 0:
      if (s.presses < kMaxPlayPresses) {
        ++s.presses;
        SysExOut(BuildRemoteSwitch(channel, kRemoteSwitchPlay, true));
        s.phase = 1;
        s.due = now + kPressLengthMs;
      } else {
        Logger::Instance().Log("HardwareLink: %s -> no mode announcement after 6 PLAY presses; falling back to Program Change",
                               s.reason.c_str());
        const int32_t target = s.target;
        std::vector<std::vector<uint8_t>> messages = std::move(s.messages);
        const std::string reason = std::move(s.reason);
        mModeSwitch.reset();
        mAnnounceHoldUntil = now + kSwitchDoneHoldMs;
        SwitchModeByProgramChange(target, reason);
        QueueLinkMessages(std::move(messages));
      }
      return;
    case 1:
      SysExOut(BuildRemoteSwitch(channel, kRemoteSwitchPlay, false));
      s.phase = 2;
      s.due = now + kAnnounceWaitMs;
      return;
    default:
      s.phase = 0;
      s.due = now + kNextPressMs;
      return;
  }
}

void Quorvane::SwitchModeByProgramChange(int32_t mode, const std::string& reason) {
  Logger::Instance().Log("HardwareLink: %s -> Program Change 128 puts the TX81Z into %s mode", reason.c_str(),
                         HardwareModeName(mode));
  const int32_t c = GetHardwareChannel();
  QueueLinkMessage(BuildSystemParamChange(c, kSysProgramChangeSwitch, 1), 150);
  QueueLinkMessage(BuildProgramChangeTableEntry(c, kProgramTableEntry128,
                                                mode == kHardwareModePerformance ? kFirstPerformanceProgram : 0),
                   150);
  QueueLinkMessage(BuildRemoteSwitch(c, kRemoteSwitchMode, true), 60);
  QueueLinkMessage(BuildRemoteSwitch(c, kRemoteSwitchMode, false), 300);
  QueueLinkMessage(BuildRemoteSwitch(c, kRemoteSwitchPlay, true), 60);
  QueueLinkMessage(BuildRemoteSwitch(c, kRemoteSwitchPlay, false), 500);
  QueueLinkMessage({static_cast<uint8_t>(0xC0 | c), 0x7F}, 500);
  mHardwareMode = mode;
  mStatusDirty.store(true);
}

// ---- Paced output queue -----------------------------------------------------------

void Quorvane::QueueLinkMessage(std::vector<uint8_t> bytes, int32_t gapMs) {
  mLinkQueue.push_back(LinkQueueEntry{std::move(bytes), gapMs});
}

void Quorvane::QueueLinkMessages(std::vector<std::vector<uint8_t>> messages) {
  if (mLinkQueue.size() > kQueueResetAbove) mLinkQueue.clear();
  for (auto& m : messages) mLinkQueue.push_back(LinkQueueEntry{std::move(m), -1});
}

void Quorvane::StepLinkQueue() {
  if (HasReadSession() || HasTransfer() || mLinkQueue.empty() || Now() < mLinkQueueNextSend) return;
  if (!LinkOutOpen()) {
    mLinkQueue.clear();
    return;
  }
  const int64_t t0 = Now();
  LinkQueueEntry entry = std::move(mLinkQueue.front());
  mLinkQueue.pop_front();
  if (SysExOut(entry.bytes)) {
    mLinkQueueNextSend = NextSendTime(t0, Now(), static_cast<int64_t>(entry.bytes.size()), entry.gapMs);
    OpenPcedEchoWindow(entry.bytes);
  } else {
    Logger::Instance().Log("HardwareLink: sending to the MIDI OUT port failed, dropping %d queued message(s)",
                           static_cast<int>(mLinkQueue.size()));
    mLinkQueue.clear();
  }
}

// ---- Edit mirroring ---------------------------------------------------------------

void Quorvane::StepDeferredMirror() {
  if (HasReadSession() || HasTransfer() || mDeferredMirror == 0 || Now() < mDeferredMirrorDue) return;
  const int32_t flags = std::exchange(mDeferredMirror, 0);
  if (flags & kDeferOctave) SendTableToHardware("octave", "tuning edited");
  if (flags & kDeferFull) SendTableToHardware("full", "tuning edited");
  if (flags & kDeferProgram) SendTableToHardware("program", "program change table edited");
  if (flags & kDeferMasterTune) SendMasterTune("master tune edited", false);
  if (flags & kDeferPced) SendPerformanceEditBuffer("max notes edited (hardware projection)");
}

void Quorvane::MirrorVoiceParam(int32_t paramIndex) {
  if (HasReadSession()) return;
  if (paramIndex == kParamMasterTune) {
    mDeferredMirror |= kDeferMasterTune;
    mDeferredMirrorDue = Now() + kDeferredMirrorMs;
    return;
  }
  if (paramIndex < 0 || paramIndex > kParamVoiceLast) return;
  const std::vector<uint8_t> message = BuildVoiceParamMirror(GetHardwareChannel(), paramIndex, GetVoiceParams());
  if (!message.empty()) SysExOut(message);
}

void Quorvane::MirrorPerformanceEdit(const PerformanceEdit& edit) {
  if (HasReadSession() || mApplyingHardwareSysEx || !LinkOutOpen()) return;
  const int32_t c = GetHardwareChannel();
  const int32_t base = edit.part * kPcedPartStride;
  const bool partOk = edit.part >= 0 && edit.part < kPerformancePartCount;
  const auto pced = [&](int32_t address, int32_t value) { SysExOut(BuildPcedParamChange(c, address, value)); };
  const auto defer = [&](int32_t flag) {
    mDeferredMirror |= flag;
    mDeferredMirrorDue = Now() + kDeferredMirrorMs;
  };
  // PCED offsets of the part fields, by edit kind 1..9.
  static constexpr int32_t kPartOffset[] = {-1, 9, 8, 7, 6, 11, 10, 3, 4, 5};
  using K = PerformanceEditKind;
  const auto kind = static_cast<K>(edit.kind);
  switch (kind) {
    case K::Output:
    case K::Volume:
    case K::NoteShift:
    case K::Detune:
    case K::MicroTune:
    case K::LfoSelect:
    case K::ReceiveChannel:
    case K::LowNote:
    case K::HighNote:
      if (partOk) pced(base + kPartOffset[edit.kind], edit.value);
      return;
    case K::Pan:
      if (partOk) pced(base + 9, OutAssignFromPan(edit.value - 100));
      return;
    case K::Mute: {
      if (!partOk) return;
      int32_t assign = 0;
      if (edit.value == 0) {
        std::lock_guard<StateMutex> lock(mStateMutex);
        assign = OutAssignFromPan(mActivePerformance.pans[static_cast<size_t>(edit.part)]);
      }
      pced(base + 9, assign);
      return;
    }
    case K::MaxNotes: {
      if (!partOk) return;
      bool whole = edit.value >= 9;
      {
        std::lock_guard<StateMutex> lock(mStateMutex);
        if (mPerformanceOn) {
          PcedData projected;
          PerformanceToPced(mActivePerformance, projected);
          for (int32_t p = 0; p < kPerformancePartCount; ++p) {
            const auto i = static_cast<size_t>(p);
            if (projected.parts[i].maxNotes != mActivePerformance.pced.parts[i].maxNotes) whole = true;
          }
        }
      }
      if (whole) {
        defer(kDeferPced);
      } else {
        pced(base + 0, edit.value);
      }
      return;
    }
    case K::MicroTuneTable:
      pced(kPcedMicroTuneTableOffset, edit.value);
      return;
    case K::AssignMode:
      pced(kPcedAssignModeOffset, edit.value);
      return;
    case K::EffectSelect:
      pced(kPcedEffectSelectOffset, edit.value);
      return;
    case K::MicroTuneKey:
      pced(kPcedMicroTuneKeyOffset, edit.value);
      return;
    case K::NameChar:
      if (edit.index >= 0 && edit.index < kHardwareNameLength) pced(kPcedNameOffset + edit.index, edit.value);
      return;
    case K::EffectValue:
      // The unit numbers pan select and pan direction the other way round on this path.
      if (edit.index >= 0 && edit.index < kEffectDataSize) {
        const int32_t parameter = edit.index == 4 ? 5 : edit.index == 5 ? 4 : edit.index;
        SysExOut(BuildEffectParamChange(c, parameter, edit.value & 0x7F));
      }
      return;
    case K::MicroTuneOctave:
      defer(kDeferOctave);
      return;
    case K::MicroTuneFull:
      defer(kDeferFull);
      return;
    case K::ProgramTable:
      defer(kDeferProgram);
      return;
    default:
      return;  // voice parameters, voice numbers, sources, own LFO, multi-timbral: not the unit's
  }
}

void Quorvane::SendPerformanceEditBuffer(const char* reason) {
  if (HasReadSession() || !LinkOutOpen()) return;
  PerformanceRecord record;
  std::array<uint8_t, kVmemBankSize> image{};
  bool hasImage = false;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    if (!mPerformanceOn) return;
    record = mActivePerformance;
    hasImage = mReceivedVmemBank.valid;
    if (hasImage) image = mReceivedVmemBank.image;
  }
  HardwareSendOptions options;
  options.startSlot = 0;
  options.storeToMemory = false;
  HardwareSendPlan plan;
  std::string error;
  Logger& log = Logger::Instance();
  if (!EncodePerformanceForHardware(record, GetPartDisplayNames(record), options, hasImage ? image.data() : nullptr,
                                    plan, error)) {
    log.Log("HardwareLink: %s -> PCED not sent (%s)", reason, error.c_str());
    return;
  }
  log.Log("HardwareLink: %s -> the PCED goes to the TX81Z edit buffer", reason);
  std::vector<std::vector<uint8_t>> messages;
  messages.push_back(BuildPcedBulk(GetHardwareChannel(), plan.pcedBlock.data()));
  SendInMode(kHardwareModePerformance, std::move(messages), reason);
}

void Quorvane::SendVoiceEditBuffer(const char* reason) {
  if (HasReadSession() || !LinkOutOpen()) return;
  const VoiceParams voice = GetVoiceParams();
  const HardwareName name = ToHardwareName(mCurrentVoiceName, kBlankHardwareName);
  Logger::Instance().Log("HardwareLink: %s -> the voice '%s' goes to the TX81Z edit buffer", reason,
                         HardwareNameToString(name).c_str());
  SendInMode(kHardwareModeSingle, BuildVoiceEditBufferMessages(GetHardwareChannel(), voice, name), reason);
}

void Quorvane::SendTableToHardware(std::string_view tableName, const char* reason) {
  if (HasReadSession() || mApplyingHardwareSysEx || !LinkOutOpen()) return;
  const int32_t c = GetHardwareChannel();
  std::vector<uint8_t> bulk;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    bulk = BuildTableBulk(tableName, c);
  }
  if (bulk.empty()) return;
  const bool protectOff = mHardwareMemoryProtect != 0;
  const std::string table(tableName);
  Logger::Instance().Log("HardwareLink: %s -> the %s table goes to the TX81Z%s", reason, table.c_str(),
                         protectOff ? " (memory protect off first)" : "");
  if (protectOff) QueueLinkMessage(BuildMemoryProtectChange(c, 0), 150);
  QueueLinkMessage(std::move(bulk), 250);
}

// ---- Port selection -----------------------------------------------------------------

void Quorvane::MidiPortSelect(std::string_view payload) {
  Logger& log = Logger::Instance();
  if (HasReadSession()) {
    SendMidiPortList("", "");
    SendPresetActionResult(MakeActionReply("requestHardwareDump", "error",
                                           "Wait for the Performance import and hardware restoration before changing MIDI ports."));
    return;
  }
  std::string failedDirection;
  std::string failedName;
  const nlohmann::json request = ParseJsonText(payload);
  if (request.is_object()) {
    const auto text = [&](const char* key) {
      const auto it = request.find(key);
      return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string direction = text("direction");
    const std::string name = text("name");
    MidiPortIo& io = LinkPorts();
    const bool isIn = direction == "in";
    if (isIn || direction == "out") {
      if (name.empty()) {
        isIn ? io.CloseIn() : io.CloseOut();
      } else {
        isIn ? io.OpenIn(name) : io.OpenOut(name);
      }
      const bool open = isIn ? io.IsInOpen() : io.IsOutOpen();
      log.Log(isIn ? "MidiPortSelect[in]: '%s' -> open=%d" : "MidiPortSelect[out]: '%s' -> open=%d", name.c_str(),
              open ? 1 : 0);
      if (!name.empty() && !open) {
        failedDirection = direction;
        failedName = name;
      }
      (isIn ? mSelectedLinkInPort : mSelectedLinkOutPort) = name;
      if (GetAPI() == kit::EAPI::kApp && open) {
        (isIn ? mLinkPorts.savedIn : mLinkPorts.savedOut) = name;
      }
    }
  }
  SendMidiPortList(failedDirection, failedName);
  ResetLinkForPortChange();
  if (GetAPI() == kit::EAPI::kApp) SaveStandaloneMidi();
  DirtyParametersFromUI();
}

void Quorvane::SendMidiPortList(const std::string& failedDirection, const std::string& failedName) {
  MidiPortIo& io = LinkPorts();
  nlohmann::json list = {{"inputs", io.ListInputs()},
                         {"outputs", io.ListOutputs()},
                         {"selectedIn", io.IsInOpen() ? io.InName() : std::string()},
                         {"selectedOut", io.IsOutOpen() ? io.OutName() : std::string()}};
  if (!failedDirection.empty() && !failedName.empty())
    list["openFailed"] = {{"direction", failedDirection}, {"name", failedName}};
  SendJsonMessage(kMsgTagMidiPortList, list);
}

void Quorvane::RestoreLinkPorts() {
  // A restored state chunk names the ports; the standalone program's own file does the same.
  if (mLinkPorts.restorePending) {
    mLinkPorts.restorePending = false;
    mPendingPortRestore.in = mLinkPorts.pendingRestoreIn;
    mPendingPortRestore.out = mLinkPorts.pendingRestoreOut;
    mPendingPortRestore.pending = true;
  }
  if (!mPendingPortRestore.pending) return;
  mPendingPortRestore.pending = false;
  // A command-line render must never reach a connected device, whatever
  // ports a restored state names.
  if (GetAPI() == kit::EAPI::kCli) return;
  // A state that names no ports opens no MIDI client: the link's clients
  // exist only once the user sets the link up.
  if (!mMidiPorts && mPendingPortRestore.in.empty() && mPendingPortRestore.out.empty()) return;
  MidiPortIo& io = LinkPorts();
  if (mPendingPortRestore.in.empty()) {
    io.CloseIn();
  } else {
    io.OpenIn(mPendingPortRestore.in);
  }
  if (mPendingPortRestore.out.empty()) {
    io.CloseOut();
  } else {
    io.OpenOut(mPendingPortRestore.out);
  }
  Logger::Instance().Log("MidiPortRestore: in='%s' -> open=%d, out='%s' -> open=%d", mPendingPortRestore.in.c_str(),
                         io.IsInOpen() ? 1 : 0, mPendingPortRestore.out.c_str(), io.IsOutOpen() ? 1 : 0);
  if (io.IsInOpen()) mSelectedLinkInPort = io.InName();
  if (io.IsOutOpen()) mSelectedLinkOutPort = io.OutName();
  if (GetAPI() == kit::EAPI::kApp) {
    bool changed = false;
    if (io.IsInOpen() && io.InName() != mLinkPorts.savedIn) {
      mLinkPorts.savedIn = io.InName();
      changed = true;
    }
    if (io.IsOutOpen() && io.OutName() != mLinkPorts.savedOut) {
      mLinkPorts.savedOut = io.OutName();
      changed = true;
    }
    if (changed) SaveStandaloneMidi();
  }
  SendMidiPortList("", "");
  StartChannelProbe();
}

// ---- SysEx input --------------------------------------------------------------------

void Quorvane::SysExIn() {
  if (!LinkInOpen()) return;
  Logger& log = Logger::Instance();
  const int64_t now = Now();
  if (!mLinkInAssembly.empty() && now - mLinkInAssemblyStart > kAssemblyTimeoutMs) {
    std::string chunks;
    for (const LinkInChunk& c : mLinkInChunks) {
      char part[48];
      std::snprintf(part, sizeof part, "%s%d[%02X..%02X]", chunks.empty() ? "" : "+", c.length, c.first, c.last);
      chunks += part;
    }
    log.Log("SysExIn: dropped an unfinished SysEx (%d bytes, no F7 within %lld ms; chunks %s)",
            static_cast<int>(mLinkInAssembly.size()), static_cast<long long>(kAssemblyTimeoutMs), chunks.c_str());
    mLinkInAssembly.clear();
    mLinkInChunks.clear();
  }
  MidiPortIo& io = LinkPorts();
  for (int32_t n = 0; n < kMaxLinkPollsPerTick && io.Poll(mLinkInMessage); ++n) {
    const std::vector<uint8_t>& m = mLinkInMessage;
    if (mLinkInAssembly.empty() || m.front() >= 0x80) {
      if (m.front() != kSysExStart) continue;  // short messages on the link MIDI IN are not used
      mLinkInAssembly = m;
      mLinkInAssemblyStart = now;
      mLinkInChunks.clear();
    } else {
      mLinkInAssembly.insert(mLinkInAssembly.end(), m.begin(), m.end());
    }
    if (mLinkInChunks.size() < kMaxLinkChunksLogged)
      mLinkInChunks.push_back(LinkInChunk{static_cast<int32_t>(m.size()), m.front(), m.back()});
    if (mLinkInAssembly.size() > kMaxAssemblySize) {
      log.Log("SysExIn: dropped an oversized SysEx (> %d bytes)", static_cast<int>(kMaxAssemblySize));
      mLinkInAssembly.clear();
      continue;
    }
    if (mLinkInAssembly.size() >= 2 && mLinkInAssembly.back() == kSysExEnd) {
      const auto size = static_cast<int32_t>(mLinkInAssembly.size());
      mLastLinkInHash = SysExFingerprint(mLinkInAssembly.data(), size);
      mLastLinkInSize = size;
      mLastLinkInTime = now;
      try {
        ApplyIncomingSysEx(mLinkInAssembly.data(), size, true);
      } catch (const std::exception& e) {
        log.Log("SysExIn: exception while handling a %d-byte message: %s", size, e.what());
      }
      mLinkInAssembly.clear();
      mLinkInChunks.clear();
    }
  }
}

void Quorvane::HostSysExIn() {
  HostSysExEntry entry;
  const int64_t now = Now();
  Logger& log = Logger::Instance();
  while (mHostSysExQueue.PopWith([&](HostSysExEntry& slot) {
    entry.size = slot.size;
    entry.offset = slot.offset;
    entry.appliedOnAudio = slot.appliedOnAudio;
    entry.acedKept = slot.acedKept;
    std::copy(slot.data, slot.data + std::clamp(slot.size, 0, kMaxHostSysExSize), entry.data);
  })) {
    if (!entry.appliedOnAudio) ++mHostSysExDeferredSeen;
    const int32_t size = entry.size;
    if (size < 2 || size > kMaxHostSysExSize || entry.data[0] != kSysExStart) continue;
    if (LinkInOpen() && size == mLastLinkInSize && now - mLastLinkInTime < kEchoWindowMs &&
        SysExFingerprint(entry.data, size) == mLastLinkInHash)
      continue;  // the host handed back what the unit itself sent
    if (!mHostSysExLogged) {
      mHostSysExLogged = true;
      log.Log("HostSysExIn: first sysex accepted from the host MIDI in (%d bytes)", size);
    }
    {
      struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
      } clear{mApplyingAppliedOnAudio};
      mApplyingAppliedOnAudio = entry.appliedOnAudio;
      mApplyingAcedKept = entry.acedKept;
      ApplyIncomingSysEx(entry.data, size, false);
    }
    if (HasReadSession() || !LinkOutOpen()) continue;
    const SysExKind kind = ClassifySysEx(entry.data, size).kind;
    if (kind == SysExKind::None || kind == SysExKind::Unsupported) continue;
    // While the unit may be answering our own requests, its dumps are not doubled.
    if (IsBulkKind(kind) && Now() < mQuietUntil) continue;
    if (SysExOut(std::vector<uint8_t>(entry.data, entry.data + size)) && !mHostForwardLogged) {
      mHostForwardLogged = true;
      log.Log("HardwareLink: forwarding TX81Z SysEx from the host MIDI IN to the unit (%d bytes first)", size);
    }
  }
  // What waited for this thread is applied: the audio thread may go on.
  mHostSysExDeferredDone.store(mHostSysExDeferredSeen, std::memory_order_release);
}

// ---- SysEx output -------------------------------------------------------------------

bool Quorvane::SysExOut(const std::vector<uint8_t>& message) {
  const auto size = static_cast<int32_t>(message.size());
  if ((size == 2 || size == 3) && message[0] >= 0x80 && message[0] <= 0xEF) {
    if (LinkOutOpen()) return mMidiPorts->Send(message.data(), size);
    // The host route reports what its queue refused, so a dropped message is not counted as sent.
    return SendMidiMsgFromUI(kit::IMidiMsg(0, message[0], message[1], size == 3 ? message[2] : 0));
  }
  if (size < 2 || message.front() != kSysExStart || message.back() != kSysExEnd) return false;
  if (size >= 8 && message[1] == kYamahaId && (message[2] & 0xF0) == 0x10 && message[3] == 0x10) {
    const uint8_t group = message[4];
    if (group == kSysParamGroup || group == kOctaveTuningEntryGroup || group == kFullTuningEntryGroup ||
        group == kProgramTableEntryGroup) {
      mSysChangeUntil = Now() + kSysChangeWindowMs;
      if (group == kSysParamGroup && message[5] == kSysMemoryProtect) mHardwareMemoryProtect = message[6] != 0 ? 1 : 0;
    }
  }
  if (mSysExOutLogCount < kSysExOutLogCap) {
    ++mSysExOutLogCount;
    const auto at = [&](int32_t i) { return i < size ? message[static_cast<size_t>(i)] : 0; };
    Logger::Instance().Log("SysExOut: %d bytes %02X %02X %02X %02X %02X%s", size, at(0), at(1), at(2), at(3), at(4),
                           mSysExOutLogCount == kSysExOutLogCap ? " (further sends not logged)" : "");
  }
  if (LinkOutOpen()) return mMidiPorts->Send(message.data(), size);
  return SendSysexMsgFromUI(kit::ISysEx(0, message.data(), size));
}

void Quorvane::LogDroppedSysEx(const char* reason) {
  if (mDroppedSysExLogCount >= kDroppedLogCap) return;
  ++mDroppedSysExLogCount;
  const auto at = [&](int32_t i) { return i < mApplyingSize && mApplyingBytes != nullptr ? mApplyingBytes[i] : 0; };
  Logger::Instance().Log("SysExIn: dropped (%s, %d bytes, hdr=%02X %02X %02X)", reason, mApplyingSize, at(1), at(2),
                         at(3));
}

bool Quorvane::MatchesBasicChannel(int32_t channel) {
  if (channel < 0 || channel > 15) return false;
  std::lock_guard<StateMutex> lock(mStateMutex);
  return mSystemSetup.basicReceiveChannel == 16 || mSystemSetup.basicReceiveChannel == channel;
}

}  // namespace qrvn
