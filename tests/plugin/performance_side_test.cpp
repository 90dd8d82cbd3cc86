// The Performance side on its own, with a host that only counts what it is
// asked: each published record reaches the audio side once, an edit goes
// round through the audio side and back, and the Program Change entries
// received in single mode stay inside the table.
#include "plugin/performance/performance_side.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace qrvn {
namespace {

// Plays both sides of the hand-off on one thread, so that each step can be checked by itself.
// Install and ApplyEdit act for the UI; TakePublished, DrainEdits and Report do the audio side's
// work, and SyncAudioSelection brings the report back. The host lends its engine and counts the
// calls it gets, which shows whether a step had an effect. The mutex is held for the calls that
// read or change the UI's state, and released before the audio steps.
class CountingHost : public PerformanceSideHost {
 public:
  void MarkStatusDirty() override { ++statusMarks; }
  void PerformanceSwitchReset() override { ++switchResets; }
  PerformanceEngine& PerformancePlayerEngine() override { return engine; }

  PerformanceEngine engine;
  int statusMarks = 0;
  int switchResets = 0;
};

class PerformanceSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests start from a built-in document, so the record is a complete one. A failed
    // assertion here keeps the test body from running.
    const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(PerformanceFromJson(nlohmann::json::parse(entry->document), record));
  }

  // The host and mutex stand before `side`, which is built from them: members are created in this
  // order and destroyed in reverse.
  CountingHost host;
  StateMutex mutex;
  PerformanceSide side{host, mutex};
  PerformanceRecord record;
};

TEST_F(PerformanceSideTest, EachPublishReachesTheAudioSideOnce) {
  side.Install(record, "A.qvp", false);
  side.TakePublished();
  EXPECT_EQ(host.switchResets, 1);
  EXPECT_TRUE(side.AudioActive());
  EXPECT_TRUE(side.OnForAnyThread());
  side.TakePublished();  // nothing new
  EXPECT_EQ(host.switchResets, 1);
  EXPECT_TRUE(side.AudioActive());

  {
    std::lock_guard<StateMutex> lock(mutex);
    // The active record is set aside before Deactivate switches it off, so that it can be brought
    // back below.
    side.SetDormant(side.Active());
    side.Deactivate();
    EXPECT_FALSE(side.On());
    EXPECT_TRUE(side.HasDormant());
  }
  // Switching off reaches the audio side the same way as a record does: it takes effect, with a
  // second reset, when it is taken.
  side.TakePublished();
  EXPECT_EQ(host.switchResets, 2);
  EXPECT_FALSE(side.AudioActive());
  EXPECT_FALSE(side.OnForAnyThread());

  std::lock_guard<StateMutex> lock(mutex);
  EXPECT_TRUE(side.ReactivateDormant());
  EXPECT_FALSE(side.ReactivateDormant());  // one is active now
  EXPECT_TRUE(side.On());
  EXPECT_FALSE(side.HasDormant());
}

TEST_F(PerformanceSideTest, AnEditGoesRoundTheAudioSideAndSettles) {
  side.Install(record, "A.qvp", false);
  side.TakePublished();
  const int32_t before = static_cast<int32_t>(record.pced.parts[0].volume);
  // Must differ from the stored volume, or the checks would pass without the edit: 40 becomes 41,
  // any other volume becomes 40.
  const int32_t wanted = before == 40 ? 41 : 40;
  PerformanceEdit edit;
  edit.kind = static_cast<int32_t>(PerformanceEditKind::Volume);
  edit.part = 0;
  edit.value = wanted;
  EXPECT_EQ(side.ApplyEdit(edit, ""), kEditQueued);
  {
    std::lock_guard<StateMutex> lock(mutex);
    EXPECT_EQ(side.PendingEdits().Count(), 1);
    EXPECT_TRUE(side.Dirty());
  }
  // Draining comes before the report, which then covers the edit.
  side.DrainEdits();
  side.Report();
  EXPECT_EQ(static_cast<int32_t>(side.AudioPerformance().record.pced.parts[0].volume), wanted);

  // Read just before the sync, so that the one mark expected at the end is the sync's own.
  const int marks = host.statusMarks;
  std::lock_guard<StateMutex> lock(mutex);
  side.SyncAudioSelection();
  EXPECT_EQ(side.PendingEdits().Count(), 0);
  EXPECT_EQ(static_cast<int32_t>(side.Active().pced.parts[0].volume), wanted);
  EXPECT_EQ(host.statusMarks, marks + 1);
}

TEST_F(PerformanceSideTest, SingleModeProgramEntriesStayInsideTheTable) {
  std::lock_guard<StateMutex> lock(mutex);
  side.SetDormant(record);
  struct Case {
    int32_t entry;
    int32_t program;
    bool taken;
  };
  // The first two cases are the corners of the valid range; the other four each miss one bound by
  // one.
  const Case cases[] = {{0, 5, true},
                        {kProgramTableSize - 1, kProgramNumberMax, true},
                        {-1, 5, false},
                        {kProgramTableSize, 5, false},
                        {3, -1, false},
                        {4, kProgramNumberMax + 1, false}};
  for (const Case& c : cases) {
    // Cleared for each case, so that the count below sees this call alone and also notices a write
    // to a wrong entry.
    side.ProgramTable() = ProgramChangeTable{};
    side.SetSingleModeProgramEntry(c.entry, c.program);
    int32_t set = 0;
    for (bool b : side.ProgramTable().set) set += b ? 1 : 0;
    EXPECT_EQ(set, c.taken ? 1 : 0) << c.entry << " " << c.program;
    if (c.taken) {
      const auto e = static_cast<size_t>(c.entry);
      EXPECT_EQ(static_cast<int32_t>(side.ProgramTable().program[e]), c.program);
      // An accepted entry goes into the dormant Performance's table too.
      EXPECT_EQ(static_cast<int32_t>(side.Dormant().programTable[e]), c.program);
    }
  }
}

}  // namespace
}  // namespace qrvn
