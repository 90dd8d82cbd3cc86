#pragma once
// PerformanceSide: the plug-in's Performance side. The active Performance as
// the UI keeps it, the dormant one single mode remembers, its source path and
// dirty flag, the Program Change table and the soloed part, with the hand-off
// of all of it to the audio thread (plugin/performance/performance_handoff.h): whole
// records through one triple buffer, edits through the queue (each with a
// pending copy on the UI side), and the record the audio thread plays
// reported back through a second triple buffer.
//
// Threads. The UI side runs under the instance's state mutex: the functions
// marked "locked" need it held by the caller, the others take it themselves.
// The audio side (TakePublished, ApplyTuneAndSolo, DrainEdits,
// ApplyVoiceParameter, Report and the Audio* inspections) runs at the edges
// of a block and never locks, allocates or logs. The solo part and the mode
// flag are atomics any thread may read.
//
// The plug-in owns one and reaches back through PerformanceSideHost.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/performance_engine.h"
#include "kit/thread_tags.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/state_mutex.h"
#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"

namespace qrvn {

// What the Performance side asks of the instance.
class PerformanceSideHost {
 public:
  // The page's status object needs sending again.
  QRVN_UI virtual void MarkStatusDirty() = 0;
  // The audio thread takes a newly published record: everything that sounds
  // outside the Performance engine stops (arpeggiator notes, the single
  // voice) and the output stages' histories start again.
  QRVN_AUDIO virtual void PerformanceSwitchReset() = 0;
  // The engine that plays Performances; audio thread.
  QRVN_AUDIO virtual PerformanceEngine& PerformancePlayerEngine() = 0;

 protected:
  ~PerformanceSideHost() = default;
};

class PerformanceSide {
 public:
  PerformanceSide(PerformanceSideHost& host, StateMutex& mutex) : mHost(host), mMutex(mutex) {}
  PerformanceSide(const PerformanceSide&) = delete;
  PerformanceSide& operator=(const PerformanceSide&) = delete;

  // ---- UI thread: mode changes
  // Makes record the active Performance and publishes it (takes the lock).
  QRVN_UI void Install(const PerformanceRecord& record, const std::string& path, bool dirty);
  // Locked: record becomes the active Performance, published with a new generation.
  QRVN_UI void Activate(const PerformanceRecord& record);
  // Locked: single mode; an empty disabled record is published. The dormant
  // Performance is left as it is.
  QRVN_UI void Deactivate();
  // Locked: the dormant Performance becomes the active one; false (nothing
  // changed) when one is active or none is dormant.
  QRVN_UI bool ReactivateDormant();
  // Locked: replaces the active record; republished while Performance mode is on.
  QRVN_UI void ReplaceActive(const PerformanceRecord& record);
  // Locked: after adopting the audio thread's newest report, change edits a
  // copy of the active record; the copy replaces it when change returns true.
  template <typename Change>
  QRVN_UI bool EditActive(Change&& change) {
    QRVN_CHECK_UI();
    SyncAudioSelection();
    PerformanceRecord record = mActive;
    if (!change(record)) return false;
    ReplaceActive(record);
    return true;
  }
  // Locked: hands the record to the audio thread with a new generation.
  QRVN_UI uint64_t Publish(const PerformanceRecord& record, bool enabled);

  // ---- UI thread: edits
  // Locked: queues one edit of the active Performance and records it as
  // pending, as one step: 0 queued, 1 rejected, 2 queue or pending list full.
  QRVN_UI int32_t QueueEdit(PerformanceEdit edit, int32_t voiceLimit);
  // Locked: adopts the newest report of the audio thread.
  QRVN_UI void SyncAudioSelection();
  // Edits from the page and mapped controllers (takes the lock): 0 queued, 1
  // rejected or stale (generationText, when given, names another
  // Performance), 2 busy. edit leaves with the generation it was queued for.
  QRVN_UI int32_t ApplyEdit(PerformanceEdit& edit, const std::string& generationText);
  // The page's edit of a part or field (takes the lock): only a generation
  // sent as text can match; I01..I32 take the unit's voice from vmem when it
  // has arrived. edit leaves with the generation it was queued for.
  QRVN_UI int32_t QueuePageEdit(PerformanceEdit& edit, const std::string& generationText, const VmemBank& vmem,
                                int32_t voiceLimit);
  // An edit decoded from the unit (takes the lock): it neither dirties the
  // Performance nor goes back. A voice number takes its voice from vmem,
  // which is guarded by the same lock.
  QRVN_UI bool ApplyHardwareEdit(PerformanceEdit edit, const VmemBank& vmem);
  // 10 characters; the active Performance is renamed by edits, one per
  // changed character, a dormant one directly (takes the lock).
  QRVN_UI void SetName(std::string_view name);

  // ---- UI thread: the Program Change table
  // Locked: a kind-26 edit also sets the table's entry.
  QRVN_UI void SetProgramTableEntry(const PerformanceEdit& edit);
  // Locked: an entry received in single mode, into the table and the dormant
  // Performance; an entry or program out of range is ignored.
  QRVN_UI void SetSingleModeProgramEntry(int32_t entry, int32_t program);
  // Locked: the table into the active (republished) or dormant Performance.
  QRVN_UI void StoreProgramTable();
  // Locked: the table itself, for the state chunk and the unit's bulk.
  QRVN_UI ProgramChangeTable& ProgramTable() { return Checked(mProgramChangeTable, "ProgramTable"); }
  // Locked: the universal bulk of one table of the active Performance
  // ("octave", "full", "chord", "program"), empty when there is none or no
  // Performance is active.
  QRVN_UI std::vector<uint8_t> BuildTableBulk(std::string_view table, int32_t channel) const;

  // ---- UI thread: inspection and bookkeeping
  // Whether Performance mode is on (takes the lock).
  QRVN_UI bool IsActive();
  // Copies the active Performance, its source path and dirty flag; false
  // (nothing copied) in single mode. Takes the lock.
  QRVN_UI bool CopyActive(PerformanceRecord& record, std::string& path, bool& dirty);
  // Locked.
  QRVN_UI bool On() const { return Checked(mOn, "On"); }
  QRVN_UI const PerformanceRecord& Active() const { return Checked(mActive, "Active"); }
  QRVN_UI uint64_t Generation() const { return Checked(mGeneration, "Generation"); }
  QRVN_UI const PendingEditList& PendingEdits() const { return Checked(mPendingEdits, "PendingEdits"); }
  QRVN_UI bool HasDormant() const { return Checked(mHasDormant, "HasDormant"); }
  QRVN_UI const PerformanceRecord& Dormant() const { return Checked(mDormant, "Dormant"); }
  QRVN_UI void SetDormant(const PerformanceRecord& record);
  QRVN_UI void ClearDormant();
  QRVN_UI const std::string& Path() const { return Checked(mPath, "Path"); }
  QRVN_UI void SetPath(const std::string& path);
  QRVN_UI bool Dirty() const { return Checked(mDirty, "Dirty"); }
  QRVN_UI void SetDirty(bool dirty);

  // ---- Any thread
  // Performance mode as last switched by the UI side.
  QRVN_ANY bool OnForAnyThread() const { return mOnShared.load(); }
  // The soloed part (-1 none), taken by the audio thread at its next block.
  QRVN_ANY int32_t SoloPart() const { return mSoloPart.load(std::memory_order_relaxed); }
  QRVN_ANY void SetSoloPart(int32_t part) { mSoloPart.store(part, std::memory_order_relaxed); }
  // Sets the soloed part; true when it changed.
  QRVN_ANY bool ExchangeSoloPart(int32_t part) { return mSoloPart.exchange(part) != part; }

  // ---- Audio thread, at the start and end of a block
  // Takes a newly published record: the instance resets what sounds and the
  // engine plays the record when it is enabled and valid.
  QRVN_AUDIO void TakePublished();
  // The master tune (cents) and the soloed part into the engine.
  QRVN_AUDIO void ApplyTuneAndSolo(double tuneCents);
  QRVN_AUDIO void DrainEdits();
  // A voice parameter moved while a Performance plays also reaches the first
  // part with notes.
  QRVN_AUDIO void ApplyVoiceParameter(int32_t index, int32_t value);
  // Reports the record the audio thread plays when an edit changed it.
  QRVN_AUDIO void Report();
  // Audio-side inspection; other threads read it between blocks only.
  QRVN_AUDIO bool AudioActive() const { return mAudioActive; }
  QRVN_AUDIO const PublishedPerformance& AudioPerformance() const { return mAudioPerformance; }

 private:
  template <typename T>
  T& Checked(T& value, const char* function) const {
    mMutex.CheckHeld(function);
    return value;
  }

  PerformanceSideHost& mHost;
  StateMutex& mMutex;

  // UI side, guarded by the state mutex.
  PerformanceRecord mActive{};
  bool mOn = false;  // Performance mode as the UI side keeps it
  bool mHasDormant = false;
  PerformanceRecord mDormant{};
  std::string mPath;
  bool mDirty = false;
  uint64_t mGeneration = 0;
  uint64_t mLastPublishedGeneration = 0;
  PendingEditList mPendingEdits;
  ProgramChangeTable mProgramChangeTable{};
  std::atomic<uint64_t> mPublishedGenerationCounter{0};
  std::atomic<bool> mOnShared{false};
  std::atomic<int32_t> mSoloPart{-1};

  // Between the threads.
  PerformanceTripleBuffer mPerformanceBuffer;
  AudioSelectionTripleBuffer mSelectionBuffer;
  PerformanceEditQueue mEditQueue;

  // Audio side.
  PublishedPerformance mAudioPerformance{};
  bool mAudioActive = false;
  uint64_t mSelectionGeneration = 0;
  uint64_t mLastAppliedEditSequence = 0;
  bool mSelectionReportDue = false;
};

}  // namespace qrvn
