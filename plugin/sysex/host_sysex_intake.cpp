/*
 * Carries host SysEx and Program Changes from the audio thread to the UI timer in their order.
 * Receive tries a message at once, then queues it with a note of whether that worked; Drain
 * empties the ring and hands the entries that pass its checks to the owner. Two counters tie the
 * threads together: Push counts what is left to the UI thread, Drain publishes how much of it is
 * worked off, and while the two differ the audio thread applies nothing more.
 */
#include "plugin/sysex/host_sysex_intake.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/logger.h"
#include "tx81z/sysex_classify.h"

namespace qrvn {

namespace {
// The drop lines a session logs at most.
constexpr int32_t kDroppedLogCap = 100;
}  // namespace

// ---- Audio thread -------------------------------------------------------------------

bool HostSysExIntake::Receive(const kit::ISysEx& msg) {
  // Null, empty and oversized messages count as handled and are not queued. The upper bound also
  // keeps the copy in Push inside slot.data.
  if (msg.mData == nullptr || msg.mSize < 1 || msg.mSize > kMaxHostSysExSize) return true;
  bool acedKept = false;
  const bool applied = ApplyOnAudioThread(msg.mData, msg.mSize, acedKept);
  Push(msg, applied, acedKept);
  return applied;
}

void HostSysExIntake::Push(const kit::ISysEx& msg, bool appliedOnAudio, bool acedKept) {
  // When the push fails the message is not counted as deferred: Drain would not meet it, so
  // mDeferred would stay ahead and hold back later messages for good.
  const bool pushed = mQueue.PushWith([&](HostSysExEntry& slot) {
    slot.offset = msg.mOffset;
    slot.size = msg.mSize;
    slot.appliedOnAudio = appliedOnAudio;
    slot.acedKept = acedKept;
    std::memset(slot.data, 0, sizeof slot.data);
    std::memcpy(slot.data, msg.mData, static_cast<size_t>(msg.mSize));
  });
  // A message the UI timer applies holds back the ones after it.
  if (pushed && !appliedOnAudio) mDeferred.fetch_add(1, std::memory_order_release);
}

bool HostSysExIntake::ApplyOnAudioThread(const uint8_t* bytes, int32_t size, bool& acedKept) {
  acedKept = false;
  // Behind a message the UI timer has still to apply, this one waits too.
  if (mDeferred.load(std::memory_order_relaxed) != mDeferredDone.load(std::memory_order_acquire)) return false;
  // A Program Change is the receiving unit's to apply; what follows waits for it.
  if (size == 2 && (bytes[0] & 0xF0) == 0xC0) return false;
  const int32_t own = mGate.load(std::memory_order_acquire);
  if (own < 0) return false;
  const SysExInfo info = ClassifySysEx(bytes, size);
  auto set = [this](int32_t index, int32_t value) { mHost.IntakeSetVoiceParamOnAudio(index, value); };
  switch (info.kind) {
    case SysExKind::None:
    case SysExKind::Unsupported:
    case SysExKind::RemoteSwitch:
      return true;  // they change nothing; the UI timer logs them
    case SysExKind::VcedParam:
    case SysExKind::AcedParam:
      // A change off the channel still returns true, as nothing is left to set. With own 3,
      // channel 3 passes and 4 does not; 16 takes channels 0 to 15.
      if (info.channel < 16 && (own == 16 || own == info.channel)) ForEachReceivedVoiceValue(info, false, set);
      return true;
    case SysExKind::AcedBulk:
      // A bad checksum leaves nothing to apply, so the entry does not hold back later messages.
      if (!info.checksumOk) return true;
      mHost.IntakeStartSoundChange(false);
      ForEachReceivedVoiceValue(info, false, set);
      mAcedJustReceived.store(true);
      return true;
    case SysExKind::VcedBulk:
      if (!info.checksumOk) return true;
      // The exchange clears the mark, so one ACED bulk shields its values from a single VCED bulk.
      acedKept = mAcedJustReceived.exchange(false);
      mHost.IntakeStartSoundChange(true);
      ForEachReceivedVoiceValue(info, acedKept, set);
      return true;
    default:
      return false;  // Performance, setup, tables, banks: the UI timer's
  }
}

// ---- UI thread ------------------------------------------------------------------------

void HostSysExIntake::Drain() {
  QRVN_CHECK_UI();
  HostSysExEntry entry;
  const int64_t now = platform::NowMs();
  while (mQueue.PopWith([&](HostSysExEntry& slot) {
    entry.size = slot.size;
    entry.offset = slot.offset;
    entry.appliedOnAudio = slot.appliedOnAudio;
    entry.acedKept = slot.acedKept;
    std::copy(slot.data, slot.data + std::clamp(slot.size, 0, kMaxHostSysExSize), entry.data);
  })) {
    // Counted before the checks below can skip the entry; a skipped one left uncounted would keep
    // the two counters apart.
    if (!entry.appliedOnAudio) ++mDeferredSeen;
    const int32_t size = entry.size;
    const bool programChange = size == 2 && (entry.data[0] & 0xF0) == 0xC0;
    if (size < 2 || size > kMaxHostSysExSize || (entry.data[0] != kSysExStart && !programChange)) continue;
    if (mHost.IntakeIsLinkEcho(entry.data, size, now)) continue;  // the host handed back what the unit itself sent
    if (!mHostLogged) {
      mHostLogged = true;
      Logger::Instance().Log("HostSysExIn: first sysex accepted from the host MIDI in (%d bytes)", size);
    }
    {
      // Resets the flag when the block ends, so a message applied later from the link is not
      // mistaken for one the audio thread has handled.
      struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
      } clear{mAppliedOnAudio};
      mAppliedOnAudio = entry.appliedOnAudio;
      mAcedKept = entry.acedKept;
      mHost.IntakeApply(entry.data, size);
    }
    mHost.IntakeForwardToLink(entry.data, size);
  }
  // What waited for this thread is applied: the audio thread may go on.
  mDeferredDone.store(mDeferredSeen, std::memory_order_release);
}

HostSysExIntake::ApplyingScope::ApplyingScope(HostSysExIntake& intake, const uint8_t* bytes, int32_t size)
    : mIntake(intake), mSaved(intake.mApplying) {
  mIntake.mApplying = true;
  mIntake.mApplyingBytes = bytes;
  mIntake.mApplyingSize = size;
}

// Dropping the pointer matters because the bytes belong to the caller and may be gone afterwards.
// The saved flag lets a nested scope end without clearing the outer one's.
HostSysExIntake::ApplyingScope::~ApplyingScope() {
  mIntake.mApplying = mSaved;
  mIntake.mApplyingBytes = nullptr;
  mIntake.mApplyingSize = 0;
}

void HostSysExIntake::LogFirst(const char* name, int32_t channel) {
  if (mFirstLogged) return;
  mFirstLogged = true;
  Logger::Instance().Log("SysExIn: first message accepted (%s, ch=%d)", name, channel + 1);
}

void HostSysExIntake::LogDropped(const char* reason) {
  if (mDroppedLogCount >= kDroppedLogCap) return;
  ++mDroppedLogCount;
  // Bytes past the end read as 0: a two-byte message logs its second byte and then 00 00.
  const auto at = [&](int32_t i) { return i < mApplyingSize && mApplyingBytes != nullptr ? mApplyingBytes[i] : 0; };
  Logger::Instance().Log("SysExIn: dropped (%s, %d bytes, hdr=%02X %02X %02X)", reason, mApplyingSize, at(1), at(2),
                         at(3));
}

}  // namespace qrvn
