// The hand-off of Performances between the UI and the audio thread: the edit
// queue, the pending edits, the reconciliation of reports, and the plug-in's
// publishing and taking of records.
#include "plugin/performance/performance_handoff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/temp_log_folder.h"
#include "quorvane_test_support.h"

namespace qrvn {
namespace {

using testing::QuorvaneFixture;
using testing::StereoBlock;

// Follows hand-made edits through the hand-off, first with its pieces used directly and then
// inside a plug-in instance. EnqueuePerformanceEdit checks an edit, applies it to the UI's record
// and queues it; PendingEditList keeps a copy under the queue's sequence number, so the push comes
// right after the enqueue. DrainPerformanceEdits consumes the queue for the audio side, and
// ReconcileAudioSelection merges the resulting report with the edits it does not cover yet. In the
// plug-in tests Publish, QueueEdit and SyncAudioSelection run under the state mutex.
PerformanceEdit Edit(PerformanceEditKind kind, int32_t part, int32_t value, uint64_t generation, int32_t index = 0) {
  PerformanceEdit e;
  e.kind = static_cast<int32_t>(kind);
  e.part = part;
  e.value = value;
  e.index = index;
  e.generation = generation;
  return e;
}

PerformanceEdit Volume(int32_t part, int32_t value, uint64_t generation) {
  return Edit(PerformanceEditKind::Volume, part, value, generation);
}

// ---- Queue, pending list and reconciliation -------------------------------------

TEST(PerformanceEditQueue, The257thEditWithoutADrainAnswers2) {
  PerformanceEditQueue queue;
  PerformanceRecord ui;
  // Parts 0 to 7 and values 0 to 99 are all valid, and the edits carry the current generation 7,
  // so the number of queued edits is the one thing that changes towards the refusal.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(EnqueuePerformanceEdit(queue, Volume(i % 8, i % 100, 7), 7, true, ui, 8), 0) << i;
  const PerformanceRecord before = ui;
  // A valid edit, so the answer is 2 for a full queue and not 1 for a bad edit. Part 0 was last
  // set by i = 248 to volume 48; had this edit's 1 reached the record, the comparison would show
  // it.
  EXPECT_EQ(EnqueuePerformanceEdit(queue, Volume(0, 1, 7), 7, true, ui, 8), 2);
  EXPECT_EQ(ui, before);
  // A refused edit uses up no sequence number. A gap here would put the queue out of step with the
  // pending list.
  EXPECT_EQ(queue.SequenceCounter(), 256u);
}

TEST(PerformanceEditQueue, RefusalsBeforeQueueing) {
  PerformanceRecord ui;
  // Part 0 takes 8 notes, which uses up a voice limit of 8. One note for part 1 then makes at
  // least 9: refused at limit 8, accepted at 16. Lowering part 0 to 7 passes even at limit 8.
  ui.pced.parts[0].maxNotes = 8;
  struct Case {
    const char* name;
    PerformanceEdit edit;
    uint64_t generation;
    bool enabled;
    int32_t voiceLimit;
    int32_t expected;
  };
  const Case cases[] = {
      {"single voice", Volume(0, 1, 3), 3, false, 32, 1},
      {"generation 0", Volume(0, 1, 0), 0, true, 32, 1},
      {"stale generation", Volume(0, 1, 2), 3, true, 32, 1},
      {"value out of range", Volume(0, 100, 3), 3, true, 32, 1},
      {"raise past the limit 8", Edit(PerformanceEditKind::MaxNotes, 1, 1, 3), 3, true, 8, 1},
      {"same raise at 16", Edit(PerformanceEditKind::MaxNotes, 1, 1, 3), 3, true, 16, 0},
      {"lowering is never limited", Edit(PerformanceEditKind::MaxNotes, 0, 7, 3), 3, true, 8, 0},
      {"invalid record", Edit(PerformanceEditKind::MaxNotes, 1, 25, 3), 3, true, 32, 1},
      {"micro tune without the octave table", Edit(PerformanceEditKind::MicroTune, 0, 1, 3), 3, true, 32, 1},
      {"micro tune off", Edit(PerformanceEditKind::MicroTune, 0, 0, 3), 3, true, 32, 0},
      {"equal temperament", Edit(PerformanceEditKind::MicroTuneTable, -1, 2, 3), 3, true, 32, 0},
  };
  // A new queue and a new copy of the record for each case, so that an accepted edit cannot
  // influence the cases after it.
  for (const Case& c : cases) {
    PerformanceEditQueue queue;
    PerformanceRecord record = ui;
    EXPECT_EQ(EnqueuePerformanceEdit(queue, c.edit, c.generation, c.enabled, record, c.voiceLimit), c.expected)
        << c.name;
    // An edit is queued exactly when the answer is 0; a refusal leaves both the queue and the
    // record as they were.
    EXPECT_EQ(queue.Empty(), c.expected != 0) << c.name;
    if (c.expected != 0) {
      EXPECT_EQ(record, ui) << c.name;
    }
  }
  // A sounding micro-tuned part keeps its table from being deselected.
  PerformanceRecord tuned = ui;
  // Part 0 has 8 notes and its micro tuning on, with table 1 selected, so the edit to table 0 is
  // refused. An edit of the same kind to table 2 passed above, on a record where part 0 was not
  // tuned.
  ResetTuningTable(tuned.tuning, kTuningKindFull);
  tuned.pced.microTuneTable = 1;
  tuned.pced.parts[0].microTune = 1;
  PerformanceEditQueue queue;
  EXPECT_EQ(EnqueuePerformanceEdit(queue, Edit(PerformanceEditKind::MicroTuneTable, -1, 0, 3), 3, true, tuned, 32), 1);
}

TEST(PendingEditList, PushNeedsTheNextSequenceAndTheListsGeneration) {
  PendingEditList list;
  // Generation 5 with base 10 makes 11 the next number the list takes. The three refusals below
  // each break one rule: 12 skips a number, generation 4 is not the list's, and volume 100 is out
  // of range.
  list.Reset(5, 10);
  EXPECT_FALSE(list.Push(12, Volume(0, 1, 5)));
  EXPECT_FALSE(list.Push(11, Volume(0, 1, 4)));
  EXPECT_FALSE(list.Push(11, Volume(0, 100, 5)));
  EXPECT_TRUE(list.Push(11, Volume(0, 1, 5)));
  // The refusals before it did not use up number 11.
  EXPECT_EQ(list.LastSequence(), 11u);
  // Number 11 is already in the list; 12 to 266 add 255 more, which makes 256. The push of 267
  // after that has the right number and generation, so a full list is what refuses it.
  for (uint64_t s = 12; s < 11 + 256; ++s) ASSERT_TRUE(list.Push(s, Volume(0, 1, 5)));
  EXPECT_TRUE(list.Full());
  EXPECT_FALSE(list.Push(11 + 256, Volume(0, 1, 5)));
}

// The UI side of one generation with its queue, pending list and record.
struct UiSide {
  PerformanceEditQueue queue;
  PendingEditList pending;
  PerformanceRecord record;
  uint64_t generation = 1;

  // The list starts at the queue's own counter, so the first edit queued gets the number the list
  // expects next.
  UiSide() {
    record.pced.parts[0].maxNotes = 4;
    pending.Reset(generation, queue.SequenceCounter());
  }
  // The enqueue comes first because it advances the counter; the list then stores the edit under
  // that number. The edit already shows in `record` when this returns, before the audio side has
  // seen it.
  void Queue(const PerformanceEdit& e) {
    ASSERT_EQ(EnqueuePerformanceEdit(queue, e, generation, true, record, 8), 0);
    ASSERT_TRUE(pending.Push(queue.SequenceCounter(), e));
  }
};

TEST(ReconcileAudioSelection, ARefusedEditVanishesWhileLaterOnesSurvive) {
  UiSide ui;
  // Copied before any edit is queued: this is what the audio side plays until it applies
  // something.
  PerformanceRecord audio = ui.record;
  ui.Queue(Volume(0, 10, 1));                                          // 1: applied
  ui.Queue(Edit(PerformanceEditKind::EffectValue, -1, 3, 1, 4));       // 2: refused by the engine
  ui.Queue(Volume(1, 20, 1));                                          // 3: applied
  ui.Queue(Volume(2, 30, 1));                                          // 4: still in flight
  // The UI shows the effect value at once, although the engine will refuse it. The report has to
  // take it back.
  EXPECT_EQ(ui.record.effectData[kEffectPanSelect], 3);

  // The audio side consumed 1..3 and refused 2.
  audio.pced.parts[0].volume = 10;
  // The effect value in `audio` stays as it was, which is all the UI learns of the refusal.
  audio.pced.parts[1].volume = 20;
  AudioSelection report;
  report.record = audio;
  report.generation = 1;
  report.serial = 1;
  // Counts the edits consumed, not those that took effect: the refused edit 2 is covered by the 3
  // as well.
  report.appliedSequence = 3;
  report.enabled = true;
  // The UI record becomes the reported one with the edits after number 3 applied again. The effect
  // value falls back to 0, part 1 keeps 20 from the report, and part 2 gets its 30 from edit 4,
  // the one edit left in the list.
  ASSERT_TRUE(ReconcileAudioSelection(report, 1, true, ui.pending, ui.record));
  EXPECT_EQ(ui.record.effectData[kEffectPanSelect], 0);
  EXPECT_EQ(ui.record.pced.parts[1].volume, 20);
  EXPECT_EQ(ui.record.pced.parts[2].volume, 30);
  EXPECT_EQ(ui.pending.Count(), 1);
  EXPECT_EQ(ui.pending.BaseSequence(), 3u);

  // An older report arriving late changes nothing.
  const PerformanceRecord settled = ui.record;
  // The serial is new, but the report covers edits up to 2 while the list already starts after 3.
  // Taking it would undo edit 3. The changed volume of part 5 would reveal that.
  AudioSelection late = report;
  late.serial = 2;
  late.appliedSequence = 2;
  late.record.pced.parts[5].volume = 1;
  EXPECT_FALSE(ReconcileAudioSelection(late, 1, true, ui.pending, ui.record));
  // So does a report of an earlier generation, a repeated serial, or one while single voice plays.
  AudioSelection other = report;
  other.serial = 3;
  other.generation = 0;
  EXPECT_FALSE(ReconcileAudioSelection(other, 1, true, ui.pending, ui.record));
  other.generation = 1;
  other.serial = 1;
  EXPECT_FALSE(ReconcileAudioSelection(other, 1, true, ui.pending, ui.record));
  other.serial = 3;
  EXPECT_FALSE(ReconcileAudioSelection(other, 1, false, ui.pending, ui.record));
  // Serial and generation are in order again and single voice is off; a record with a pan of 120
  // is still not taken over.
  other.record.pans[0] = 120;
  EXPECT_FALSE(ReconcileAudioSelection(other, 1, true, ui.pending, ui.record));
  EXPECT_EQ(ui.record, settled);
}

TEST(DrainPerformanceEdits, StopsAtANewerGenerationAndCountsWhatItConsumed) {
  UiSide ui;
  for (int i = 0; i < 3; ++i) ui.Queue(Volume(0, i, 1));
  uint64_t applied = 0;
  bool report = false;
  // Selects the next answer. Three edits are queued, so the callback cannot run past the three
  // answers.
  int calls = 0;
  // Results 0, 3 (refused) consume; 2 stops and leaves the edit queued.
  const int32_t answers[] = {0, 3, 2};
  // The first two edits are consumed, one applied and one refused, which gives a count of 2 and an
  // applied sequence of 2. Answer 2 ends the call with edit 3 still at the front, for a later
  // drain.
  const int32_t n = DrainPerformanceEdits(
      ui.queue, 256, [&](const PerformanceEdit&) { return answers[calls++]; }, applied, report);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(applied, 2u);
  EXPECT_TRUE(report);
  EXPECT_FALSE(ui.queue.Empty());
  EXPECT_EQ(ui.queue.FrontStamp(), 3u);
  // At most maxEdits per call.
  report = false;
  // With a limit of 0 the queued edit stays where it is and no report is asked for.
  EXPECT_EQ(DrainPerformanceEdits(ui.queue, 0, [](const PerformanceEdit&) { return 0; }, applied, report), 0);
  EXPECT_FALSE(report);
}

// ---- The plug-in's publishing -------------------------------------------------

class PerformanceHandoffTest : public QuorvaneFixture {
 protected:
  // Copies ten characters without looking for the end of the string, so callers pad their names
  // with spaces to at least ten; a shorter one would be read past its end.
  static PerformanceRecord Named(const char* name) {
    PerformanceRecord r;
    r.pced.parts[0].maxNotes = 4;
    for (size_t i = 0; i < 10; ++i) r.pced.name[i] = name[i];
    return r;
  }
};

TEST_F(PerformanceHandoffTest, TwoPublishesBeforeABlockDeliverOnlyTheNewer) {
  auto p = MakePrepared(48000.0, 64);
  uint64_t second = 0;
  {
    // Held for both publishes and released before the block is processed.
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    p->Performance().Publish(Named("FIRST     "), true);
    second = p->Performance().Publish(Named("SECOND    "), true);
  }
  StereoBlock b(64);
  p->HostProcess(nullptr, b.ptrs, 64);
  // One block goes straight to the second record; the first is replaced before the audio side has
  // looked.
  EXPECT_EQ(p->Performance().AudioPerformance().generation, second);
  EXPECT_EQ(p->Performance().AudioPerformance().record.pced.name, Named("SECOND    ").pced.name);
  // Nothing fresh afterwards: the next block keeps it.
  p->HostProcess(nullptr, b.ptrs, 64);
  EXPECT_EQ(p->Performance().AudioPerformance().generation, second);
}

TEST(PerformanceEditQueue, SingleVoicePublishRefusesEveryEdit) {
  PerformanceEditQueue queue;
  for (int32_t kind = 0; kind < kPerformanceEditKindCount; ++kind) {
    // Kinds below kFirstCommonEditKind address a part, here part 0; the common ones take part -1.
    // The generation matches, so it gives no reason for a refusal.
    PerformanceEdit e = Edit(static_cast<PerformanceEditKind>(kind), kind < kFirstCommonEditKind ? 0 : -1, 1, 4);
    PerformanceRecord ui;
    EXPECT_EQ(EnqueuePerformanceEdit(queue, e, 4, false, ui, 32), 1) << kind;
  }
  EXPECT_TRUE(queue.Empty());
}

TEST_F(PerformanceHandoffTest, FirstPublishLogsItsGenerationAndSequence) {
  // Declared before the plug-in, so that the folder is destroyed after it.
  testing::TempLogFolder log{"qrvn-handoff"};
  auto p = MakePrepared();
  {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_EQ(p->Performance().Publish(Named("PERF      "), true), 1u);
  }
  // The log is closed before it is read, so that buffered lines are in the file.
  Logger::Instance().Close();
  std::ifstream in(log.LogPath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("] Performance: published generation=1 enabled=1 sequence=0\n"), std::string::npos)
      << text.str();
}

TEST_F(PerformanceHandoffTest, InstalledPerformanceTakesEditsAndKeepsTheirPendingCopies) {
  auto p = MakePrepared();
  p->InstallPerformance(Named("PERF      "), "- Initialize/Init SINGLE.qvp", false);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_TRUE(p->Performance().On());
  // The edit comes with generation 0, which the queue itself would refuse. QueueEdit puts in the
  // current generation, as the pending copy shows below.
  EXPECT_EQ(p->Performance().QueueEdit(Volume(0, 12, 0), 8), 0);
  EXPECT_EQ(p->Performance().Active().pced.parts[0].volume, 12);
  EXPECT_EQ(p->Performance().PendingEdits().Count(), 1);
  EXPECT_EQ(p->Performance().PendingEdits().At(0).edit.generation, p->Performance().Generation());
  // A volume of 120 is out of range: answer 1, and no pending copy is added.
  EXPECT_EQ(p->Performance().QueueEdit(Volume(0, 120, 0), 8), 1);
  EXPECT_EQ(p->Performance().PendingEdits().Count(), 1);
}

// A full pending list must refuse before the queue takes the edit; otherwise
// the queued edit's sequence would be missing from the list and every later
// report of the audio thread would be ignored.
TEST_F(PerformanceHandoffTest, FullPendingListRefusesBeforeTheQueueTakesTheEdit) {
  auto p = MakePrepared();
  p->InstallPerformance(Named("PERF      "), "", false);
  StereoBlock b(64);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  // Fill the pending list while the audio side keeps draining the queue... here
  // nothing drains, so 256 edits fill both.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p->Performance().QueueEdit(Volume(0, i % 100, 0), 8), 0);
  const PerformanceRecord before = p->Performance().Active();
  // Queue and list are both full here. The next test covers a full list beside a queue with room.
  EXPECT_EQ(p->Performance().QueueEdit(Volume(1, 5, 0), 8), 2);
  EXPECT_EQ(p->Performance().Active(), before);
  EXPECT_EQ(p->Performance().PendingEdits().LastSequence(), 256u);
}

TEST_F(PerformanceHandoffTest, PendingListAndQueueStayInStepWhenTheListRefuses) {
  // The list is full while the queue still has room (the audio thread drained
  // it but has not reported yet): the edit is refused as a whole.
  PerformanceEditQueue queue;
  PendingEditList pending;
  pending.Reset(1, 0);
  PerformanceRecord ui;
  uint64_t applied = 0;
  bool report = false;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(EnqueuePerformanceEdit(queue, Volume(0, 1, 1), 1, true, ui, 8), 0);
    ASSERT_TRUE(pending.Push(queue.SequenceCounter(), Volume(0, 1, 1)));
  }
  // Consuming all 256 edits empties the queue but not the list, whose entries leave when a report
  // is reconciled.
  DrainPerformanceEdits(queue, 256, [](const PerformanceEdit&) { return 0; }, applied, report);
  EXPECT_FALSE(queue.Full());
  // Number 257 and the generation are what the list expects, so it refuses for want of room.
  // Accepts has to be asked before the enqueue, which would have succeeded here.
  EXPECT_FALSE(pending.Accepts(queue.SequenceCounter() + 1, Volume(0, 1, 1)));
}

TEST_F(PerformanceHandoffTest, LockedFunctionsCheckTheStateMutex) {
  auto p = MakePrepared();
  // Each death check runs its statement in a child process, so the instance is still usable for
  // the next one.
  EXPECT_DEATH(p->Performance().Publish(PerformanceRecord{}, true), "Publish called without the state mutex");
  EXPECT_DEATH(p->Performance().SyncAudioSelection(), "SyncAudioSelection called without the state mutex");
  EXPECT_DEATH(p->Performance().QueueEdit(Volume(0, 1, 0), 8), "QueueEdit called without the state mutex");
}

}  // namespace
}  // namespace qrvn
