/*
 * Keeps the UI thread's record in step with what the audio thread plays. An edit is checked
 * against the UI's record, queued with a growing stamp and shown in that record at once, while the
 * caller keeps a copy in the pending list. When a report arrives, that list decides whether the
 * report fits and which edits are replayed over it. A publish resets the list, because its
 * generation and sequence bounds gate what is accepted afterwards.
 */
#include "plugin/performance/performance_handoff.h"

#include <algorithm>

namespace qrvn {

bool PerformanceEditQueue::Push(const PerformanceEdit& edit) {
  if (Full()) return false;
  const uint32_t w = mWrite.load(std::memory_order_relaxed);
  mSlots[w] = edit;
  // The counter is raised before use, so stamps start at 1 and a stamp of 0 can mean that nothing
  // was consumed.
  mStamps[w] = ++mSequence;
  mWrite.store((w + 1) % kSlotCount, std::memory_order_release);
  return true;
}

void PendingEditList::Reset(uint64_t generation, uint64_t sequence) {
  mEntries.clear();
  mGeneration = generation;
  mLastSequence = sequence;
  mBaseSequence = sequence;
  mLastSerial = 0;
}

bool PendingEditList::Accepts(uint64_t sequence, const PerformanceEdit& edit) const {
  return !Full() && edit.IsValid() && edit.generation == mGeneration && sequence == mLastSequence + 1;
}

bool PendingEditList::Push(uint64_t sequence, const PerformanceEdit& edit) {
  if (!Accepts(sequence, edit)) return false;
  mEntries.push_back({sequence, edit});
  mLastSequence = sequence;
  return true;
}

void PendingEditList::Settle(uint64_t appliedSequence, uint64_t serial) {
  std::erase_if(mEntries, [&](const PendingEdit& e) { return e.sequence <= appliedSequence; });
  mBaseSequence = appliedSequence;
  mLastSerial = serial;
}

int32_t EnqueuePerformanceEdit(PerformanceEditQueue& queue, const PerformanceEdit& edit, uint64_t generation,
                               bool enabled, PerformanceRecord& uiRecord, int32_t voiceLimit) {
  if (!enabled || generation == 0 || edit.generation != generation || !edit.IsValid()) return kEditRejected;
  const auto kind = static_cast<PerformanceEditKind>(edit.kind);
  if (kind == PerformanceEditKind::MaxNotes) {
    PerformanceRecord trial = uiRecord;
    edit.ApplyTo(trial);
    if (!IsPerformanceRecordValid(trial)) return kEditRejected;
    const auto part = static_cast<size_t>(edit.part);
    // Only a raise is summed. With a limit of 8 and parts at 4 and 3, raising the second to 5
    // gives 9 and is refused.
    if (edit.value > uiRecord.pced.parts[part].maxNotes) {
      int32_t sum = 0;
      for (const PcedPart& p : trial.pced.parts) {
        if (p.maxNotes > voiceLimit) return kEditRejected;
        sum += p.maxNotes;
      }
      if (sum > voiceLimit) return kEditRejected;
    }
  } else if (kind == PerformanceEditKind::MicroTune && edit.value == 1) {
    const uint8_t table = uiRecord.pced.microTuneTable;
    if ((table == 0 && !uiRecord.tuning.octavePresent) || (table == 1 && !uiRecord.tuning.fullPresent))
      return kEditRejected;
  } else if (kind == PerformanceEditKind::MicroTuneTable &&
             ((edit.value == 0 && !uiRecord.tuning.octavePresent) ||
              (edit.value == 1 && !uiRecord.tuning.fullPresent))) {
    // Only parts that have notes and use micro-tuning block the choice of a missing table.
    for (const PcedPart& p : uiRecord.pced.parts) {
      if (p.maxNotes > 0 && p.microTune != 0) return kEditRejected;
    }
  }
  if (!queue.Push(edit)) return kEditQueueFull;
  edit.ApplyTo(uiRecord);
  return kEditQueued;
}

bool ReconcileAudioSelection(const AudioSelection& report, uint64_t lastPublishedGeneration, bool uiActive,
                             PendingEditList& pending, PerformanceRecord& uiRecord) {
  if (report.generation != lastPublishedGeneration || !uiActive || report.generation == 0 ||
      report.generation != pending.Generation() || report.serial <= pending.LastSerial() ||
      report.appliedSequence < pending.BaseSequence() || report.appliedSequence > pending.LastSequence()) {
    return false;
  }
  if (!IsPerformanceRecordValid(report.record)) return false;
  // Works on a copy, so a failed check leaves the UI's record and the list as they were. With
  // edits 11, 12 and 13 pending and 12 applied, only 13 is replayed, and settling then keeps just
  // 13.
  PerformanceRecord result = report.record;
  for (int32_t i = 0; i < pending.Count(); ++i) {
    const PendingEdit& e = pending.At(i);
    if (e.sequence > report.appliedSequence) e.edit.ApplyTo(result);
  }
  if (!IsPerformanceRecordValid(result)) return false;
  pending.Settle(report.appliedSequence, report.serial);
  uiRecord = result;
  return true;
}

}  // namespace qrvn
