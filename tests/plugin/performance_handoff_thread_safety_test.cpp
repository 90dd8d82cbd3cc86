// Publishing, draining and reporting Performances across two threads (run
// under ThreadSanitizer): the UI thread publishes records, queues edits and
// reconciles reports while the audio thread takes records, drains edits and
// reports what it plays.
#include <atomic>
#include <mutex>
#include <thread>

#include "plugin/performance/performance_handoff.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

// Runs the hand-off on two threads, first over bare buffers and a queue with the audio loop
// written out, then through a plug-in whose HostProcess runs on the second thread. Generations
// tell which published record an edit or report belongs to; sequence numbers tell how many edits a
// report covers. In the first test the UI record and pending list stay on the test's own thread
// and need no lock, while the second takes the state mutex for its edits and syncs. Both wait for
// the audio side to catch up before they stop and join it.
PerformanceEdit VolumeEdit(int32_t part, int32_t value, uint64_t generation) {
  PerformanceEdit e;
  e.kind = static_cast<int32_t>(PerformanceEditKind::Volume);
  e.part = part;
  e.value = value;
  e.generation = generation;
  return e;
}

TEST(PerformanceHandoffThreadSafety, PublishDrainAndReportAcrossTwoThreads) {
  PerformanceTripleBuffer published;
  AudioSelectionTripleBuffer selections;
  PerformanceEditQueue queue;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> editsApplied{0};

  std::thread audio([&] {
    PublishedPerformance running;
    uint64_t lastApplied = 0;
    bool report = false;
    while (!stop.load()) {
      // A fresh record is taken before draining, so that edits made for it are not held back as
      // too new.
      if (published.TakeFresh()) {
        running = published.ReaderSlot();
        // The record already contains the edits up to its sequence, so counting goes on from
        // there. A report still owed for the previous record is dropped.
        lastApplied = running.sequence;
        report = false;
      }
      DrainPerformanceEdits(
          queue, 256,
          [&](const PerformanceEdit& e) {
            // Edits of an older generation are already part of the published record and are
            // consumed without being applied again. Newer ones stay queued until their record has
            // been taken.
            if (e.generation < running.generation) return 1;
            if (e.generation > running.generation) return 2;
            e.ApplyTo(running.record);
            // Relaxed order is enough for a plain count that is read after the join.
            editsApplied.fetch_add(1, std::memory_order_relaxed);
            return 0;
          },
          lastApplied, report);
      if (report && running.enabled) {
        // The slot is filled completely before Publish hands it to the reader.
        AudioSelection& slot = selections.WriterSlot();
        slot.record = running.record;
        slot.generation = running.generation;
        slot.serial = selections.NextSerial();
        slot.appliedSequence = lastApplied;
        slot.enabled = true;
        selections.Publish();
        report = false;
      }
    }
  });

  PendingEditList pending;
  PerformanceRecord ui;
  ui.pced.parts[0].maxNotes = 4;
  uint64_t generation = 0;
  int reconciled = 0;
  auto publish = [&] {
    ++generation;
    PublishedPerformance& slot = published.WriterSlot();
    slot.record = ui;
    slot.enabled = true;
    slot.generation = generation;
    // The record holds all edits queued so far, so it carries the counter as its sequence. The
    // pending list is reset to the same number; the next edit is then the first one after the
    // record for both sides.
    slot.sequence = queue.SequenceCounter();
    published.Publish();
    pending.Reset(generation, queue.SequenceCounter());
  };
  publish();
  for (int i = 0; i < 20000; ++i) {
    // Publishes again at i = 4999, 9999, 14999 and 19999, while edits of the previous generation
    // may still be queued.
    if (i % 5000 == 4999) publish();
    if (!pending.Full()) {
      const PerformanceEdit e = VolumeEdit(i % 8, i % 100, generation);
      // Room in the list was checked first, because a queued edit without a pending copy would
      // leave a gap in the numbers. If the queue is full, the edit is skipped.
      if (EnqueuePerformanceEdit(queue, e, generation, true, ui, 8) == 0) {
        ASSERT_TRUE(pending.Push(queue.SequenceCounter(), e));
      }
    }
    if (selections.TakeFresh() && ReconcileAudioSelection(selections.ReaderSlot(), generation, true, pending, ui))
      ++reconciled;
    if (i % 64 == 0) std::this_thread::yield();
  }
  // Finish with one more edit and settle on the report that carries it.
  auto settle = [&] {
    if (selections.TakeFresh() && ReconcileAudioSelection(selections.ReaderSlot(), generation, true, pending, ui))
      ++reconciled;
    std::this_thread::yield();
  };
  while (pending.Full()) settle();
  const PerformanceEdit last = VolumeEdit(7, 42, generation);
  while (EnqueuePerformanceEdit(queue, last, generation, true, ui, 8) == 2) settle();
  // The waits before this made room in the list, and settling can only remove entries, so the push
  // must succeed.
  ASSERT_TRUE(pending.Push(queue.SequenceCounter(), last));
  while (pending.Count() > 0) settle();
  // The audio thread has to run until the list is empty, since its reports are what empties it.
  stop = true;
  audio.join();
  EXPECT_GT(editsApplied.load(), 0u);
  EXPECT_GT(reconciled, 0);
  // Every edit was applied on both sides, so the records agree.
  EXPECT_EQ(selections.ReaderSlot().record, ui);
}

class QuorvanePerformanceThreadSafety : public testing::QuorvaneFixture {};

TEST_F(QuorvanePerformanceThreadSafety, PublishAndQueueWhileTheAudioThreadRuns) {
  auto p = MakePrepared(48000.0, 128);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    testing::StereoBlock b(128);
    while (!stop.load()) {
      p->HostProcess(nullptr, b.ptrs, 128);
      // Counted after the call returns, so the number stands for finished blocks.
      blocks.fetch_add(1);
    }
  });
  PerformanceRecord r;
  r.pced.parts[0].maxNotes = 2;
  for (int i = 0; i < 300; ++i) {
    // Called before the mutex is taken; the edits and the sync below need it held.
    p->InstallPerformance(r, "", false);
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    for (int k = 0; k < 4; ++k) p->Performance().QueueEdit(VolumeEdit(k, (i + k) % 100, 0), 8);
    p->Performance().SyncAudioSelection();
  }
  // One whole block after the last publish.
  const int seen = blocks.load();
  while (blocks.load() < seen + 2) std::this_thread::yield();
  // Two more blocks have finished. The first may have begun before the last publish, but the
  // second began after it and so took the newest record.
  stop = true;
  audio.join();
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_EQ(p->Performance().AudioPerformance().generation, p->Performance().Generation());
}

}  // namespace
}  // namespace qrvn
