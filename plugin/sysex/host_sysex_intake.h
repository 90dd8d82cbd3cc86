#pragma once
// HostSysExIntake: SysEx from the host's MIDI input on its way to the
// plug-in. The audio thread takes a message at its sample: a voice parameter
// change or a VCED/ACED bulk changes the sound there and then, like
// automation; every message then waits in a ring for the UI timer, which
// logs it, drops the host's echo of what the link's unit sent, applies what
// the audio thread left and forwards it to the link. Also keeps what the
// receiving side logs once (the first message, the capped drop lines) and
// the message being applied.
//
// Threads. Receive and Push run on the audio thread and never lock, allocate
// or log; every word shared with the UI thread is atomic. The gate (which
// messages the audio thread may apply) is set by the UI thread. Everything
// else runs on the UI thread.
//
// The plug-in owns one and reaches back through HostSysExIntakeHost; the
// rules of a receiving unit (what each kind of message changes) stay the
// plug-in's.
#include <atomic>
#include <cstdint>

#include "kit/midi.h"
#include "kit/spsc_ring.h"
#include "kit/thread_tags.h"
#include "plugin/sysex/received_voice_values.h"

namespace qrvn {

inline constexpr int32_t kMaxHostSysExSize = 4104;
inline constexpr int kHostSysExQueueCapacity = 64;

// One host SysEx message waiting for the UI timer. Only the first `size`
// bytes of data are ever read; the constructor leaves data as it is, so the
// queue's 64 slots (260 KB) are neither cleared nor made resident when an
// instance is built (a push fills its whole slot).
struct HostSysExEntry {
  HostSysExEntry() {}
  int32_t offset = 0;
  int32_t size = 0;
  // The audio thread already made its change (Receive); the UI timer only
  // logs it and tells the page. acedKept: how its VCED bulk treated the ACED
  // values.
  bool appliedOnAudio = false;
  bool acedKept = false;
  uint8_t data[kMaxHostSysExSize];
};

// What the intake asks of the plug-in that owns it.
class HostSysExIntakeHost {
 public:
  // Audio thread: a voice value a message carries, set through the path
  // host automation takes (clamped to the value's range).
  virtual void IntakeSetVoiceParamOnAudio(int32_t index, int32_t value) = 0;
  // Audio thread: a received sound replaces the current one: a short output
  // fade, and with allVoicesOff every single voice released.
  virtual void IntakeStartSoundChange(bool allVoicesOff) = 0;
  // UI thread: the host handed back what the link's unit itself sent.
  virtual bool IntakeIsLinkEcho(const uint8_t* bytes, int32_t size, int64_t nowMs) = 0;
  // UI thread: the receiving unit's rules for one host message.
  virtual void IntakeApply(const uint8_t* bytes, int32_t size) = 0;
  // UI thread: the message on to the link's unit, where the link wants it.
  virtual void IntakeForwardToLink(const uint8_t* bytes, int32_t size) = 0;

 protected:
  ~HostSysExIntakeHost() = default;
};

class HostSysExIntake {
 public:
  // initialGate: as SetGate, until the owner publishes its setup.
  HostSysExIntake(HostSysExIntakeHost& host, int32_t initialGate) : mHost(host), mGate(initialGate) {}
  HostSysExIntake(const HostSysExIntake&) = delete;
  HostSysExIntake& operator=(const HostSysExIntake&) = delete;

  // ---- Audio thread ----------------------------------------------------------
  // A host message at its sample: applied here when the gate is open and it
  // only changes voice values, then queued for the UI timer. True when
  // nothing waits for the UI timer.
  QRVN_AUDIO bool Receive(const kit::ISysEx& msg);
  // Queued for the UI timer as it is (appliedOnAudio: Receive made its change).
  QRVN_AUDIO void Push(const kit::ISysEx& msg, bool appliedOnAudio, bool acedKept);

  // ---- UI thread ---------------------------------------------------------------
  // The UI timer's step: every queued message logged, applied and forwarded.
  QRVN_UI void Drain();
  bool Pop(HostSysExEntry& out) { return mQueue.Pop(out); }
  // The basic channel (16 omni) while the audio thread may apply host
  // messages, -1 while it may not.
  QRVN_UI void SetGate(int32_t basicChannel) { QRVN_CHECK_UI(); mGate.store(basicChannel, std::memory_order_release); }

  // The message being applied (either source), for the drop lines and for
  // the link, which sends nothing back while one is applied.
  class ApplyingScope {
   public:
    ApplyingScope(HostSysExIntake& intake, const uint8_t* bytes, int32_t size);
    ~ApplyingScope();
    ApplyingScope(const ApplyingScope&) = delete;
    ApplyingScope& operator=(const ApplyingScope&) = delete;

   private:
    HostSysExIntake& mIntake;
    bool mSaved;
  };
  bool Applying() const { return mApplying; }
  // Any thread: a message waits for the UI timer.
  bool HasQueued() const { return !mQueue.Empty(); }
  // The host message being applied was applied on the audio thread already,
  // and how its VCED bulk treated the ACED values.
  bool AppliedOnAudio() const { return mAppliedOnAudio; }
  bool AcedKeptOnAudio() const { return mAcedKept; }
  // An ACED bulk arrived just before (either thread sets and takes it).
  void MarkAcedReceived() { mAcedJustReceived.store(true); }
  bool TakeAcedReceived() { return mAcedJustReceived.exchange(false); }
  void LogFirst(const char* name, int32_t channel);
  void LogDropped(const char* reason);

 private:
  bool ApplyOnAudioThread(const uint8_t* bytes, int32_t size, bool& acedKept);

  HostSysExIntakeHost& mHost;
  kit::SpscRing<HostSysExEntry> mQueue{kHostSysExQueueCapacity};
  // The basic channel while the audio thread may apply host SysEx, -1 while
  // it may not: Exclusive off, or the link's MIDI IN open (the message may
  // be the unit's echo, or belong to a read session).
  std::atomic<int32_t> mGate;
  // Host SysEx left to the UI timer, pushed and applied: while any waits,
  // later messages wait behind it so they keep their order.
  std::atomic<uint64_t> mDeferred{0};
  std::atomic<uint64_t> mDeferredDone{0};
  uint64_t mDeferredSeen = 0;  // UI thread
  std::atomic<bool> mAcedJustReceived{false};
  // UI thread.
  bool mHostLogged = false;
  bool mFirstLogged = false;
  int32_t mDroppedLogCount = 0;
  bool mApplying = false;
  bool mAppliedOnAudio = false;
  bool mAcedKept = false;
  const uint8_t* mApplyingBytes = nullptr;
  int32_t mApplyingSize = 0;
};

}  // namespace qrvn
