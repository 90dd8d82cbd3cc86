#pragma once
// ReceivingUnit: the plug-in as a TX81Z that receives SysEx, from the link's
// MIDI IN or from the host. It keeps what such a unit keeps (its system
// setup: basic receive channel, Exclusive, Memory Protect; the internal voice
// bank and the Performance memory once received; the selected single voice)
// and applies each kind of message as the unit would: voice values, the
// active Performance, the setup, the tables and the banks.
//
// Threads. UI thread only. Its data is guarded by the plug-in's state lock;
// the functions named "Locked" need it held, every other one takes it itself
// for short reads and never holds it across a call into the Performance
// side's own locking functions, the host or the link.
//
// The plug-in owns one and reaches it through the methods below; it reaches
// back through ReceivingUnitHost (the sound and the page) and uses the parts
// it is given (the Performance side, the link, the host SysEx intake).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/protocol/action_reply.h"
#include "kit/thread_tags.h"
#include "library/factory_presets.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_edit.h"
#include "tx81z/performance_formats.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/voice_formats.h"

namespace qrvn {

class HardwareLink;
class HostSysExIntake;
class PerformanceSide;

// What the receiving unit asks of the plug-in that owns it. UI thread; the
// state lock is never held across these calls.
class ReceivingUnitHost {
 public:
  // A voice value a message sets, through the UI path: shown on the page at once.
  virtual void UnitSetVoiceParam(int32_t index, int32_t value) = 0;
  // A voice value the audio thread already set from the same message: only the page hears of it.
  virtual void UnitShowVoiceParam(int32_t index) = 0;
  // A received sound replaces the current one: a short output fade, and with
  // allVoicesOff every single voice released.
  virtual void UnitStartSoundChange(bool allVoicesOff) = 0;
  // A received PCED is the active Performance: its effects take over and the
  // page hears every value again.
  virtual void UnitPerformanceReceived() = 0;
  // The status object the page shows changed.
  virtual void UnitStatusChanged() = 0;
  virtual void UnitReply(const ActionReply& reply) = 0;
  // The single voice as it plays, with its name, for a dump request.
  virtual VoiceParams UnitCurrentVoice(HardwareName& name) = 0;
  // A reply to the host's own request, on the host's MIDI output.
  virtual void UnitAnswerHost(const std::vector<uint8_t>& message) = 0;
  // A factory voice or Performance a Program Change selected becomes the
  // sound, as if loaded from the library.
  virtual void UnitLoadFactoryPreset(const FactoryPresetEntry& entry) = 0;

 protected:
  ~ReceivingUnitHost() = default;
};

class ReceivingUnit {
 public:
  ReceivingUnit(ReceivingUnitHost& host, StateMutex& stateMutex, PerformanceSide& performance, HardwareLink& link,
                HostSysExIntake& intake)
      : mHost(host), mStateMutex(stateMutex), mPerformance(performance), mLink(link), mIntake(intake) {}
  ReceivingUnit(const ReceivingUnit&) = delete;
  ReceivingUnit& operator=(const ReceivingUnit&) = delete;

  // ---- Receiving ---------------------------------------------------------------
  // The unit's rules for one message; fromLink: it came from the link's MIDI IN.
  QRVN_UI void Apply(const uint8_t* bytes, int32_t size, bool fromLink);
  // True when channel (0..15) is one the unit listens on (its basic channel, or any in omni).
  QRVN_UI bool MatchesBasicChannel(int32_t channel);
  // A Performance edit decoded from the unit: not dirtying, not mirrored back.
  QRVN_UI bool ApplyPerformanceEdit(const PerformanceEdit& edit);
  // Which host SysEx the audio thread may apply itself: closed while
  // Exclusive is off, the link's MIDI IN is open or a read session runs.
  QRVN_UI void PublishHostSysExGateLocked();

  // ---- What it keeps (the state chunk, the status object, the link) ------------
  QRVN_UI SystemSetup& SetupLocked();
  QRVN_UI VmemBank& VoiceBankLocked();
  QRVN_UI PmemBank& PerformanceBankLocked();
  // The selected single voice, 0..159, -1 none.
  QRVN_UI int32_t& SelectedVoiceLocked();
  // For a Performance side function that reads it under the lock itself.
  QRVN_UI const VmemBank& VoiceBank() const { QRVN_CHECK_UI(); return mVoiceBank; }
  // The voice bank as it stands (takes the lock).
  QRVN_UI VmemBank CopyVoiceBank();
  // The basic receive channel (16 omni; takes the lock).
  QRVN_UI int32_t BasicChannel();
  // The banks the link sent to the unit are what it holds now (takes the lock).
  QRVN_UI void StoreSentBanks(const uint8_t* vmem, const uint8_t* pmem);

  // ---- The program list the host shows ------------------------------------------
  // What Program Change changeNumber (0..127) selects, named (takes the lock).
  QRVN_UI std::string ProgramName(int32_t changeNumber);
  // The Program Change (0..127) that selects the selected single voice, -1
  // when none does (takes the lock).
  QRVN_UI int32_t SelectedProgramChange();
  // Counts the changes of what the programs select (the table, the banks).
  QRVN_ANY uint32_t ProgramListGeneration() const { return mProgramListGeneration.load(std::memory_order_acquire); }

 private:
  // Apply's steps, one kind of message each; memoryProtect is the setting
  // read when the message came in.
  void ApplyPcedParam(const SysExInfo& info);
  void ApplyProgramTableEntry(const SysExInfo& info);
  void ApplyPmemBulk(const SysExInfo& info, bool memoryProtect);
  void ApplyProgramTableBulk(const SysExInfo& info);
  void ApplyEffectBulk(const SysExInfo& info, bool memoryProtect);
  void ApplySystemSetupBulk(const SysExInfo& info, bool memoryProtect);
  void ApplyTuningBulk(const SysExInfo& info, bool memoryProtect);
  void ApplyAcedBulk(const SysExInfo& info);
  void ApplyVcedBulk(const uint8_t* vced);
  void ApplyPcedBulk(const SysExInfo& info, bool fromLink);
  void ApplyVmemBulk(const SysExInfo& info);
  // A Program Change (Cn pp) on a channel the unit listens on, with its
  // program change switch on: the table's program becomes the sound.
  void ApplyProgramChange(int32_t channel, int32_t changeNumber);
  // The program a Program Change selects (locked).
  int32_t ProgramOfChangeLocked(int32_t changeNumber);
  // A VCED or ACED dump request from the host answered with the voice that
  // plays; false for any other message.
  bool AnswerDumpRequest(const uint8_t* bytes, int32_t size);
  void ProgramsChanged() { mProgramListGeneration.fetch_add(1, std::memory_order_acq_rel); }
  // A bulk with a good checksum while Memory Protect is off; what is dropped
  // and why goes to the intake's log.
  bool BulkAccepted(const SysExInfo& info, bool memoryProtect, const char* what);
  // Every voice value the message carries.
  void SetVoiceValues(const SysExInfo& info, bool acedKept);
  // The edit from a parameter change on the basic channel; what is dropped
  // and why goes to the intake's log.
  void ApplyChannelEdit(int32_t channel, const PerformanceEdit& edit, const char* what);

  ReceivingUnitHost& mHost;
  StateMutex& mStateMutex;
  PerformanceSide& mPerformance;
  HardwareLink& mLink;
  HostSysExIntake& mIntake;
  // Under mStateMutex.
  int32_t mSelectedSingleVoice = -1;  // TX81Z single voice 0..159, -1 none
  VmemBank mVoiceBank{};              // the unit's internal voice bank, once received
  SystemSetup mSetup{};               // as a receiving unit; the state chunk keeps it
  PmemBank mPerformanceBank{};        // the unit's Performance memory, once received
  std::atomic<uint32_t> mProgramListGeneration{0};
};

}  // namespace qrvn
