// Random edits, valid or not, as the audio thread may receive them: nothing
// may overflow, read or write outside a record, or crash (this runs under the
// sanitizers in CI), and a refused edit changes neither the engine's record
// nor the reported one.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "engine/performance_engine.h"
#include "performance_engine_test_support.h"

namespace qrvn {
namespace {

// A third of the values come from the edge list, a third lie between -30 and 229 around the usual
// parameter ranges, and a third spread over all 32 bits.
int32_t Pick(std::mt19937& rng) {
  static constexpr int32_t kEdges[] = {INT_MIN, INT_MIN + 1, -101, -100, -1, 0, 1, 2, 7, 12, 26, 48, 54, 55,
                                       99, 100, 101, 127, 128, 159, 183, 200, 201, 255, 256, 6975, INT_MAX};
  switch (rng() % 3) {
    case 0: return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    case 1: return static_cast<int32_t>(rng() % 260) - 30;
    default: return static_cast<int32_t>(rng());
  }
}

PerformanceEdit RandomEdit(std::mt19937& rng) {
  PerformanceEdit e;
  e.generation = 1;
  // Three times in four the kind lies in -1 to 28 and the part in -1 to 8, so that many edits get
  // past the first range checks and reach the code behind them.
  e.kind = rng() % 4 == 0 ? Pick(rng) : static_cast<int32_t>(rng() % 30) - 1;
  e.part = rng() % 4 == 0 ? Pick(rng) : static_cast<int32_t>(rng() % 10) - 1;
  e.index = Pick(rng);
  e.value = Pick(rng);
  e.hasVoice = (rng() & 1) != 0;
  for (int i = 0; i < kVoiceParamCount; i += 7) e.voice[i] = Pick(rng);
  return e;
}

TEST(PerformanceEditFuzz, ApplyToIsSafeOnAnyEdit) {
  std::mt19937 rng(8121);
  PerformanceRecord record = testing::MakeRecord({4, 4});
  for (int i = 0; i < 200000; ++i) {
    const PerformanceEdit e = RandomEdit(rng);
    const PerformanceRecord before = record;
    e.ApplyTo(record);
    if (e.kind < 0 || e.kind >= kPerformanceEditKindCount) {
      ASSERT_EQ(record, before);
    }
    // Changes pile up in the record between resets, so edits also meet states left by earlier
    // ones. The regular fresh start keeps it from staying in one worn-out state.
    if (i % 997 == 0) record = testing::MakeRecord({4, 4});
  }
}

// INT_MIN has no positive counterpart in an int, so taking its absolute value would overflow.
// ApplyTo clamps to -100 and 100 even though IsValid rejects the edit.
TEST(PerformanceEditFuzz, PanOfTheMostNegativeValueStaysInRange) {
  PerformanceRecord record;
  PerformanceEdit e;
  e.kind = static_cast<int32_t>(PerformanceEditKind::Pan);
  e.part = 0;
  e.value = INT_MIN;
  EXPECT_FALSE(e.IsValid());
  e.ApplyTo(record);
  EXPECT_EQ(record.pans[0], -100);
  e.value = INT_MAX;
  e.ApplyTo(record);
  EXPECT_EQ(record.pans[0], 100);
}

TEST(PerformanceEditFuzz, EngineRefusesBadEditsAndSurvivesAnyEdit) {
  std::mt19937 rng(4711);
  PerformanceRecord record = testing::MakeRecord({4, 4, 2});
  auto engine = testing::LoadedEngine(record);
  std::vector<float> l(64), r(64);
  for (int i = 0; i < 20000; ++i) {
    const PerformanceEdit e = RandomEdit(rng);
    const PerformanceRecord before = record;
    const int32_t result = engine->ApplyEdit(e, record, true, 1);
    ASSERT_GE(result, kEditApplied);
    ASSERT_LE(result, kEditRefused);
    // Any result other than applied must leave the reported record untouched, including results
    // that lie between applied and refused.
    if (result != kEditApplied) {
      ASSERT_EQ(record, before);
    }
    if (!e.IsValid()) {
      ASSERT_EQ(result, kEditRefused);
    }
    // Playing and rendering between the edits makes later ones act on sounding voices and lets the
    // audio path run with whatever the earlier ones left behind.
    if (i % 50 == 0) {
      engine->NoteOn(static_cast<int32_t>(rng() % 16), static_cast<int32_t>(rng() % 128), 100);
      engine->Render(l.data(), r.data(), 64);
    }
    // A record that passes the validity check must also load, so the two may not disagree.
    if (i % 2000 == 0 && IsPerformanceRecordValid(record)) {
      ASSERT_TRUE(engine->ApplyPerformance(record));
    }
  }
}

}  // namespace
}  // namespace qrvn
