/*
 * Exercises the delay and pan effects through a loaded engine and checks them against hand-worked
 * numbers. Each test builds a record with the effect selected, loads it, plays notes and reads the
 * engine's state. Delay repeats are timed in samples, so they start only while the engine renders,
 * whereas the pan attenuations are read straight after the load or the note.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"
#include "performance_engine_test_support.h"

namespace qrvn {
namespace {

using testing::LoadedEngine;
using testing::MakeRecord;

PerformanceRecord DelayRecord(int time, int feedback, int level) {
  PerformanceRecord r = MakeRecord({8});
  r.pced.effectSelect = 1;
  r.effectData[kEffectDelayTime] = static_cast<uint8_t>(time);
  r.effectData[kEffectDelayFeedback] = static_cast<uint8_t>(feedback);
  r.effectData[kEffectDelayLevel] = static_cast<uint8_t>(level);
  return r;
}

// Chip-sample times at which the repeats of echo event 0 start.
std::vector<uint64_t> RepeatStarts(PerformanceEngine& e, int samples) {
  // Rendering one sample per step pins each start to an exact sample count. The note must already
  // have been played, because event 0 is watched from its current count on and earlier starts are
  // not reported.
  std::vector<uint64_t> times;
  int last = e.Echo(0).repeatsStarted;
  float l = 0, r = 0;
  for (int i = 0; i < samples; ++i) {
    e.Render(&l, &r, 1);
    if (e.Echo(0).repeatsStarted != last) {
      last = e.Echo(0).repeatsStarted;
      times.push_back(e.SampleCounter());
    }
  }
  return times;
}

TEST(PerformanceEngineDelay, NineRepeatsAtFeedback7Level99Velocity127) {
  auto e = LoadedEngine(DelayRecord(3, 7, 99));
  ASSERT_DOUBLE_EQ(e->RepeatTick(), 584.0);
  ASSERT_EQ(e->NoteOn(0, 60, 127), 1u);
  // With delay time 3 the first repeat comes after 3 ticks and the others 4 ticks apart, so the
  // ninth starts at tick 35. A tenth would fall on tick 39, inside the 40 rendered ticks, so the
  // count of nine shows that the echo really ended.
  const std::vector<uint64_t> times = RepeatStarts(*e, 40 * 584);
  ASSERT_EQ(times.size(), 9u);
  for (uint64_t n = 0; n < times.size(); ++n) EXPECT_EQ(times[n], (4 * n + 3) * 584) << n;
  EXPECT_EQ(e->Echo(0).stopped, 1);
  // The last repeat plays at level 8 x 14 + 1 whatever velocity was chosen for it.
  bool found = false;
  for (int v = 0; v < kMaxVoices; ++v) found = found || e->VoiceVelocityLevel(v) == 113;
  EXPECT_TRUE(found);
}

TEST(PerformanceEngineDelay, RepeatTimingUsesTheFastTickForSmallPerformances) {
  PerformanceRecord r = DelayRecord(0, 3, 99);
  r.pced.parts[0].maxNotes = 4;
  auto e = LoadedEngine(r);
  e->NoteOn(0, 60, 127);
  const std::vector<uint64_t> times = RepeatStarts(*e, 3000);
  ASSERT_GE(times.size(), 4u);
  // Delay time 0: repeat n at n x 486.666..., rounded to the nearest sample.
  const uint64_t expected[] = {1, 487, 973, 1460};  // repeat 0 is due at once and plays after the first sample
  for (int n = 0; n < 4; ++n) EXPECT_EQ(times[static_cast<std::size_t>(n)], expected[n]) << n;
}

TEST(PerformanceEngineDelay, LowLevelsStopBeforeTheFirstRepeatAndReleasesFollowTheKey) {
  auto quiet = LoadedEngine(DelayRecord(1, 7, 6));
  quiet->NoteOn(0, 60, 127);
  EXPECT_TRUE(RepeatStarts(*quiet, 5000).empty());
  EXPECT_EQ(quiet->Echo(0).stopped, 1);

  auto e = LoadedEngine(DelayRecord(1, 3, 99));
  e->NoteOn(0, 60, 127);
  testing::Skip(*e, 2 * 584 + 10);  // repeat 0 at 584, repeat 1 at 3 x 584
  ASSERT_EQ(e->Echo(0).repeatsStarted, 1);
  e->NoteOff(0, 60);
  EXPECT_EQ(e->Echo(0).releaseTime, static_cast<int64_t>(e->SampleCounter()));
  // The key went up at sample 1178, and 584 samples later, at 1762, repeat 0 is released. Repeat 1
  // started at 1752 but is still held, hence a count of one.
  testing::Skip(*e, 584);
  EXPECT_EQ(e->Echo(0).repeatsReleased, 1);
}

// The results fit a move of (n + 1) x (shift - 24) semitones followed by octave folding. Key 60
// with n 2 and shift 26 moves 3 x 2 up to 66; key 20 with shift 0 drops to -4 and folds up through
// 8 to 20; 13 stays but 12 becomes 24.
TEST(PerformanceEngineDelay, RepeatKeysFoldIntoTheKeyboard) {
  const struct { int key, n, shift, expected; } cases[] = {
      {100, 0, 36, 100}, {100, 1, 36, 100}, {60, 0, 24, 60}, {60, 2, 26, 66}, {20, 0, 0, 20}, {14, 0, 23, 13},
      {13, 0, 23, 24},
  };
  for (const auto& c : cases) EXPECT_EQ(EchoRepeatKey(c.key, c.n, c.shift), c.expected) << c.key << " " << c.n;
}

TEST(PerformanceEngineDelay, At64PendingEventsANewNoteSoundsWithoutRepeats) {
  PerformanceRecord r = DelayRecord(127, 7, 99);
  r.pced.parts[0].maxNotes = 32;
  auto e = LoadedEngine(r);
  // Nothing is rendered between these notes, so no event can finish and free its place. There are
  // twice as many notes as voices, which shows that a pending echo does not depend on its note
  // still having a voice.
  for (int k = 0; k < 64; ++k) e->NoteOn(0, k, 100);
  for (int i = 0; i < kEchoEventCount; ++i) ASSERT_EQ(e->Echo(i).busy, 1);
  EXPECT_EQ(e->NoteOn(0, 100, 100), 1u);
  for (int i = 0; i < kEchoEventCount; ++i) EXPECT_NE(e->Echo(i).key, 100);
}

TEST(PerformanceEnginePan, PanCurveValues) {
  const struct { int range, value; bool right; int expected; } cases[] = {
      {99, 0, true, 255},  {99, 127, true, 0},   {99, 0, false, 0},   {99, 127, false, 255},
      {99, 64, true, 128}, {99, 64, false, 127}, {0, 100, true, 0},   {0, 100, false, 0},
      {50, 100, true, 0},  {50, 100, false, 255}, {20, 100, true, 45}, {20, 100, false, 158},
      {150, 0, true, 255}, {99, 200, false, 255},
  };
  // At range 99 the two sides add up to 255, as 128 + 127 at value 64, while range 0 attenuates
  // neither. Range 150 and value 200 give the same results as 99 and 127.
  for (const auto& c : cases) {
    EXPECT_EQ(PanCurve(c.range, c.value, c.right), c.expected) << c.range << " " << c.value << " " << c.right;
  }
}

PerformanceRecord PanRecord(int select, int range) {
  PerformanceRecord r = MakeRecord({2, 2});
  r.pced.effectSelect = 2;
  r.effectData[kEffectPanSelect] = static_cast<uint8_t>(select);
  r.effectData[kEffectPanRange] = static_cast<uint8_t>(range);
  r.pced.parts[0].output = 1;
  r.pced.parts[1].output = 2;
  r.pced.parts[1].volume = 50;
  return r;
}

TEST(PerformanceEnginePan, VelocityPanAttenuatesTheSides) {
  auto e = LoadedEngine(PanRecord(1, 99));
  e->NoteOn(0, 60, 127);
  EXPECT_EQ(e->PanAttenuation(0), 255);  // left side, high velocity
  EXPECT_EQ(e->PanAttenuation(1), 0);
  // Left and right parts share the quietest part's volume (255 - 50 x 165 / 64).
  EXPECT_EQ(e->CommonPanAttenuation(0), 127);
  EXPECT_EQ(e->CommonPanAttenuation(1), 127);

  PerformanceRecord swapped = PanRecord(1, 99);
  swapped.effectData[kEffectPanDirection] = 1;
  auto s = LoadedEngine(swapped);
  s->NoteOn(0, 60, 127);
  EXPECT_EQ(s->PanAttenuation(0), 0);
  EXPECT_EQ(s->PanAttenuation(1), 255);
}

TEST(PerformanceEnginePan, WithoutBothSidesOrRangeTheVolumesStayTheParts) {
  // Sharing a volume needs one part on each side and a range above 0. Otherwise the common
  // attenuation reads -1, meaning that it does not apply.
  PerformanceRecord leftOnly = PanRecord(1, 99);
  leftOnly.pced.parts[1].output = 1;
  auto e = LoadedEngine(leftOnly);
  EXPECT_EQ(e->CommonPanAttenuation(0), -1);
  auto flat = LoadedEngine(PanRecord(2, 0));
  flat->NoteOn(0, 100, 90);
  EXPECT_EQ(flat->PanAttenuation(0), 0);
  EXPECT_EQ(flat->PanAttenuation(1), 0);
  EXPECT_EQ(flat->CommonPanAttenuation(0), -1);
}

TEST(PerformanceEnginePan, LfoPanFollowsTheVibratoPhase) {
  auto e = LoadedEngine(PanRecord(0, 99));
  // Phase 0x3FFF - VIB[speed of an INIT voice]: c = phase >> 7, g = c / 2.
  const int phase = e->VibratoPhase(0);
  // The 16-bit phase gives c from 0 to 511, which folds at 256 into a triangle g from 0 to 127.
  // For phase 0x3FFF, c is 127 and g is 63, so the table indexes are 125 for the left and 127 for
  // the right.
  const int c = phase >> 7;
  const int g = (c < 256 ? c : 511 - c) / 2;
  EXPECT_EQ(e->PanAttenuation(0), kVolumeTable[std::min((g * 255) >> 7, 255)]);
  EXPECT_EQ(e->PanAttenuation(1), kVolumeTable[std::min(((127 - g) * 255) >> 7, 255)]);
}

}  // namespace
}  // namespace qrvn
