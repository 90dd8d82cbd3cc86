#include "effects/arpeggiator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qrvn::dsp {
namespace {

struct Ev {
  int64_t pos;  // absolute sample position over all blocks
  bool on;
  int note;
  int channel;
  double velocity;
};

// Runs `blocks` blocks of `blockLength` samples and returns every event with
// its absolute position. While the transport runs the position advances with
// the arpeggiator's tempo.
std::vector<Ev> RunBlocks(Arpeggiator& arp, int blocks, int blockLength = 512, bool transport = false,
                    double ppqStart = 0.0) {
  std::vector<Ev> out;
  ArpEvent buf[256];
  const double beatsPerSample = arp.Tempo() / 60.0 / arp.SampleRate();
  for (int b = 0; b < blocks; ++b) {
    const int64_t base = static_cast<int64_t>(b) * blockLength;
    const double ppq = ppqStart + static_cast<double>(base) * beatsPerSample;
    const int n = arp.GenerateEvents(blockLength, buf, 256, ppq, transport);
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(buf[i].offset, 0);
      EXPECT_LT(buf[i].offset, blockLength);
      out.push_back({base + buf[i].offset, buf[i].on != 0, buf[i].note, buf[i].channel, buf[i].velocity});
    }
  }
  return out;
}

std::vector<int> OnNotes(const std::vector<Ev>& evs) {
  std::vector<int> notes;
  for (const Ev& e : evs)
    if (e.on) notes.push_back(e.note);
  return notes;
}

std::vector<int64_t> OnPositions(const std::vector<Ev>& evs) {
  std::vector<int64_t> pos;
  for (const Ev& e : evs)
    if (e.on && (pos.empty() || pos.back() != e.pos)) pos.push_back(e.pos);
  return pos;
}

// Normalised value selecting choice c of n.
double Choice(int c, int n) { return static_cast<double>(c) / (n - 1); }

// 48 kHz, 120 BPM, "1/16": one step every 6000 samples with no swing.
void ConfigureArp(Arpeggiator& arp, int pattern, int octaves) {
  arp.Prepare(48000.0);
  arp.SetTempo(120.0);
  arp.SetParam(0, Choice(pattern, 6));
  arp.SetParam(1, Choice(octaves - 1, 4));
}

TEST(ArpeggiatorPatterns, StepSequencesFromHeldKeys) {
  struct Case {
    const char* name;
    int pattern;
    int octaves;
    std::vector<int> keys;  // in the order struck
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"Up range 2", Arpeggiator::kUp, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
      {"Down range 2", Arpeggiator::kDown, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
      {"Up-Down range 1", Arpeggiator::kUpDown, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67, 64}},
      {"Up-Down one key", Arpeggiator::kUpDown, 1, {62}, {62, 62, 62}},
      {"Played", Arpeggiator::kPlayed, 1, {67, 60, 64}, {67, 60, 64, 67}},
      // xorshift32 from 0x243F6A88, each state mod 6 over {60, 64, 67} x 2 octaves.
      {"Random range 2", Arpeggiator::kRandom, 2, {60, 64, 67}, {79, 79, 67, 76, 79, 67, 64, 79, 60, 72}},
      // Key 120: the step to 132 has no note, so the step after it is taken at once.
      {"Up past 127", Arpeggiator::kUp, 2, {120}, {120, 120, 120}},
  };
  for (const Case& c : cases) {
    Arpeggiator arp;
    ConfigureArp(arp, c.pattern, c.octaves);
    for (int k : c.keys) arp.NoteOn(k, 0.8, 2);
    const int steps = static_cast<int>(c.expected.size());
    // Step k starts at sample 6000 k; stop just after the last one.
    const int blocks = (6000 * (steps - 1)) / 500 + 1;
    const std::vector<Ev> evs = RunBlocks(arp, blocks, 500);
    EXPECT_EQ(OnNotes(evs), c.expected) << c.name;
  }
}

TEST(ArpeggiatorPatterns, ChordStrikesAllKeysPerOctave) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kChord, 3);
  arp.NoteOn(64, 1.0, 0);
  arp.NoteOn(60, 1.0, 0);
  const std::vector<Ev> evs = RunBlocks(arp, 37, 500);  // steps at 0, 6000, 12000, 18000
  EXPECT_EQ(OnNotes(evs), (std::vector<int>{60, 64, 72, 76, 84, 88, 60, 64}));
  EXPECT_EQ(OnPositions(evs), (std::vector<int64_t>{0, 6000, 12000, 18000}));
}

TEST(ArpeggiatorTiming, StoppedTransportStepLengthsWithSwing) {
  struct Case {
    double swingParam;
    std::vector<int64_t> positions;
  };
  const Case cases[] = {
      {0.0, {0, 6000, 12000, 18000, 24000}},  // swing 0.5: even steps
      {1.0, {0, 9000, 12000, 21000, 24000}},  // swing 0.75: 9000 then 3000
  };
  for (const Case& c : cases) {
    Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
    arp.SetParam(4, c.swingParam);
    arp.NoteOn(60, 1.0, 0);
    // Odd block length so steps land inside blocks, not on their edges.
    const std::vector<Ev> evs = RunBlocks(arp, 24001 / 333 + 1, 333);
    EXPECT_EQ(OnPositions(evs), c.positions) << "swing param " << c.swingParam;
  }
}

TEST(ArpeggiatorTiming, GateAndNoteOffsAtSixtyFourthNotes) {
  // "1/64" at 120 BPM and 48 kHz is 1500 samples; gate 0.05 sounds 75 of them.
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.SetParam(2, 0.0);
  arp.SetParam(3, 0.0);
  arp.NoteOn(60, 1.0, 5);
  const std::vector<Ev> evs = RunBlocks(arp, 4, 1000);
  ASSERT_EQ(evs.size(), 6u);
  const int64_t expectedPos[6] = {0, 75, 1500, 1575, 3000, 3075};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(evs[i].pos, expectedPos[i]) << i;
    EXPECT_EQ(evs[i].on, i % 2 == 0) << i;
    EXPECT_EQ(evs[i].note, 60);
    EXPECT_EQ(evs[i].channel, evs[i].on ? 5 : 0);
    EXPECT_EQ(evs[i].velocity, evs[i].on ? 1.0 : 0.0);
  }
}

TEST(ArpeggiatorTiming, RunningTransportFollowsTheBeatGrid) {
  // "1/8" (0.5 beat): 24000 samples per beat at 120 BPM and 48 kHz.
  struct Case {
    double ppq;
    double swingParam;
    int64_t secondStep;  // samples from the first step to the second
  };
  const Case cases[] = {
      {1.3, 0.0, 4800},   // next step at beat 1.5
      {1.3, 1.0, 10800},  // swing 0.75: at beat 1.75
      {1.8, 1.0, 4800},   // swing 0.75, past the off-beat: at beat 2.0
      {1.5, 0.0, 12000},  // exactly on a step: the next grid point
  };
  for (const Case& c : cases) {
    Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
    arp.SetParam(2, Choice(6, 12));
    arp.SetParam(4, c.swingParam);
    arp.NoteOn(60, 1.0, 0);
    const std::vector<Ev> evs = RunBlocks(arp, 1, 16000, true, c.ppq);
    const std::vector<int64_t> pos = OnPositions(evs);
    ASSERT_GE(pos.size(), 2u) << "ppq " << c.ppq;
    EXPECT_EQ(pos[0], 0);
    // The grid distance in beats times samples per beat may land a hair
    // below the whole sample, which the offset floors.
    EXPECT_NEAR(static_cast<double>(pos[1]), static_cast<double>(c.secondStep), 1.0)
        << "ppq " << c.ppq << " swing " << c.swingParam;
  }
}

TEST(ArpeggiatorTiming, RunningGridAcrossBlocksWithSwing) {
  // Swing 0.75 at "1/8" from beat 0: steps at 0, 0.75, 1, 1.75, 2 beats.
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.SetParam(2, Choice(6, 12));
  arp.SetParam(4, 1.0);
  arp.NoteOn(60, 1.0, 0);
  const std::vector<Ev> evs = RunBlocks(arp, 48001 / 480 + 1, 480, true, 0.0);
  EXPECT_EQ(OnPositions(evs), (std::vector<int64_t>{0, 18000, 24000, 42000, 48000}));
}

TEST(ArpeggiatorTiming, NonFinitePositionCountsAsStoppedTransport) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (double q : bad) {
    Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
    arp.NoteOn(60, 1.0, 0);
    std::vector<Ev> evs;
    ArpEvent buf[256];
    for (int b = 0; b < 13; ++b) {
      const int n = arp.GenerateEvents(1000, buf, 256, q, true);
      for (int i = 0; i < n; ++i) evs.push_back({b * 1000LL + buf[i].offset, buf[i].on != 0, buf[i].note, 0, 0});
    }
    EXPECT_EQ(OnPositions(evs), (std::vector<int64_t>{0, 6000, 12000}));
  }
}

TEST(ArpeggiatorLegato, RepeatedNoteIsStruckAgainAndOthersOverlap) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.SetParam(3, 1.0);  // gate 1: legato
  arp.NoteOn(60, 1.0, 0);
  std::vector<Ev> evs = RunBlocks(arp, 2, 4000);  // steps at 0 and 6000
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_TRUE(evs[0].on);
  EXPECT_EQ(evs[0].pos, 0);
  // Struck again: note off then note on at the same offset.
  EXPECT_FALSE(evs[1].on);
  EXPECT_EQ(evs[1].note, 60);
  EXPECT_EQ(evs[1].pos, 6000);
  EXPECT_TRUE(evs[2].on);
  EXPECT_EQ(evs[2].pos, 6000);

  Arpeggiator two;
    ConfigureArp(two, Arpeggiator::kUp, 1);
  two.SetParam(3, 1.0);
  two.NoteOn(60, 1.0, 0);
  two.NoteOn(64, 1.0, 0);
  evs = RunBlocks(two, 2, 4000);
  ASSERT_EQ(evs.size(), 3u);
  // 64 starts before 60 ends, both at the step.
  EXPECT_TRUE(evs[1].on);
  EXPECT_EQ(evs[1].note, 64);
  EXPECT_FALSE(evs[2].on);
  EXPECT_EQ(evs[2].note, 60);
  EXPECT_EQ(evs[2].pos, 6000);
}

TEST(ArpeggiatorNotes, ReleasingAllKeysStopsAndUntiedNotesEndByGate) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.NoteOn(60, 1.0, 0);
  std::vector<Ev> evs = RunBlocks(arp, 1, 1000);
  ASSERT_EQ(evs.size(), 1u);
  arp.NoteOff(60);
  EXPECT_EQ(arp.HeldCount(), 0);
  evs = RunBlocks(arp, 12, 1000);  // note off by gate at 3000; step at 6000 finds nothing
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_FALSE(evs[0].on);
  EXPECT_EQ(evs[0].pos, 2000);  // 3000 - the first 1000-sample block
  EXPECT_FALSE(arp.IsRunning());
}

TEST(ArpeggiatorNotes, SeventeenthKeyIsNotHeldButCountsAsDown) {
  Arpeggiator arp;
  for (int k = 0; k < 17; ++k) arp.NoteOn(40 + k, 1.0, 0);
  EXPECT_EQ(arp.HeldCount(), 16);
  EXPECT_EQ(arp.KeysDownCount(), 17);
  EXPECT_EQ(arp.HeldNoteAt(15), 55);
  arp.NoteOn(-1, 1.0, 0);
  arp.NoteOn(128, 1.0, 0);
  arp.NoteOff(200);
  EXPECT_EQ(arp.KeysDownCount(), 17);
}

TEST(ArpeggiatorHold, LatchReplaceAndRelease) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.SetParam(5, 1.0);
  arp.NoteOn(60, 1.0, 0);
  arp.NoteOn(64, 1.0, 0);
  RunBlocks(arp, 1, 1000);
  arp.NoteOff(60);
  arp.NoteOff(64);
  EXPECT_EQ(arp.HeldCount(), 2);
  // All keys up: the pattern keeps running (step at 6000 plays 64).
  std::vector<Ev> evs = RunBlocks(arp, 6, 1000);
  EXPECT_EQ(OnNotes(evs), (std::vector<int>{64}));
  // A new key after all keys are up replaces the chord and restarts at step 0
  // at the start of the next block.
  arp.NoteOn(67, 1.0, 0);
  EXPECT_EQ(arp.HeldCount(), 1);
  EXPECT_EQ(arp.HeldNoteAt(0), 67);
  evs = RunBlocks(arp, 1, 1000);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(OnNotes(evs), (std::vector<int>{67}));
  EXPECT_EQ(evs.back().pos, 0);
  // While 67 is down, another key adds to the chord.
  arp.NoteOn(70, 1.0, 0);
  EXPECT_EQ(arp.HeldCount(), 2);
  arp.NoteOff(67);
  arp.NoteOff(70);

  // Hold off: the parameter only records the request; the released notes go
  // when the audio thread next runs the arpeggiator, and the step after that
  // stops the pattern.
  arp.SetParam(5, 0.0);
  EXPECT_EQ(arp.HeldCount(), 2);
  evs = RunBlocks(arp, 12, 1000);
  EXPECT_EQ(arp.HeldCount(), 0);
  EXPECT_TRUE(OnNotes(evs).empty());
  EXPECT_FALSE(arp.IsRunning());
}

TEST(ArpeggiatorHold, HoldOffKeepsKeysStillDown) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  arp.SetParam(5, 1.0);
  arp.NoteOn(60, 1.0, 0);
  arp.NoteOn(64, 1.0, 0);
  arp.NoteOff(60);
  arp.SetParam(5, 0.0);
  arp.SetParam(5, 1.0);  // off and on again before the audio thread looks
  arp.NoteOff(99);       // any note input applies the pending release
  EXPECT_EQ(arp.HeldCount(), 1);
  EXPECT_EQ(arp.HeldNoteAt(0), 64);
}

TEST(ArpeggiatorLifecycle, ResetClearsNotesAndAdvancesGeneration) {
  Arpeggiator arp;
    ConfigureArp(arp, Arpeggiator::kUp, 1);
  const int32_t g0 = arp.ResetGeneration();
  arp.NoteOn(60, 1.0, 0);
  RunBlocks(arp, 1, 100);
  EXPECT_EQ(arp.SoundingCount(), 1);
  arp.Reset();
  EXPECT_EQ(arp.ResetGeneration(), g0 + 1);
  EXPECT_EQ(arp.HeldCount(), 0);
  EXPECT_EQ(arp.SoundingCount(), 0);
  EXPECT_EQ(arp.KeysDownCount(), 0);
  EXPECT_FALSE(arp.IsRunning());
  // No note offs after a reset: the caller releases what it played.
  EXPECT_TRUE(RunBlocks(arp, 20, 1000).empty());
  arp.Prepare(-5.0);
  EXPECT_EQ(arp.ResetGeneration(), g0 + 2);
  EXPECT_EQ(arp.SampleRate(), 48000.0);
}

TEST(ArpeggiatorLifecycle, ParametersClampAndTempoIgnoresBadValues) {
  Arpeggiator arp;
  EXPECT_EQ(arp.PatternIndex(), 0);
  EXPECT_EQ(arp.Octaves(), 1);
  EXPECT_EQ(arp.NoteValueIndex(), 3);
  EXPECT_DOUBLE_EQ(arp.Gate(), 0.5);
  EXPECT_DOUBLE_EQ(arp.Swing(), 0.5);
  EXPECT_FALSE(arp.Hold());
  arp.SetParam(0, 1.7);
  arp.SetParam(1, 1.7);
  arp.SetParam(2, 1.7);
  arp.SetParam(3, -0.3);
  arp.SetParam(4, 1.7);
  arp.SetParam(5, 0.5);
  arp.SetParam(6, 1.0);  // ignored
  EXPECT_EQ(arp.PatternIndex(), 5);
  EXPECT_EQ(arp.Octaves(), 4);
  EXPECT_EQ(arp.NoteValueIndex(), 11);
  EXPECT_DOUBLE_EQ(arp.Gate(), 0.05);
  EXPECT_DOUBLE_EQ(arp.Swing(), 0.75);
  EXPECT_TRUE(arp.Hold());
  arp.SetParam(1, 0.5 / 3.0);  // first value of the next choice
  EXPECT_EQ(arp.Octaves(), 2);
  arp.SetTempo(90.0);
  arp.SetTempo(0.0);
  arp.SetTempo(-10.0);
  arp.SetTempo(std::nan(""));
  EXPECT_EQ(arp.Tempo(), 90.0);
}

TEST(ArpeggiatorLifecycle, FullEventArrayDropsEventsButKeepsTime) {
  Arpeggiator a;
    ConfigureArp(a, Arpeggiator::kChord, 1);
  Arpeggiator b;
    ConfigureArp(b, Arpeggiator::kChord, 1);
  for (int k : {60, 62, 64, 65}) {
    a.NoteOn(k, 1.0, 0);
    b.NoteOn(k, 1.0, 0);
  }
  ArpEvent small[2];
  EXPECT_EQ(a.GenerateEvents(1000, small, 2, 0.0, false), 2);
  EXPECT_EQ(a.SoundingCount(), 4);
  EXPECT_EQ(a.GenerateEvents(0, small, 2, 0.0, false), 0);
  EXPECT_EQ(a.GenerateEvents(100, nullptr, 2, 0.0, false), 0);
  // After the overfull block both run in step.
  RunBlocks(b, 1, 1000);
  EXPECT_EQ(OnPositions(RunBlocks(a, 12, 1000)), OnPositions(RunBlocks(b, 12, 1000)));
}

}  // namespace
}  // namespace qrvn::dsp
