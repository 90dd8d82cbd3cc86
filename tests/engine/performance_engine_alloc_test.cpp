// Fails when the Performance engine allocates on the audio path: the test
// program's global allocation functions count calls between a start and a stop.
#include <gtest/gtest.h>

#include <vector>

#include "common/allocation_counter.h"
#include "engine/performance_engine.h"
#include "performance_engine_test_support.h"

namespace qrvn {
namespace {

using K = PerformanceEditKind;
using testing::MakeEdit;

// The engine, record, buffers and edit list are all built before counting starts, so their own
// allocations stay out of the total. The count then covers loading, MIDI, edits and rendering as
// one span and must end at 0.
TEST(PerformanceEngineNoAlloc, LoadMidiEditsAndRenderingNeverAllocate) {
  auto engine = std::make_unique<PerformanceEngine>();
  auto record = std::make_unique<PerformanceRecord>(testing::MakeRecord({4, 4, 4, 4, 2, 2}));
  for (auto& v : record->voices) v = testing::LoudVoice();
  record->lfoOwn[3] = true;
  record->voices[1][kVpPolyMono] = 1;
  std::vector<float> left(1024), right(1024);
  std::vector<PerformanceEdit> edits;
  // One edit for each kind. Kinds from kFirstCommonEditKind up address no part and take -1; the
  // others are spread over the six parts by kind % 6. The value is 1 except for the kinds singled
  // out below.
  for (int kind = 0; kind < kPerformanceEditKindCount; ++kind) {
    const bool common = kind >= kFirstCommonEditKind;
    PerformanceEdit e = MakeEdit(static_cast<K>(kind), common ? -1 : kind % 6, 0, 1);
    if (kind == static_cast<int>(K::PartVoiceParam)) e.index = kVpFeedback;
    if (kind == static_cast<int>(K::MicroTuneOctave) || kind == static_cast<int>(K::MicroTuneFull)) e.value = 4000;
    if (kind == static_cast<int>(K::NameChar)) e.value = 66;
    e.hasVoice = true;
    edits.push_back(e);
  }

  // Nothing between here and the stop may allocate in the test itself either, since the count
  // covers the whole program.
  testing::StartCountingAllocations();
  engine->SetPolyphony(32);
  ASSERT_TRUE(engine->ApplyPerformance(*record));
  const int messages[][3] = {{0x90, 60, 100}, {0x90, 64, 90}, {0xB0, 1, 90}, {0xB0, 2, 30}, {0xB0, 4, 100},
                             {0xB0, 7, 80},   {0xB0, 10, 20}, {0xB0, 64, 127}, {0xE0, 0, 90}, {0xD0, 40, 0},
                             {0x80, 60, 0},   {0xB0, 65, 0},  {0xB0, 64, 0},   {0xB0, 123, 0}, {0x90, 67, 70}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& m : messages) engine->HandleMidi(m[0], m[1], m[2]);
    engine->Render(left.data(), right.data(), 1024);
  }
  // Results are not checked, so a refused edit is held to the same rule as an applied one. The new
  // note after each edit makes the engine start a voice in whatever state the edit left.
  for (const PerformanceEdit& e : edits) {
    engine->ApplyEdit(e, *record, true, 1);
    engine->NoteOn(0, 72, 100);
    engine->Render(left.data(), right.data(), 300);
  }
  engine->SetMasterTune(15.0);
  engine->SetSoloPart(2);
  engine->GetScopeFrequency();
  engine->SetPolyphony(16);
  engine->Render(left.data(), right.data(), 1024);
  EXPECT_EQ(testing::StopCountingAllocations(), 0);
}

}  // namespace
}  // namespace qrvn
