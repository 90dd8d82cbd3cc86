#pragma once
// The hand-off of Performances between the UI thread and the audio thread.
//
// Whole records go to the audio thread through a triple buffer, edits through
// a single-producer single-consumer queue, and the audio thread reports the
// record it actually plays through a second triple buffer. The UI keeps the
// edits the audio thread may not have applied yet and replays them over each
// report, so its record converges on the audio's record plus the edits still
// in flight, and an edit the audio thread refused vanishes from it too.
//
// A Performance's identity across the threads is its generation (taken from
// the instance's counter at every publish); edits carry the generation they
// were made against and a sequence number that grows by one per queued edit.
//
// Nothing here locks. The UI-side operations run under the instance's state
// mutex, held by their callers; the audio side never waits and allocates
// nothing after construction.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/performance_engine.h"
#include "tx81z/performance_edit.h"
#include "tx81z/performance_record.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// One slot of the UI-to-audio buffer.
struct PublishedPerformance {
  PerformanceRecord record{};
  bool enabled = false;     // Performance mode on; false publishes single voice
  uint64_t generation = 0;
  uint64_t sequence = 0;    // the edit sequence counter when the record was published
};

// One slot of the audio-to-UI buffer: what the audio thread plays.
struct AudioSelection {
  PerformanceRecord record{};
  uint64_t generation = 0;        // the generation the audio thread took
  uint64_t serial = 0;            // +1 for every selection written
  uint64_t appliedSequence = 0;   // the highest edit sequence the audio thread consumed
  uint64_t sourceGeneration = 0;
  bool enabled = false;
  int32_t singleVoiceNumber = -1;
  VoiceParams voice = kInitVoiceParams;
};

// Three slots and three indexes: the writer's (writer thread only), the middle
// (atomic; bit 2 marks a slot not taken yet) and the reader's (reader thread
// only). Each side touches only its own slot; a slot is written completely
// before the exchange that hands it over and read only after the exchange that
// takes it.
template <typename Slot>
class TripleBuffer {
 public:
  static constexpr uint32_t kFreshBit = 4;
  static constexpr uint32_t kIndexMask = 3;

  // Writer side: fill this slot, then Publish().
  Slot& WriterSlot() { return mSlots[mWriter]; }
  void Publish() { mWriter = mMiddle.exchange(mWriter | kFreshBit, std::memory_order_seq_cst) & kIndexMask; }

  // Reader side: takes the newest published slot when there is one. Two
  // publishes before a take deliver only the newer.
  bool TakeFresh() {
    if ((mMiddle.load(std::memory_order_seq_cst) & kFreshBit) == 0) return false;
    mReader = mMiddle.exchange(mReader, std::memory_order_seq_cst) & kIndexMask;
    return true;
  }
  const Slot& ReaderSlot() const { return mSlots[mReader]; }

 private:
  std::array<Slot, 3> mSlots{};
  uint32_t mWriter = 2;
  std::atomic<uint32_t> mMiddle{1};
  uint32_t mReader = 0;
};

using PerformanceTripleBuffer = TripleBuffer<PublishedPerformance>;

// The audio thread's reports; it also numbers them.
class AudioSelectionTripleBuffer : public TripleBuffer<AudioSelection> {
 public:
  uint64_t NextSerial() { return ++mSerial; }  // audio thread only

 private:
  uint64_t mSerial = 0;
};

// A ring of 257 edits, each stamped with its sequence number. It holds at most
// 256: it is full when the slot after the write index is the read index. The
// UI thread alone writes slots, stamps, the sequence counter and the write
// index; the audio thread alone moves the read index.
class PerformanceEditQueue {
 public:
  static constexpr uint32_t kSlotCount = 257;
  static constexpr int32_t kCapacity = 256;

  PerformanceEditQueue() : mSlots(kSlotCount), mStamps(kSlotCount, 0) {}
  PerformanceEditQueue(const PerformanceEditQueue&) = delete;
  PerformanceEditQueue& operator=(const PerformanceEditQueue&) = delete;

  // ---- UI thread
  // A stale read index only makes the queue look fuller.
  bool Full() const {
    return (mWrite.load(std::memory_order_relaxed) + 1) % kSlotCount == mRead.load(std::memory_order_acquire);
  }
  uint64_t SequenceCounter() const { return mSequence; }
  // Copies the edit into the write slot, stamps it with the next sequence and
  // advances the write index (slot and stamp are visible before the index).
  // False, nothing changed, when full.
  bool Push(const PerformanceEdit& edit);

  // ---- Audio thread
  bool Empty() const { return mRead.load(std::memory_order_relaxed) == mWrite.load(std::memory_order_acquire); }
  const PerformanceEdit& Front() const { return mSlots[mRead.load(std::memory_order_relaxed)]; }
  uint64_t FrontStamp() const { return mStamps[mRead.load(std::memory_order_relaxed)]; }
  void PopFront() {
    mRead.store((mRead.load(std::memory_order_relaxed) + 1) % kSlotCount, std::memory_order_release);
  }

 private:
  std::vector<PerformanceEdit> mSlots;
  std::vector<uint64_t> mStamps;
  uint64_t mSequence = 0;
  std::atomic<uint32_t> mRead{0};
  std::atomic<uint32_t> mWrite{0};
};

struct PendingEdit {
  uint64_t sequence = 0;
  PerformanceEdit edit{};
};

// The edits the UI queued that the audio thread has not reported back yet, in
// sequence order, all of one generation, with consecutive sequences.
class PendingEditList {
 public:
  static constexpr int32_t kCapacity = 256;

  PendingEditList() { mEntries.reserve(kCapacity); }

  // Empties the list for a newly published generation.
  void Reset(uint64_t generation, uint64_t sequence);
  // Appends {sequence, edit}. False, nothing changed, when the list is full,
  // the edit is not valid, its generation is not the list's, or sequence does
  // not follow the last one.
  bool Push(uint64_t sequence, const PerformanceEdit& edit);
  // True when Push(sequence, edit) would succeed.
  bool Accepts(uint64_t sequence, const PerformanceEdit& edit) const;

  int32_t Count() const { return static_cast<int32_t>(mEntries.size()); }
  bool Full() const { return Count() >= kCapacity; }
  const PendingEdit& At(int32_t i) const { return mEntries[static_cast<size_t>(i)]; }
  uint64_t Generation() const { return mGeneration; }
  uint64_t LastSequence() const { return mLastSequence; }
  uint64_t BaseSequence() const { return mBaseSequence; }
  uint64_t LastSerial() const { return mLastSerial; }

  // Drops the entries the audio thread has applied (sequence <= applied) and
  // remembers the report as reconciled.
  void Settle(uint64_t appliedSequence, uint64_t serial);

 private:
  std::vector<PendingEdit> mEntries;
  uint64_t mGeneration = 0;
  uint64_t mLastSequence = 0;
  uint64_t mBaseSequence = 0;
  uint64_t mLastSerial = 0;
};

// Edit request answers.
inline constexpr int32_t kEditQueued = 0;
inline constexpr int32_t kEditRejected = 1;
inline constexpr int32_t kEditQueueFull = 2;

// Checks an edit against the UI's record and queues it: 0 queued (and applied
// to uiRecord), 1 rejected, 2 queue full. Refuses when Performance mode is off,
// the generation is 0 or not the edit's, the edit breaks its kind's limits, a
// max-notes raise would pass voiceLimit (lowering is always allowed) or leave
// the record invalid, or micro-tuning would be switched to an absent table.
int32_t EnqueuePerformanceEdit(PerformanceEditQueue& queue, const PerformanceEdit& edit, uint64_t generation,
                               bool enabled, PerformanceRecord& uiRecord, int32_t voiceLimit);

// Reconciles the UI's record with one report: adopts the report's record with
// the pending edits newer than it replayed on top, and drops the pending edits
// it already holds. False, nothing changed, when the report is not the current
// generation's, is older than the last one reconciled, reports an applied
// sequence outside the pending list, or the record (before or after the
// replay) is not valid.
bool ReconcileAudioSelection(const AudioSelection& report, uint64_t lastPublishedGeneration, bool uiActive,
                             PendingEditList& pending, PerformanceRecord& uiRecord);

// Audio side of the edit queue: applies at most maxEdits edits in order.
// apply(edit) answers as PerformanceEngine::ApplyEdit does: kEditTooNew stops
// the drain and leaves the edit queued; the other answers consume it. When at least one edit was
// consumed and the last stamp is not 0, lastAppliedSequence rises to it and
// reportFlag is set. Returns the number consumed.
template <typename Apply>
int32_t DrainPerformanceEdits(PerformanceEditQueue& queue, int32_t maxEdits, Apply&& apply,
                              uint64_t& lastAppliedSequence, bool& reportFlag) {
  int32_t consumed = 0;
  uint64_t lastStamp = 0;
  while (consumed < maxEdits && !queue.Empty()) {
    if (apply(queue.Front()) == kEditTooNew) break;
    lastStamp = queue.FrontStamp();
    queue.PopFront();
    ++consumed;
  }
  if (consumed > 0 && lastStamp != 0) {
    if (lastStamp > lastAppliedSequence) lastAppliedSequence = lastStamp;
    reportFlag = true;
  }
  return consumed;
}

}  // namespace qrvn
