/*
 * Drives a hardware read as a queue of timed messages with two entry points: Pump() sends what is
 * due and OnSysEx() consumes the replies. A request that expects a reply stays at the front of the
 * queue until the reply is used, so its tag tells how to decode the data. When the queue runs dry,
 * Advance() fills it for the next phase: state, voices, restoration, Performance mode,
 * verification. The replies of the first phase are saved, and the later phases send them back and
 * compare against them, so no setting is changed before they are all in.
 */
#include "tx81z/hardware_read_session.h"

#include <algorithm>
#include <utility>

#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {

namespace {
// Each gap is the least wait after sending a message before the next may go; for a request with a
// reply, Used() replaces it.
constexpr int32_t kRequestGapMs = 150;
constexpr int32_t kPressGapMs = 60;
constexpr int32_t kReleaseGapMs = 500;
constexpr int32_t kProgramChangeGapMs = 500;
constexpr int32_t kRestoreStartMs = 500;
constexpr int32_t kNextRequestMs = 150;
constexpr int32_t kMaxPlayPresses = 3;
// Front-panel switches pressed before Program Change 128 selects the voice.
constexpr int32_t kSwitchBeforeSelect = 67;
constexpr int32_t kSwitchPlay = 68;
// Program change table entry 128 (0-based 127), the one Program Change 128 selects.
constexpr int32_t kEntry128 = 127;
// In the raw table block an entry takes two bytes, high part first, so entry 127 sits at bytes 254
// and 255.
constexpr int32_t kEntry128High = 2 * kEntry128;
constexpr int32_t kPcSwitchCom = 1;
constexpr int32_t kPcSwitchValues = 3;

SysExKind ExpectedKind(int32_t tag) {
  using T = HardwareReadSession;
  switch (tag) {
    case T::kTagSystemSetup:
    case T::kTagVerifySystemSetup:
      return SysExKind::SystemSetupBulk;
    case T::kTagProgramTable:
    case T::kTagVerifyProgramTable:
      return SysExKind::ProgramTableBulk;
    case T::kTagEffect:
      return SysExKind::EffectBulk;
    case T::kTagOctaveTuning:
      return SysExKind::OctaveTuningBulk;
    case T::kTagFullTuning:
      return SysExKind::FullTuningBulk;
    case T::kTagPced:
    case T::kTagVerifyPced:
      return SysExKind::PcedBulk;
    case T::kTagPmem:
      return SysExKind::PmemBulk;
    // Edit buffer tags also end here, because OnSysEx handles their two-message reply before it
    // asks for an expected kind.
    default:
      return SysExKind::None;
  }
}

bool IsEditBufferTag(int32_t tag) {
  return tag == HardwareReadSession::kTagEditBuffer || tag == HardwareReadSession::kTagPartVoice ||
         tag == HardwareReadSession::kTagVerifyEditBuffer;
}

std::vector<uint8_t> Copy(const uint8_t* data, int32_t size) { return std::vector<uint8_t>(data, data + size); }
}  // namespace

HardwareReadSession::HardwareReadSession(int32_t channel, bool readAll, bool unitInPerformanceMode)
    : mChannel(channel), mReadAll(readAll), mUnitInPerformanceMode(unitInPerformanceMode) {
  Queue(BuildUniversalRequest(channel, kHeaderSystemSetup), kTagSystemSetup, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderProgramTable), kTagProgramTable, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderEffect), kTagEffect, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderOctaveTuning), kTagOctaveTuning, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderFullTuning), kTagFullTuning, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderPced), kTagPced, kRequestGapMs);
  Queue(BuildUniversalRequest(channel, kHeaderAced), kTagEditBuffer, kRequestGapMs);
  // This must stay last: each memory's record starts as a copy of the state that the earlier
  // replies have filled in.
  if (readAll) Queue(BuildUniversalRequest(channel, kHeaderPmem), kTagPmem, kRequestGapMs);
}

void HardwareReadSession::Queue(std::vector<uint8_t> bytes, int32_t tag, int32_t gapMs) {
  mRequests.push_back(Request{std::move(bytes), tag, gapMs});
}

void HardwareReadSession::QueueSwitch(int32_t switchNumber, bool pressed, int32_t gapMs) {
  Queue(BuildRemoteSwitch(mChannel, switchNumber, pressed), kTagNone, gapMs);
}

// A full press is two queue entries and takes at least 60 + 500 = 560 ms before the next message.
void HardwareReadSession::PressSwitch(int32_t switchNumber) {
  QueueSwitch(switchNumber, true, kPressGapMs);
  QueueSwitch(switchNumber, false, kReleaseGapMs);
}

// Sends at most one message a call, so the owner has to keep calling it until finished() is true,
// also after an error or a cancel that still needs the restoration.
void HardwareReadSession::Pump(int64_t now, const Sender& sender) {
  if (mFinished) return;
  if (mAwaitingReply) {
    if (now >= mReplyDeadline) Fail(kReadNoReplyText, now);
    return;
  }
  if (now < mNextSend) return;
  if (mRequests.empty()) {
    Advance(now);
    // Advance() may finish the session, leave the queue empty or, through RestoreEditBuffer, push
    // the next send time back, so all three are tested again.
    if (mFinished || mRequests.empty() || now < mNextSend) return;
  }
  const Request& request = mRequests.front();
  // The first request of the voice phase changes the unit's settings.
  if (mPhase == kPhaseVoices) mRestorationNeeded = true;
  // Fail() may clear the queue and leave the request reference dangling, so nothing may use it
  // after that. The restoration flag is already set at this point, so a failed first send of the
  // voice phase also leads to a restoration.
  if (!sender(request.bytes)) {
    Fail(kReadSendFailedText, now);
    return;
  }
  mNextSend = now + request.gapMs;
  // A request with a reply stays queued because OnSysEx reads its tag from the front; Used()
  // removes it. Clearing mReplyAced keeps an ACED from an earlier exchange from being paired with
  // the new VCED.
  if (request.tag != kTagNone) {
    mAwaitingReply = true;
    mReplyDeadline = now + kReadReplyTimeoutMs;
    mReplyAced.clear();
  } else {
    mRequests.pop_front();
  }
}

void HardwareReadSession::OnSysEx(const uint8_t* bytes, int32_t size, int64_t now) {
  if (mFinished) return;
  const SysExInfo info = ClassifySysEx(bytes, size);
  if (!info.checksumOk || info.data == nullptr) return;
  if (!mAwaitingReply || mRequests.empty()) {
    // A PCED bulk that nobody requested is taken as the unit's announcement of Performance mode,
    // but only in the phase that waits for it.
    if (mPhase == kPhaseAwaitPerformanceMode && info.kind == SysExKind::PcedBulk) mPerformanceAnnounced = true;
    return;
  }
  const int32_t tag = mRequests.front().tag;
  bool valid = true;
  if (IsEditBufferTag(tag)) {
    if (info.kind == SysExKind::AcedBulk) {
      // Only half of the answer has arrived, so the request stays awaited with its deadline
      // unchanged: both messages must come within kReadReplyTimeoutMs of the request.
      mReplyAced = Copy(info.data, kAcedSize);
      return;
    }
    // A VCED without its ACED is not the answer: the unit sends the pair.
    if (info.kind != SysExKind::VcedBulk || mReplyAced.empty()) return;
    valid = TakeEditBuffer(info.data);
  } else {
    // Replies of another kind neither fail nor satisfy the request.
    if (info.kind != ExpectedKind(tag)) return;
    valid = TakeReply(info.data, now);
  }
  if (!valid) {
    Fail(kReadInvalidText, now);
    return;
  }
  Used(now);
}

void HardwareReadSession::Used(int64_t now) {
  if (!mRequests.empty()) mRequests.pop_front();
  mAwaitingReply = false;
  // The pause counts from the arrival of the reply, not from the sending of the request.
  mNextSend = now + kNextRequestMs;
}

bool HardwareReadSession::TakeReply(const uint8_t* data, int64_t /*now*/) {
  switch (mRequests.front().tag) {
    case kTagSystemSetup:
      if (data[kSysProgramChangeSwitch] >= kPcSwitchValues) return false;
      mSavedPcSwitch = data[kSysProgramChangeSwitch];
      return true;
    case kTagProgramTable: {
      ProgramChangeTable table;
      // Decoding goes to a local table, so a refused block leaves the one in mState as it was.
      if (!DecodeProgramChangeTable(table, data, kProgramChangeBlockSize)) return false;
      mState.programTable = table.program;
      return true;
    }
    case kTagEffect:
      return DecodeEffectData(data, kEffectDataSize, mState.effectData);
    case kTagOctaveTuning:
      return DecodeOctaveTuning(mState.tuning, data, kOctaveTuningBlockSize);
    case kTagFullTuning:
      return DecodeFullTuningInto(mState.tuning, data, kFullTuningBlockSize);
    case kTagPced: {
      // The saved copy is the decoded data encoded again, not the raw reply. The verification
      // treats its reply the same way, so the two compare in one normal form.
      std::vector<uint8_t> encoded(kPcedSize);
      if (!DecodePced(data, kPcedSize, mState.pced) || !EncodePced(mState.pced, encoded.data())) return false;
      mSavedPced = std::move(encoded);
      return true;
    }
    case kTagPmem:
      for (int32_t i = 0; i < kReadPerformanceMemories; ++i) {
        // Each memory holds only the PCED part; the program table, effect data and tunings are
        // shared by copying mState.
        PerformanceRecord record = mState;
        if (!DecodePmemEntry(data + i * kPmemEntrySize, kPmemEntrySize, record.pced)) return false;
        mPerformances.push_back(record);
      }
      return true;
    case kTagVerifySystemSetup:
      return data[kSysProgramChangeSwitch] == mSavedPcSwitch;
    case kTagVerifyProgramTable:
      // The two 7-bit halves are joined before comparing: bytes 2 and 44 give 2 * 128 + 44 = 300.
      return data[kEntry128High] * 128 + data[kEntry128High + 1] == mState.programTable[kEntry128];
    case kTagVerifyPced: {
      PcedData pced{};
      std::vector<uint8_t> encoded(kPcedSize);
      return DecodePced(data, kPcedSize, pced) && EncodePced(pced, encoded.data()) && encoded == mSavedPced;
    }
    default:
      return false;
  }
}

bool HardwareReadSession::TakeEditBuffer(const uint8_t* vced) {
  switch (mRequests.front().tag) {
    case kTagEditBuffer:
      mSavedAced = mReplyAced;
      mSavedVced = Copy(vced, kVcedSize);
      return true;
    case kTagVerifyEditBuffer:
      return mReplyAced == mSavedAced && Copy(vced, kVcedSize) == mSavedVced;
    case kTagPartVoice: {
      if (mNextJob < 0 || mNextJob >= static_cast<int64_t>(mJobs.size())) return false;
      // Jobs and voice requests are queued in the same loop, so the nth part voice reply belongs
      // to the nth job. The index moves on with each reply and must not be reset while requests
      // are left.
      const Job job = mJobs[static_cast<size_t>(mNextJob)];
      ++mNextJob;
      PerformanceRecord& record = mPerformances[static_cast<size_t>(job.performance)];
      const auto part = static_cast<size_t>(job.part);
      if (!DecodeVcedAced(vced, mReplyAced.data(), record.voices[part])) return false;
      // A name longer than the field holds is left out.
      StorePartSourceHardwareName(record.sources[part],
                                  HardwareNameToString(vced + kVcedNameAddress, kHardwareNameLength));
      return true;
    }
    default:
      return false;
  }
}

void HardwareReadSession::Advance(int64_t now) {
  switch (mPhase) {
    case kPhaseState: {
      // A single read has just the current Performance; with readAll the memory reply has already
      // filled the list.
      if (!mReadAll) mPerformances.push_back(mState);
      mPhase = kPhaseVoices;
      Queue(BuildSystemParamChange(mChannel, kSysProgramChangeSwitch, kPcSwitchCom), kTagNone, kRequestGapMs);
      for (size_t i = 0; i < mPerformances.size(); ++i) {
        PerformanceRecord& record = mPerformances[i];
        // Parts are read whether or not they are in use.
        for (int32_t c = 0; c < kPerformancePartCount; ++c) {
          const PcedPart& part = record.pced.parts[static_cast<size_t>(c)];
          record.pans[static_cast<size_t>(c)] = static_cast<int8_t>(PanFromOutAssign(part.output));
          mJobs.push_back(Job{static_cast<int64_t>(i), c});
          // Each part queues the same sequence, and the table entry must come before the Program
          // Change that looks it up. The gaps add up to at least 150 + 560 + 560 + 500 = 1770 ms
          // from the table entry to the edit buffer request.
          Queue(BuildProgramChangeTableEntry(mChannel, kEntry128, part.voiceNumber), kTagNone, kRequestGapMs);
          PressSwitch(kSwitchBeforeSelect);
          PressSwitch(kSwitchPlay);
          // The status byte carries the channel in its low four bits; data byte 127 is what
          // Program Change 128 means on the wire.
          Queue({static_cast<uint8_t>(0xC0 | (mChannel & 0x0F)), static_cast<uint8_t>(kEntry128)}, kTagNone,
                kProgramChangeGapMs);
          Queue(BuildUniversalRequest(mChannel, kHeaderAced), kTagPartVoice, kRequestGapMs);
        }
      }
      return;
    }
    case kPhaseVoices:
      // Reached when every part voice has been read; a failure or cancel in this phase takes the
      // same way through Fail().
      RestoreEditBuffer(now);
      return;
    case kPhaseRestoring:
      mPhase = kPhaseAwaitPerformanceMode;
      // A unit that was not in Performance mode needs no mode switch, and RequestVerify() moves
      // the phase straight on to verifying.
      if (!mUnitInPerformanceMode) {
        RequestVerify();
      } else {
        PressSwitch(kSwitchPlay);
        ++mPlayPresses;
      }
      return;
    case kPhaseAwaitPerformanceMode:
      // This runs only after the last release and its 500 ms gap, so each press leaves the unit
      // that long to announce itself. The press made on leaving the restoring phase counts too, so
      // the third one without an announcement ends in failure.
      if (mPerformanceAnnounced) {
        RequestVerify();
      } else if (mPlayPresses >= kMaxPlayPresses) {
        Fail(kReadModeNotConfirmedText, now);
      } else {
        PressSwitch(kSwitchPlay);
        ++mPlayPresses;
      }
      return;
    default:
      // An empty queue in the verifying phase means that each comparison succeeded, since a
      // mismatch would have gone to Fail() and finished the session.
      mRestored = true;
      mFinished = true;
      return;
  }
}

// Drops the part voices still queued and any awaited reply, then puts back what the first phase
// saved. The table entry and program change switch go first and are read back. The edit buffers
// come after the switch presses, with the ACED ahead of its VCED.
void HardwareReadSession::RestoreEditBuffer(int64_t now) {
  mRequests.clear();
  mNextSend = now + kRestoreStartMs;
  mAwaitingReply = false;
  mPhase = kPhaseRestoring;
  Queue(BuildProgramChangeTableEntry(mChannel, kEntry128, mState.programTable[kEntry128]), kTagNone, kRequestGapMs);
  Queue(BuildSystemParamChange(mChannel, kSysProgramChangeSwitch, mSavedPcSwitch), kTagNone, kRequestGapMs);
  Queue(BuildUniversalRequest(mChannel, kHeaderSystemSetup), kTagVerifySystemSetup, kRequestGapMs);
  Queue(BuildUniversalRequest(mChannel, kHeaderProgramTable), kTagVerifyProgramTable, kRequestGapMs);
  PressSwitch(kSwitchBeforeSelect);
  PressSwitch(kSwitchPlay);
  Queue(BuildAcedBulk(mChannel, mSavedAced.data()), kTagNone, kRequestGapMs);
  Queue(BuildVcedBulk(mChannel, mSavedVced.data()), kTagNone, kRequestGapMs);
  Queue(BuildPcedBulk(mChannel, mSavedPced.data()), kTagNone, kRequestGapMs);
}

void HardwareReadSession::RequestVerify() {
  mPhase = kPhaseVerifying;
  // The PCED is sent once more after the mode switch and before it is read back. Only a unit that
  // started outside Performance mode has its voice edit buffer compared as well.
  if (mUnitInPerformanceMode) Queue(BuildPcedBulk(mChannel, mSavedPced.data()), kTagNone, kRequestGapMs);
  Queue(BuildUniversalRequest(mChannel, kHeaderPced), kTagVerifyPced, kRequestGapMs);
  if (!mUnitInPerformanceMode) Queue(BuildUniversalRequest(mChannel, kHeaderAced), kTagVerifyEditBuffer, kRequestGapMs);
}

// The first text wins, so a cancel or voice error stays visible while the restoration runs; if
// that fails too, the hint is appended to it. Before anything has been changed on the unit, the
// session simply ends. The session is not always finished on return.
void HardwareReadSession::Fail(const std::string& text, int64_t now) {
  if (mErrorText.empty()) mErrorText = text;
  if (!mRestorationNeeded) {
    mFinished = true;
  } else if (mPhase == kPhaseVoices) {
    RestoreEditBuffer(now);
  } else {
    mErrorText += kReadRestorationHint;
    mFinished = true;
  }
}

// True means that the cancel was accepted, not that the session is over: in the voice phase the
// restoration may still have to be pumped through. Once it has begun, the call is refused so that
// the unit is not left half restored.
bool HardwareReadSession::Cancel(int64_t now) {
  if (mFinished || (mPhase != kPhaseState && mPhase != kPhaseVoices)) return false;
  mCancelled = true;
  Fail(kReadCancelledText, now);
  return true;
}

}  // namespace qrvn
