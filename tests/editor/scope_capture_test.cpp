/*
 * Checks the capture that the audio thread fills for the scope: raw samples, groups of minima and
 * maxima, note events and cycle marks, each in a ring. Writing goes between BeginBlock and
 * EndBlock, and EndBlock publishes the counters that a reader may rely on. Prepare sets the rate
 * and starts the counters over. The last tests cover the scope's configuration, which arrives as
 * JSON and is clamped.
 */
#include "editor/protocol/scope_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/resident_bytes.h"

namespace qrvn {
namespace {

// The expected decimation is the rate divided by 2000 and rounded, so a group spans about half a
// millisecond: 44100 gives 22, and 5000 gives 2.5 and thus 3. Rates of 1000 and below are replaced
// by 48000.
TEST(ScopeCapture, PrepareSetsDecimationFromRate) {
  struct Case {
    double rate;
    double expectRate;
    uint32_t decimation;
  };
  const Case cases[] = {{44100, 44100, 22}, {48000, 48000, 24}, {96000, 96000, 48}, {0, 48000, 24},
                        {1000, 48000, 24},   {1001, 1001, 1},     {-5, 48000, 24},    {5000, 5000, 3}};
  // The same capture runs through all cases, so each Prepare has to replace the previous rate
  // completely.
  ScopeCapture c;
  for (const auto& k : cases) {
    c.Prepare(k.rate);
    EXPECT_EQ(c.SampleRate(), k.expectRate) << k.rate;
    EXPECT_EQ(c.Decimation(), k.decimation) << k.rate;
  }
}

TEST(ScopeCapture, PrepareClearsCountersKeepsActiveAndRaisesGeneration) {
  ScopeCapture c;
  c.SetActive(true);
  c.BeginBlock();
  // The note is never released, so the held count checked after Prepare shows that held notes are
  // cleared too.
  c.BlockNoteOn(60, 0);
  for (int i = 0; i < 100; ++i) c.Write(0.5f, 0.25f);
  c.EndBlock();
  EXPECT_EQ(c.PublishedCounter(), 100);
  EXPECT_EQ(c.PublishedDecimatedCounter(), 4);  // 100 / 24
  EXPECT_EQ(c.PublishedEventCount(), 1);
  // The generation lets a reader notice a reset that the counters alone might not show.
  const int32_t g = c.ResetGeneration();

  c.Prepare(96000);
  EXPECT_TRUE(c.IsActive());
  EXPECT_EQ(c.ResetGeneration(), g + 1);
  EXPECT_EQ(c.PublishedCounter(), 0);
  EXPECT_EQ(c.PublishedDecimatedCounter(), 0);
  EXPECT_EQ(c.PublishedEventCount(), 0);
  EXPECT_EQ(c.HeldCount(), 0u);
  // The rings keep what they held.
  EXPECT_EQ(c.Sample(0, 0), 0.5f);
  EXPECT_EQ(c.Sample(1, 0), 0.25f);
}

// An event is its sample time times 4, plus 1 for a note-on or 2 for a release. The first three
// are 10 * 4 + 1 = 41, 20 * 4 + 1 = 81 and 30 * 4 + 2 = 122.
TEST(ScopeCapture, NoteEventsAndHeldNotes) {
  ScopeCapture c;
  c.RecordNoteOn(60, 10);
  c.RecordNoteOn(60, 20);  // the same note again: an event, but held once
  EXPECT_EQ(c.HeldCount(), 1u);
  c.RecordNoteOff(60, 30);
  c.RecordNoteOff(60, 40);  // not held any more: nothing
  c.RecordNoteOff(61, 40);
  c.RecordAllNotesOff(50);  // nothing held: nothing
  ASSERT_EQ(c.EventCount(), 3);
  EXPECT_EQ(c.Event(0), 41u);
  EXPECT_EQ(c.Event(1), 81u);
  EXPECT_EQ(c.Event(2), 122u);
  EXPECT_EQ(c.HeldCount(), 0u);

  c.RecordNoteOn(-1, 5);   // out of range: recorded, never held
  c.RecordNoteOn(128, -7);  // negative time is stored as 0
  EXPECT_EQ(c.HeldCount(), 0u);
  EXPECT_EQ(c.Event(3), 21u);
  EXPECT_EQ(c.Event(4), 1u);

  c.RecordNoteOn(1, 60);
  c.RecordNoteOn(2, 60);
  // A release is recorded only when the last held note ends, so the count stays at 3 + 2 + 2 = 7
  // until the call that ends them all.
  c.RecordNoteOff(1, 70);  // one note still held: no release
  EXPECT_EQ(c.EventCount(), 7);
  c.RecordAllNotesOff(80);
  EXPECT_EQ(c.EventCount(), 8);
  EXPECT_EQ(c.Event(7), 80u * 4 + 2);
  EXPECT_EQ(c.HeldCount(), 0u);
}

TEST(ScopeCapture, EventRingWrapsAt256) {
  ScopeCapture c;
  // Note -1 is never held but still leaves one event per call.
  for (int i = 0; i < 300; ++i) c.RecordNoteOn(-1, i);
  EXPECT_EQ(c.EventCount(), 300);
  EXPECT_EQ(c.Event(299), 299u * 4 + 1);
  // Index 43 shares its cell with 299, so the older event is gone: a reader must not go back more
  // than 256 events.
  EXPECT_EQ(c.Event(299 - 256), 299u * 4 + 1);  // same cell
}

TEST(ScopeCapture, InactiveBlockWritesNothingAndKeepsPublishedCounters) {
  ScopeCapture c;
  // The return value says whether the block is being captured; the note that follows is dropped.
  EXPECT_FALSE(c.BeginBlock());
  c.BlockNoteOn(60, 3);
  c.EndBlock();
  EXPECT_EQ(c.EventCount(), 0);
  c.SetActive(true);
  c.BeginBlock();
  for (int i = 0; i < 10; ++i) c.Write(1.0f, 1.0f);
  c.EndBlock();
  c.SetActive(false);
  // An empty inactive block must not publish anything over the 10 samples counted before.
  c.BeginBlock();
  c.EndBlock();
  EXPECT_EQ(c.PublishedCounter(), 10);
}

// A reader may look at positions not yet written, so zero has to be a valid resting value in each
// ring.
TEST(ScopeCapture, RingsReadZeroUntilWritten) {
  ScopeCapture c;
  for (int32_t source = 0; source < 2; ++source) {
    for (int64_t i = 0; i < kScopeSampleRingSize; ++i) ASSERT_EQ(c.Sample(source, i), 0.0f) << source << " " << i;
    for (int64_t g = 0; g < kScopeGroupRingSize; ++g) {
      ASSERT_EQ(c.GroupMin(source, g), 0.0f) << source << " " << g;
      ASSERT_EQ(c.GroupMax(source, g), 0.0f) << source << " " << g;
    }
  }
  for (int64_t i = 0; i < kScopeCrossingRingSize; ++i) ASSERT_EQ(c.Crossing(i), 0) << i;
  for (int64_t i = 0; i < kScopeEventRingSize; ++i) ASSERT_EQ(c.Event(i), 0u) << i;

  // A write lands in its own cells only; the other source and the rest stay zero.
  c.SetActive(true);
  c.BeginBlock();
  c.Write(0.5f, -0.25f);
  c.EndBlock();
  EXPECT_EQ(c.Sample(0, 0), 0.5f);
  EXPECT_EQ(c.Sample(1, 0), -0.25f);
  EXPECT_EQ(c.Sample(0, 1), 0.0f);
  EXPECT_EQ(c.Sample(1, kScopeSampleRingSize - 1), 0.0f);
}

using test::ResidentBytes;

TEST(ScopeCapture, IdleRingsAreNotMadeResident) {
  // Eight captures hold about 13 MB of rings; cleared eagerly, they would all
  // be resident before the scope ever ran.
  const long before = ResidentBytes();
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<ScopeCapture>> captures;
  // The vector keeps all eight alive until the second measurement.
  for (int i = 0; i < 8; ++i) captures.push_back(std::make_unique<ScopeCapture>());
  for (auto& c : captures) {
    c->Prepare(44100.0);
    c->BeginBlock();  // inactive: the audio thread writes no samples
    c->BlockNoteOn(60, 0);
    c->EndBlock();
  }
  // 2 MiB leaves room for the allocator and the test itself, yet is far below the size of the
  // rings.
  EXPECT_LT(ResidentBytes() - before, 2 * 1024 * 1024);
}

TEST(ScopeCapture, BlockNoteTimesCountFromTheBlockStart) {
  ScopeCapture c;
  c.SetActive(true);
  c.BeginBlock();
  // These 64 samples move the start of the next block to position 64, so the offsets 5 and 9
  // become 69 and 73 and the events 277 and 294.
  for (int i = 0; i < 64; ++i) c.Write(0.0f, 0.0f);
  c.EndBlock();
  c.BeginBlock();
  c.BlockNoteOn(60, 5);
  c.BlockAllNotesOff(9);
  c.EndBlock();
  EXPECT_EQ(c.Event(0), (64u + 5) * 4 + 1);
  EXPECT_EQ(c.Event(1), (64u + 9) * 4 + 2);
}

TEST(ScopeCapture, GroupsHoldMinimaAndMaximaOfEachSource) {
  ScopeCapture c;
  c.Prepare(48000);
  c.SetActive(true);
  c.BeginBlock();
  // 48 samples are two groups of 24 at this rate, holding 0 to 23 and 24 to 47. The second source
  // is negated, so in its second group the minimum is -47 and the maximum -24, which would reveal
  // swapped sources or bounds.
  for (int i = 0; i < 48; ++i) c.Write(static_cast<float>(i), -static_cast<float>(i));
  c.Write(7.0f, 7.0f);  // the third group has begun, not ended
  c.EndBlock();
  EXPECT_EQ(c.PublishedDecimatedCounter(), 2);
  EXPECT_EQ(c.GroupMin(0, 0), 0.0f);
  EXPECT_EQ(c.GroupMax(0, 0), 23.0f);
  EXPECT_EQ(c.GroupMin(0, 1), 24.0f);
  EXPECT_EQ(c.GroupMax(0, 1), 47.0f);
  EXPECT_EQ(c.GroupMin(1, 1), -47.0f);
  EXPECT_EQ(c.GroupMax(1, 1), -24.0f);
}

TEST(ScopeCapture, CycleMarksLieOnCycleStarts) {
  ScopeCapture c;
  c.Prepare(48000);
  c.SetActive(true);
  c.BeginBlock();
  c.SetBlockFrequency(480.0);  // exactly 100 samples per cycle
  for (int i = 0; i < 1000; ++i) c.Write(0.0f, 0.0f);
  c.EndBlock();
  const int64_t n = c.PublishedCrossingCount();
  // The tenth mark falls right at the end of the 1000 samples and may round to either side, so
  // nine are enough.
  ASSERT_GE(n, 9);
  for (int64_t i = 1; i < n; ++i) {
    // Marks are fixed-point positions with 16 fraction bits: 65536 stands for one sample.
    EXPECT_NEAR((c.Crossing(i) - c.Crossing(i - 1)) / 65536.0, 100.0, 1e-3);
    EXPECT_NEAR(c.Crossing(i) / 65536.0, 100.0 * (i + 1), 1e-3);
  }
  // No frequency: no marks.
  c.BeginBlock();
  c.SetBlockFrequency(0.0);
  for (int i = 0; i < 1000; ++i) c.Write(0.0f, 0.0f);
  c.EndBlock();
  EXPECT_EQ(c.PublishedCrossingCount(), n);
}

// Cycles are cut to a whole number and held within 1 to 8, envSeconds within 0.05 to 10. Words
// must match in lower case and values must have the right type; otherwise the field keeps its
// default.
TEST(ScopeConfig, ParsingAndClamping) {
  struct Case {
    std::string json;
    int32_t mode, source, cycles;
    double envSeconds;
    bool active;
  };
  const Case cases[] = {
      {R"({"active":true,"mode":"env","source":"post","cycles":4,"envSeconds":3})", 1, 1, 4, 3.0, true},
      {R"({"cycles":3.7,"active":true})", 0, 0, 3, 2.0, true},
      {R"({"cycles":0})", 0, 0, 1, 2.0, false},
      {R"({"cycles":99})", 0, 0, 8, 2.0, false},
      {R"({"cycles":-1e300})", 0, 0, 1, 2.0, false},
      {R"({"envSeconds":60})", 0, 0, 2, 10.0, false},
      {R"({"envSeconds":0.001})", 0, 0, 2, 0.05, false},
      {R"({"mode":"ENV","source":"pre"})", 0, 0, 2, 2.0, false},
      {R"({"mode":1,"cycles":"4","active":"true"})", 0, 0, 2, 2.0, false},
  };
  for (const auto& k : cases) {
    ScopeConfig cfg;
    // Starts as true, so the cases without "active" show that leaving it out turns the scope off.
    bool active = true;
    ASSERT_TRUE(ParseScopeConfig(static_cast<int32_t>(k.json.size()), k.json.data(), cfg, active)) << k.json;
    EXPECT_EQ(cfg.mode, k.mode) << k.json;
    EXPECT_EQ(cfg.source, k.source) << k.json;
    EXPECT_EQ(cfg.cycles, k.cycles) << k.json;
    EXPECT_EQ(cfg.envSeconds, k.envSeconds) << k.json;
    EXPECT_EQ(active, k.active) << k.json;
  }
}

TEST(ScopeConfig, MissingKeysKeepTheCurrentValues) {
  // None of these are the defaults, so a field reset by mistake would show.
  ScopeConfig cfg{1, 1, 8, 5.0};
  bool active = false;
  const std::string j = R"({"active":true})";
  ASSERT_TRUE(ParseScopeConfig(static_cast<int32_t>(j.size()), j.data(), cfg, active));
  EXPECT_EQ(cfg.mode, 1);
  EXPECT_EQ(cfg.source, 1);
  EXPECT_EQ(cfg.cycles, 8);
  EXPECT_EQ(cfg.envSeconds, 5.0);
  EXPECT_TRUE(active);
}

TEST(ScopeConfig, UnusablePayloadChangesNothing) {
  for (const std::string j : {"", "not json", "[1,2]", "42"}) {
    ScopeConfig cfg{1, 1, 8, 5.0};
    bool active = true;
    // The empty payload is passed as a null pointer, as a message without data would be.
    EXPECT_FALSE(ParseScopeConfig(static_cast<int32_t>(j.size()), j.empty() ? nullptr : j.data(), cfg, active)) << j;
    // Unlike an object without "active", a payload that cannot be used does not switch the scope
    // off.
    EXPECT_TRUE(active);
    EXPECT_EQ(cfg.cycles, 8);
  }
}

}  // namespace
}  // namespace qrvn
