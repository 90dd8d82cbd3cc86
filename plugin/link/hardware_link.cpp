// The hardware link's own state and steps: see hardware_link.h. UI thread
// only; nothing here locks (what it needs of the plug-in's shared state it
// asks of the host, which takes the lock for a short read).
#include "plugin/link/hardware_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "plugin/link/hardware_transfer.h"
#include "platform/logger.h"
#include "tx81z/sysex_messages.h"

namespace qrvn {

namespace {
// ExpectOwnModeChange restarts this window on each call. Probe requests go out 1500 ms apart, so a
// running probe keeps it open, and it ends 6 s after the last request.
constexpr int64_t kQuietWindowMs = 6000;
constexpr int64_t kProbeIntervalMs = 1500;
// One request for each of the 16 MIDI channels. With kProbeIntervalMs between them, an unanswered
// probe is given up after about 24 s.
constexpr int32_t kProbeMaxRequests = 16;
constexpr int64_t kPortChangeHoldMs = 1500;
constexpr int64_t kSwitchDoneHoldMs = 400;
constexpr int64_t kPressLengthMs = 60;
// Counted from the release of PLAY. An unanswered press takes at least 60 + 700 + 150 = 910 ms
// with kPressLengthMs and kNextPressMs, so kMaxPlayPresses is used up after about 5.5 s.
constexpr int64_t kAnnounceWaitMs = 700;
constexpr int64_t kNextPressMs = 150;
constexpr int32_t kMaxPlayPresses = 6;
constexpr int64_t kDeferredMirrorMs = 400;
constexpr int64_t kSysChangeWindowMs = 3000;
constexpr size_t kQueueResetAbove = 48;
constexpr int64_t kAssemblyTimeoutMs = 2000;
constexpr size_t kMaxLinkChunksLogged = 16;
constexpr int32_t kMaxLinkPollsPerTick = 64;
constexpr int64_t kEchoWindowMs = 1000;
constexpr int32_t kSysExOutLogCap = 64;
constexpr int32_t kRemoteSwitchMode = 67;
// Zero-based index of table entry 128. It matches the program number 0x7F that
// SwitchModeByProgramChange sends last.
constexpr int32_t kProgramTableEntry128 = 127;
constexpr int32_t kFirstPerformanceProgram = 160;

int64_t Now() { return platform::NowMs(); }

// ForwardHostSysEx uses this to tell whole dumps, which it holds back in the quiet window, from
// parameter changes, which still pass then.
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

MidiPortIo& HardwareLink::LinkPorts() {
  mHost.LinkPortsMayOpen();
  if (!mMidiPorts) mMidiPorts = std::make_unique<MidiPortIo>();
  return *mMidiPorts;
}

// Tests the pointer instead of calling LinkPorts(), so asking about a port never creates the port
// pair.
bool HardwareLink::LinkInOpen() const { return mMidiPorts && mMidiPorts->IsInOpen(); }
bool HardwareLink::LinkOutOpen() const { return mMidiPorts && mMidiPorts->IsOutOpen(); }

bool HardwareLink::NeedsTicks() const {
  return LinkInOpen() || LinkOutOpen() || !mLinkQueue.empty() || mDeferredMirror != 0 || mProbeReplyPending ||
         mModeSwitch != nullptr || mReadSession != nullptr || mHardwareReadRunning || mPendingDumpRequest != nullptr ||
         mPerformanceSendJob != nullptr || mTransfer != nullptr;
}

// ---- Channel, probe and modes ---------------------------------------------------

int32_t HardwareLink::GetHardwareChannel() {
  if (mHardwareChannel >= 0 && mHardwareChannel < 16) return mHardwareChannel;
  const int32_t own = mHost.LinkOwnBasicChannel();
  return own >= 0 && own < 16 ? own : 0;
}

// Bits add up until they are cleared, and the time starts afresh. Bit 2 lets OnModeAnnouncement
// pass a requested single-voice dump on as data; the probe sets bit 1.
void HardwareLink::ExpectOwnModeChange(int32_t bits) {
  mOwnAnnounceBits |= bits;
  mQuietUntil = Now() + kQuietWindowMs;
  mOwnAnnounceUntil = mQuietUntil;
}

// -1 and -100 mean "not known"; -100 lies outside the real MASTER TUNE range of -64..63. The
// channel has to be forgotten before StartChannelProbe, which does nothing once a channel is
// known.
void HardwareLink::ResetLinkForPortChange() {
  mHardwareChannel = -1;
  mHardwareMemoryProtect = -1;
  mHardwareMasterTune = -100;
  if (LinkOutOpen() && LinkInOpen()) {
    // With both ports open the unit can answer, so MASTER TUNE waits until the probe has found the
    // channel or given up. With MIDI OUT alone no answer can come, and it goes out at once on the
    // plug-in's own channel.
    mLinkOpenPending = true;
  } else if (LinkOutOpen()) {
    SendMasterTune("MIDI OUT opened", false);
  } else {
    mLinkOpenPending = false;
  }
  mHardwareMode = kHardwareModeUnknown;
  // A switch under way is dropped together with the messages it was holding for the old
  // connection.
  mModeSwitch.reset();
  mAnnounceHoldUntil = Now() + kPortChangeHoldMs;
  mNoMidiInNoticeLogged = false;
  mHost.LinkStatusChanged();
  StartChannelProbe();
}

void HardwareLink::StartChannelProbe() {
  mLastTransferPcedUntil = 0;
  if (!(LinkInOpen() && LinkOutOpen() && mHardwareChannel == -1)) return;
  // No channel is known here, so this is the plug-in's own, the likeliest match. Starting from 5,
  // the requests go to 5, 6 ... 15, 0 ... 4.
  mProbeChannel = GetHardwareChannel();
  mProbeCount = 0;
  // Zero makes the first request due at once, in the call below.
  mProbeNextSend = 0;
  Logger::Instance().Log("HardwareLink: ports open, probing the TX81Z's basic receive channel with a SYS setup request");
  StepChannelProbe();
}

void HardwareLink::StepChannelProbe() {
  // A read session only pauses the probe: channel and count stay, and the walk goes on afterwards.
  if (HasReadSession() || mProbeChannel == -1) return;
  if (mHardwareChannel >= 0 || !LinkOutOpen() || !LinkInOpen()) {
    mProbeChannel = -1;
    return;
  }
  const int64_t now = Now();
  if (now < mProbeNextSend) return;
  // Tested after the interval has passed, so the 16th request also gets its 1500 ms for an answer.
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
  // The answer is a bulk dump, so the quiet window opens with each request that went out.
  // ForwardHostSysEx then holds back bulk dumps from the host.
  if (SysExOut(BuildUniversalRequest(c, kHeaderSystemSetup))) {
    mProbeReplyPending = true;
    ExpectOwnModeChange(1);
  } else {
    mProbeChannel = -1;
  }
}

void HardwareLink::TakeProbeAnswer(const uint8_t* data) {
  Logger& log = Logger::Instance();
  mProbeReplyPending = false;
  mProbeChannel = -1;
  // The unit's channel byte is zero based, and 16 or more means omni, where any channel reaches
  // it, so 0 is used. A byte of 4 is kept as 4 and logged as channel 5.
  const bool omni = data[kSysBasicReceiveChannel] >= 16;
  const int32_t c = omni ? 0 : data[kSysBasicReceiveChannel];
  // The waiting MASTER TUNE and the first mode switch hang on a newly learned channel. A later
  // setup dump with the same channel just refreshes Memory Protect and MASTER TUNE below.
  if (c != mHardwareChannel) {
    mHardwareChannel = c;
    log.Log("HardwareLink: the TX81Z answers on basic receive channel %d (learned from %s)", c + 1,
            omni ? "the unit's SYS setup (omni)" : "the unit's SYS setup");
    if (mLinkOpenPending) {
      mLinkOpenPending = false;
      // Forced, because LinkApplyingUnitSysEx would hold the message back if the plug-in is still
      // applying the unit's answer.
      SendMasterTune("link opened", true);
    }
    if (mHardwareMode == kHardwareModeUnknown) {
      const bool performance = mHost.LinkPerformanceOn();
      // No messages go along: the call is there to bring the unit into the plug-in's mode, and it
      // also ends the unknown mode that keeps Unsettled true.
      SendInMode(performance ? kHardwareModePerformance : kHardwareModeSingle, {}, "link opened");
    }
  }
  mHardwareMemoryProtect = data[kSysMemoryProtect] != 0 ? 1 : 0;
  // The byte is offset by 64: 64 is no detune, 70 gives +6 and 0 gives -64. SendMasterTune applies
  // the reverse.
  mHardwareMasterTune = data[kSysMasterTune] - 64;
  mHost.LinkStatusChanged();
  log.Log("HardwareLink: the unit's Memory Protect is %s, MASTER TUNE %+d", mHardwareMemoryProtect ? "on" : "off",
          mHardwareMasterTune);
}

void HardwareLink::SendMasterTune(const char* reason, bool forced) {
  // The LinkApplyingUnitSysEx test keeps a tuning that came from the unit from being sent straight
  // back to it.
  if (HasReadSession() || (mHost.LinkApplyingUnitSysEx() && !forced) || !LinkOutOpen()) return;
  const int32_t t = mHost.LinkMasterTuneSetting();
  const int32_t v = std::clamp(t + 64, 0, 127);
  Logger::Instance().Log("HardwareLink: %s -> SYS TUNE %d (%+d) goes to the TX81Z", reason, v, t);
  SysExOut(BuildSystemParamChange(GetHardwareChannel(), kSysMasterTune, v));
}

// The unit's mode is read from the kind of edit buffer it dumps: PCED means performance, VCED or
// ACED means single. Other kinds say nothing about the mode and go back to the caller as false.
bool HardwareLink::OnModeAnnouncement(SysExKind kind) {
  int32_t m = kHardwareModeUnknown;
  if (kind == SysExKind::PcedBulk) m = kHardwareModePerformance;
  if (kind == SysExKind::VcedBulk || kind == SysExKind::AcedBulk) m = kHardwareModeSingle;
  if (m == kHardwareModeUnknown) return false;
  Logger& log = Logger::Instance();
  const int64_t now = Now();
  // A single-voice dump the plug-in asked for is data, not an announcement.
  if (now < mOwnAnnounceUntil && m == kHardwareModeSingle && (mOwnAnnounceBits & 2) != 0) {
    // The VCED ends the exemption and an ACED leaves it standing. So an ACED followed by its VCED
    // both pass as data, and the next single-voice dump counts as an announcement again.
    if (kind == SysExKind::VcedBulk) mOwnAnnounceBits &= ~2;
    return false;
  }
  if (mModeSwitch) {
    mHardwareMode = m;
    log.Log("HardwareLink: the TX81Z announced %s mode (press %d)", HardwareModeName(m), mModeSwitch->presses);
    if (m == mModeSwitch->target) {
      log.Log("HardwareLink: %s -> the TX81Z announced %s mode; sending the edit buffer",
              mModeSwitch->reason.c_str(), HardwareModeName(m));
      // Taken out before reset() destroys the request. The messages were held back until now
      // because they belong to the edit buffer of the target mode.
      std::vector<std::vector<uint8_t>> messages = std::move(mModeSwitch->messages);
      mModeSwitch.reset();
      // Further dumps of the same change, such as a VCED after its ACED, are used up during this
      // time and are not taken for a switch made on the unit.
      mAnnounceHoldUntil = now + kSwitchDoneHoldMs;
      QueueLinkMessages(std::move(messages));
      mHost.LinkStatusChanged();
    } else if (mModeSwitch->phase == 2) {
      // The press worked but led to another mode, so the next one follows after 150 ms without
      // waiting out the 700 ms. In phase 1 PLAY is still down and its release has to go out first,
      // so the phase is left alone.
      mModeSwitch->phase = 0;
      mModeSwitch->due = now + kNextPressMs;
    }
    return true;
  }
  if (now < mAnnounceHoldUntil) return true;
  // A change made on the unit itself. Performance is always believed; single mode only outside the
  // window that SysExOut opens after our own SYS or table changes. False lets the caller go on to
  // use the dump's contents.
  if (m == kHardwareModePerformance || now >= mSysChangeUntil) {
    if (m != mHardwareMode) {
      mHardwareMode = m;
      mHost.LinkStatusChanged();
      log.Log("HardwareLink: the TX81Z switched itself to %s mode", HardwareModeName(m));
    }
    return false;
  }
  // Our own SYS, tuning or table change made the unit fall back to single mode.
  const bool performance = mHost.LinkPerformanceOn();
  if (mHardwareMode != kHardwareModeSingle) {
    mHardwareMode = kHardwareModeSingle;
    mHost.LinkStatusChanged();
    log.Log("HardwareLink: our SYS / tuning change moved the TX81Z to single mode%s",
            performance ? "; pressing PLAY to get back to performance mode" : "");
    if (performance) SendInMode(kHardwareModePerformance, {}, "our SYS change moved the unit");
  }
  return true;
}

void HardwareLink::SendInMode(int32_t mode, std::vector<std::vector<uint8_t>> messages, const std::string& reason) {
  if (HasReadSession() || !LinkOutOpen()) return;
  // Sent without a switch only when the unit is in that mode and no switch is running; otherwise
  // the messages could arrive while the unit is on its way to another mode.
  if (mode == mHardwareMode && !mModeSwitch) {
    QueueLinkMessages(std::move(messages));
    return;
  }
  Logger& log = Logger::Instance();
  // PLAY presses need the MIDI IN, since the unit's announcement is the sole sign that a press has
  // reached the target.
  if (LinkInOpen()) {
    // A running switch is retargeted: it keeps its phase, due time and press count, so a PLAY that
    // is down still gets its release. The new messages replace the ones it held.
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
  // The switching messages are queued first, so the unit has changed mode by the time the edit
  // buffer messages follow them.
  SwitchModeByProgramChange(mode, reason);
  QueueLinkMessages(std::move(messages));
}

void HardwareLink::StepModeSwitch() {
  // The request stays as it is while a read session or a transfer holds the link, and goes on from
  // the same phase afterwards.
  if (HasReadSession() || HasTransfer() || !mModeSwitch) return;
  const int64_t now = Now();
  if (now < mModeSwitch->due) return;
  if (!LinkOutOpen()) {
    mModeSwitch.reset();
    return;
  }
  const int32_t channel = GetHardwareChannel();
  ModeSwitchRequest& s = *mModeSwitch;
  // Phase 0 presses PLAY, phase 1 releases it, phase 2 waits for the announcement.
  // OnModeAnnouncement ends the switch from outside; when the default case runs, the wait has
  // passed without an answer and the next press is prepared.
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
        // s refers into *mModeSwitch, so what is still needed is moved out before the reset.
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

// Works without any answer from the unit: table entry 128 is pointed at a program of the wanted
// mode, 160 for PF1 or 0 for I01, and then that program is called. The steps build on each other,
// so they share the paced queue, with gaps adding up to 1720 ms.
void HardwareLink::SwitchModeByProgramChange(int32_t mode, const std::string& reason) {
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
  // Program Change with the channel in the low four bits: channel 0 gives C0 7F.
  QueueLinkMessage({static_cast<uint8_t>(0xC0 | c), 0x7F}, 500);
  // Taken as done while the messages are still queued, since no announcement is awaited on this
  // path. Later messages for this mode line up behind them.
  mHardwareMode = mode;
  mHost.LinkStatusChanged();
}

// ---- Paced output queue -----------------------------------------------------------

void HardwareLink::QueueLinkMessage(std::vector<uint8_t> bytes, int32_t gapMs) {
  // gapMs is the pause after this message, before the next one.
  mLinkQueue.push_back(LinkQueueEntry{std::move(bytes), gapMs});
}

void HardwareLink::QueueLinkMessages(std::vector<std::vector<uint8_t>> messages) {
  // Tested before the new messages are added: 48 waiting ones stay, 49 are dropped in favour of
  // the newer state. The queue can therefore grow past 48 by the size of one batch. A gap of -1
  // leaves the pause to NextSendTime.
  if (mLinkQueue.size() > kQueueResetAbove) mLinkQueue.clear();
  for (auto& m : messages) mLinkQueue.push_back(LinkQueueEntry{std::move(m), -1});
}

void HardwareLink::StepLinkQueue() {
  if (HasReadSession() || HasTransfer() || mLinkQueue.empty() || Now() < mLinkQueueNextSend)
    return;
  if (!LinkOutOpen()) {
    // Messages meant for the unit are not kept for a port opened later, nor do they take the host
    // route that SysExOut would choose.
    mLinkQueue.clear();
    return;
  }
  const int64_t t0 = Now();
  LinkQueueEntry entry = std::move(mLinkQueue.front());
  mLinkQueue.pop_front();
  if (SysExOut(entry.bytes)) {
    // The next time is worked out from the start and end of the send and the message length, so a
    // long dump can be given more time than a short one.
    mLinkQueueNextSend = NextSendTime(t0, Now(), static_cast<int64_t>(entry.bytes.size()), entry.gapMs);
    OpenPcedEchoWindow(entry.bytes);
  } else {
    Logger::Instance().Log("HardwareLink: sending to the MIDI OUT port failed, dropping %d queued message(s)",
                           static_cast<int>(mLinkQueue.size()));
    mLinkQueue.clear();
  }
}


void HardwareLink::StepDeferredMirror() {
  if (HasReadSession() || HasTransfer() || mDeferredMirror == 0 || Now() < mDeferredMirrorDue)
    return;
  // The flags are cleared before the call, so a DeferMirror made while the host is sending is kept
  // for the next round.
  mHost.LinkSendDeferredMirror(std::exchange(mDeferredMirror, 0));
}


// ---- SysEx input --------------------------------------------------------------------

void HardwareLink::SysExIn() {
  if (!LinkInOpen()) return;
  Logger& log = Logger::Instance();
  const int64_t now = Now();
  // Measured from the message's F0, not from its latest chunk. Without the reset, the framer would
  // stay open and take later data bytes as part of the broken message.
  if (mLinkInFramer.Open() && now - mLinkInAssemblyStart > kAssemblyTimeoutMs) {
    std::string chunks;
    for (const LinkInChunk& c : mLinkInChunks) {
      char part[48];
      std::snprintf(part, sizeof part, "%s%d[%02X..%02X]", chunks.empty() ? "" : "+", c.length, c.first, c.last);
      chunks += part;
    }
    log.Log("SysExIn: dropped an unfinished SysEx (%d bytes, no F7 within %lld ms; chunks %s)",
            static_cast<int>(mLinkInFramer.OpenSize()), static_cast<long long>(kAssemblyTimeoutMs), chunks.c_str());
    mLinkInFramer.Reset();
    mLinkInChunks.clear();
  }
  MidiPortIo& io = LinkPorts();
  const auto apply = [&](const uint8_t* message, std::size_t length) {
    const auto size = static_cast<int32_t>(length);
    // Noted before the host handles the message, for IsEchoOfLinkInput. One message is remembered,
    // so each new one replaces the last.
    mLastLinkInHash = SysExFingerprint(message, size);
    mLastLinkInSize = size;
    mLastLinkInTime = now;
    // An exception ends here, so one message that cannot be handled does not stop the rest of this
    // poll.
    try {
      mHost.LinkApplySysEx(message, size);
    } catch (const std::exception& e) {
      log.Log("SysExIn: exception while handling a %d-byte message: %s", size, e.what());
    }
    mLinkInChunks.clear();
    return true;
  };
  // At most 64 messages per call, so a busy input cannot hold up the UI thread; the rest waits for
  // the next tick.
  for (int32_t n = 0; n < kMaxLinkPollsPerTick && io.Poll(mLinkInMessage); ++n) {
    const std::vector<uint8_t>& m = mLinkInMessage;
    const uint8_t first = m.front();
    // Short messages on the link MIDI IN are not used; one that arrives
    // between the chunks of a SysEx message leaves that message open.
    if (first != kSysExStart && (!mLinkInFramer.Open() || (first >= 0x80 && first < kSysExEnd))) continue;
    // Each F0 starts the timeout and the logged chunk list afresh, also when the message before it
    // never got its F7.
    if (first == kSysExStart) {
      mLinkInAssemblyStart = now;
      mLinkInChunks.clear();
    }
    if (mLinkInChunks.size() < kMaxLinkChunksLogged)
      mLinkInChunks.push_back(LinkInChunk{static_cast<int32_t>(m.size()), m.front(), m.back()});
    // The framer counts the messages it drops for their length; a changed count after Feed shows
    // that this chunk caused one.
    const int64_t oversized = mLinkInFramer.Oversized();
    mLinkInFramer.Feed(m.data(), m.size(), apply);
    if (mLinkInFramer.Oversized() != oversized)
      log.Log("SysExIn: dropped an oversized SysEx (> %d bytes)", static_cast<int>(kMaxLinkInSysExSize));
  }
}


// ---- SysEx output -------------------------------------------------------------------

bool HardwareLink::SysExOut(const std::vector<uint8_t>& message) {
  const auto size = static_cast<int32_t>(message.size());
  // Channel messages, status 80..EF. The size is tested first, so an empty vector is never
  // indexed. On the host route a two-byte message, such as a Program Change, gets 0 as its second
  // data byte.
  if ((size == 2 || size == 3) && message[0] >= 0x80 && message[0] <= 0xEF) {
    if (LinkOutOpen()) return mMidiPorts->Send(message.data(), size);
    // The host route reports what its queue refused, so a dropped message is not counted as sent.
    return mHost.LinkSendShortToHost(message[0], message[1], size == 3 ? message[2] : 0);
  }
  // Anything that is not framed by F0 and F7 is refused, and the caller sees it as a failed send.
  if (size < 2 || message.front() != kSysExStart || message.back() != kSysExEnd) return false;
  if (size >= 8 && message[1] == kYamahaId && (message[2] & 0xF0) == 0x10 && message[3] == 0x10) {
    const uint8_t group = message[4];
    if (group == kSysParamGroup || group == kOctaveTuningEntryGroup || group == kFullTuningEntryGroup ||
        group == kProgramTableEntryGroup) {
      // These changes can make the unit fall back to single mode. For the next 3 s
      // OnModeAnnouncement puts a single-mode dump down to them and, if a Performance is on, goes
      // back to performance mode.
      mSysChangeUntil = Now() + kSysChangeWindowMs;
      if (group == kSysParamGroup && message[5] == kSysMemoryProtect) mHardwareMemoryProtect = message[6] != 0 ? 1 : 0;
    }
  }
  if (mSysExOutLogCount < kSysExOutLogCap) {
    ++mSysExOutLogCount;
    // Messages shorter than five bytes are logged with zeros in the missing places.
    const auto at = [&](int32_t i) { return i < size ? message[static_cast<size_t>(i)] : 0; };
    Logger::Instance().Log("SysExOut: %d bytes %02X %02X %02X %02X %02X%s", size, at(0), at(1), at(2), at(3), at(4),
                           mSysExOutLogCount == kSysExOutLogCap ? " (further sends not logged)" : "");
  }
  if (LinkOutOpen()) return mMidiPorts->Send(message.data(), size);
  return mHost.LinkSendSysExToHost(message.data(), size);
}


// ---- UI timer steps -----------------------------------------------------------------

void HardwareLink::StepOutput() {
  // The order lets messages released by a finished or abandoned mode switch start in the same
  // tick. Deferred mirrors come last, after the output that was already waiting.
  StepModeSwitch();
  StepLinkQueue();
  StepDeferredMirror();
}

void HardwareLink::StepProbe() {
  StepChannelProbe();
  // The last request may still be answered after the probe has stopped asking: it gives up after
  // 1.5 s, but the quiet window runs for 6 s, so a setup dump in the remaining 4.5 s is still
  // taken.
  if (mProbeReplyPending && mProbeChannel == -1 && Now() >= mQuietUntil) mProbeReplyPending = false;
}

// ---- Probe answers, read sessions and transfers -------------------------------------

bool HardwareLink::ExpectsProbeAnswer(bool fromLink) const {
  return mProbeReplyPending && (fromLink || Now() < mQuietUntil);
}

void HardwareLink::EndRead(int32_t mode, int64_t announceHoldUntil) {
  mHardwareMode = mode;
  // What was expected of our own requests ends with the session. Once the hold has passed, a
  // single-mode dump counts as a switch made on the unit and does not set off PLAY presses.
  mOwnAnnounceBits = 0;
  mAnnounceHoldUntil = announceHoldUntil;
  mSysChangeUntil = 0;
}

bool HardwareLink::Unsettled() const {
  return mModeSwitch || !mLinkQueue.empty() || mDeferredMirror != 0 || mProbeReplyPending ||
         mHardwareMode == kHardwareModeUnknown;
}

bool HardwareLink::WorkUnderWay() const {
  // Unlike in Unsettled, an unknown mode does not count here: no step works on it by itself, and a
  // unit that never answers would keep the timer fast for good.
  return mModeSwitch || !mLinkQueue.empty() || mDeferredMirror != 0 || mProbeReplyPending || HasReadSession() ||
         HasTransfer() || HasPerformanceSendJob() || HasPendingDumpRequest();
}

std::vector<std::vector<uint8_t>> HardwareLink::TakeQueuedMessages() {
  std::vector<std::vector<uint8_t>> messages;
  if (mModeSwitch) {
    // The switch's messages come first, then the queue in its order. The switch keeps an empty
    // list, so nothing goes out twice when it completes. The queue's own gaps are lost, as the
    // transfer sets its own pace.
    for (auto& m : mModeSwitch->messages) messages.push_back(std::move(m));
    mModeSwitch->messages.clear();
  }
  for (auto& entry : mLinkQueue) messages.push_back(std::move(entry.bytes));
  mLinkQueue.clear();
  return messages;
}

void HardwareLink::DeferMirror(int32_t flags) {
  // Each call adds its flags and moves the due time. Edits at 0, 300 and 600 ms are sent once, at
  // about 1000 ms; kDeferOctave and kDeferPced together give 17.
  mDeferredMirror |= flags;
  mDeferredMirrorDue = Now() + kDeferredMirrorMs;
}

// ---- Echoes -----------------------------------------------------------------------

void HardwareLink::OpenPcedEchoWindow(const std::vector<uint8_t>& sent) {
  const SysExInfo info = ClassifySysEx(sent.data(), static_cast<int32_t>(sent.size()));
  if (info.kind != SysExKind::PcedBulk || !info.checksumOk || info.data == nullptr) return;
  std::memcpy(mLastTransferPced.data(), info.data, kPcedSize);
  mLastTransferPcedUntil = Now() + kTransferPcedEchoMs;
}

bool HardwareLink::TakePcedEcho(const PcedData& pced) {
  if (Now() >= mLastTransferPcedUntil) return false;
  uint8_t encoded[kPcedSize];
  // The comparison is made on encoded bytes, the form in which the sent copy was kept. A different
  // PCED leaves the window open, since the echo may still be on its way.
  if (!EncodePced(pced, encoded) || std::memcmp(encoded, mLastTransferPced.data(), kPcedSize) != 0) return false;
  // One echo per send: the same data arriving again is treated as coming from the unit.
  mLastTransferPcedUntil = 0;
  return true;
}

bool HardwareLink::IsEchoOfLinkInput(const uint8_t* bytes, int32_t size, int64_t now) const {
  // The cheap tests on size and age come first, so the fingerprint is worked out only for a likely
  // match.
  return LinkInOpen() && size == mLastLinkInSize && now - mLastLinkInTime < kEchoWindowMs &&
         SysExFingerprint(bytes, size) == mLastLinkInHash;
}

void HardwareLink::ForwardHostSysEx(const uint8_t* bytes, int32_t size) {
  if (HasReadSession() || !LinkOutOpen()) return;
  const SysExKind kind = ClassifySysEx(bytes, size).kind;
  // Keeps SysEx for other devices, and messages that were not recognised, from reaching the unit.
  if (kind == SysExKind::None || kind == SysExKind::Unsupported) return;
  // While the unit may be answering our own requests, its dumps are not doubled.
  if (IsBulkKind(kind) && Now() < mQuietUntil) return;
  if (SysExOut(std::vector<uint8_t>(bytes, bytes + size)) && !mHostForwardLogged) {
    mHostForwardLogged = true;
    Logger::Instance().Log("HardwareLink: forwarding TX81Z SysEx from the host MIDI IN to the unit (%d bytes first)",
                           size);
  }
}

std::string HardwareLink::OpenInName() const { return LinkInOpen() ? mMidiPorts->InName() : std::string(); }
std::string HardwareLink::OpenOutName() const { return LinkOutOpen() ? mMidiPorts->OutName() : std::string(); }

}  // namespace qrvn
