// The active Performance and the single-voice selection: the fresh instance,
// switching modes with the effects of each, the restore point across modes,
// the edit entry points, renames, part names and table bulks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "plugin/quorvane_test_support.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/tuning_tables.h"

namespace qrvn::testing {
namespace {

using nlohmann::json;
using Selection = QuorvaneFixture;

PerformanceRecord InitSingle() {
  PerformanceRecord r;
  const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
  EXPECT_TRUE(entry.has_value());
  EXPECT_TRUE(PerformanceFromJson(json::parse(entry->document), r));
  return r;
}

// The part index is zero-based and the value is passed on unchecked, so a test can hand over 400
// to see it refused by ApplyPerformanceEdit.
PerformanceEdit VolumeEdit(int32_t part, int32_t value) {
  PerformanceEdit e;
  e.kind = static_cast<int32_t>(PerformanceEditKind::Volume);
  e.part = part;
  e.value = value;
  return e;
}

// Gives the generation as decimal text, the form ApplyPerformanceEdit takes as its second
// argument. It locks the state mutex itself, so the tests call it outside their own locked scopes.
std::string GenerationText(Quorvane& p) {
  std::lock_guard<StateMutex> lock(p.GetStateMutex());
  return std::to_string(p.Performance().Generation());
}

TEST_F(Selection, AFreshInstancePlaysSingleWithInitSingleDormant) {
  auto p = MakePrepared();
  {
    // The inner scope ends the lock before RunBlock processes a block.
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_FALSE(p->Performance().On());
    EXPECT_TRUE(p->Performance().HasDormant());
    EXPECT_EQ(p->Performance().Path(), "- Initialize/Init SINGLE.qvp");
    EXPECT_EQ(p->Performance().Dormant(), InitSingle());
    EXPECT_FALSE(p->Performance().Dirty());
    EXPECT_EQ(p->Performance().Generation(), 0u);
  }
  std::vector<double> out;
  RunBlock(*p, 64, out);
  EXPECT_EQ(p->Performance().AudioPerformance().generation, 0u);  // nothing published
  EXPECT_FALSE(p->GetStatusDirty());
}

// Two Performances follow each other before the return to the single voice. If the second one
// parked the effects again, A's values would replace the single voice's and the comparison after
// SelectSingle would fail.
TEST_F(Selection, PerformanceAThenBThenSingleBringsBackTheSingleVoicesEffects) {
  auto p = MakePrepared();
  const int knob = FxKnobParam(0, 2);
  SetReal(*p, knob, 0.2);
  SetReal(*p, kParamPatchVolume, -1.5);
  // Taken after both SetReal calls, so it holds the changed knob and differs from the defaults.
  const dsp::EffectValues single = p->Patch().GetEffectValues();

  PerformanceRecord a = InitSingle(), b = InitSingle();
  // The only difference between the two records; without it the dormant check at the end could not
  // tell B from A.
  b.pced.parts[0].volume = 50;
  dsp::EffectValues fxA{}, fxB{};
  // Value 3 of effect 0 is the one that FxKnobParam(0, 2) shows, which is why the knob reads 0.4
  // once B's effects are applied.
  fxA[dsp::EffectValueIndex(0, 3)] = 0.9;
  fxB[dsp::EffectValueIndex(0, 3)] = 0.4;
  p->InstallPerformance(a, "A.qvp", false);
  p->Patch().ApplyPerformanceEffects(fxA, 2.0, nullptr);
  p->InstallPerformance(b, "B.qvp", false);
  p->Patch().ApplyPerformanceEffects(fxB, 3.0, nullptr);
  EXPECT_DOUBLE_EQ(Real(*p, knob), 0.4);

  AppliedValues applied = json::object();
  p->SelectSingle(&applied);
  EXPECT_EQ(p->Patch().GetEffectValues(), single);
  EXPECT_EQ(Real(*p, kParamPatchVolume), -1.5);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_FALSE(p->Performance().On());
  EXPECT_EQ(p->Performance().Dormant(), b);
  // Each install and the SelectSingle count one generation; the two ApplyPerformanceEffects calls
  // add none.
  EXPECT_EQ(p->Performance().Generation(), 3u);  // A, B, then the single-voice record
}

TEST_F(Selection, TheRestorePointBelongsToItsMode) {
  auto p = MakePrepared();
  SetReal(*p, kVpAlgorithm, 6);
  p->Patch().CaptureSnapshot();
  p->InstallPerformance(InitSingle(), "P.qvp", true);
  // Differs from the captured 6, so a restore that was refused but still wrote its values would
  // show up below.
  SetReal(*p, kVpAlgorithm, 2);
  AppliedValues applied = json::object();
  bool isPerformance = false;
  // The answer is the error text, and an empty string means success. A refusal must leave the
  // applied values, the parameters and the mode as they were.
  EXPECT_EQ(p->Patch().RestoreSnapshot(applied, isPerformance), "The restore point belongs to the other mode");
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(Real(*p, kVpAlgorithm), 2);
  EXPECT_TRUE(p->IsPerformanceActive());

  // Captured in Performance mode, restored there: the record, path and dirty flag come back.
  PerformanceRecord edited = InitSingle();
  edited.pced.parts[0].volume = 12;
  p->InstallPerformance(edited, "Edited.qvp", true);
  p->Patch().CaptureSnapshot();
  EXPECT_TRUE(p->Patch().Snapshot().isPerformance);
  // Record, path and dirty flag all differ from the captured ones, so each of the three checks
  // below can only pass through the restore.
  p->InstallPerformance(InitSingle(), "Other.qvp", false);
  EXPECT_EQ(p->Patch().RestoreSnapshot(applied, isPerformance), "");
  EXPECT_TRUE(isPerformance);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_EQ(p->Performance().Active(), edited);
  EXPECT_EQ(p->Performance().Path(), "Edited.qvp");
  EXPECT_TRUE(p->Performance().Dirty());
}

// The answers are 0 for an accepted edit, 1 for a refused one and 2 when the pending lists have no
// room. The steps build on each other: the pending count further down relies on the refused edits
// having queued nothing.
TEST_F(Selection, EditAnswers) {
  auto p = MakePrepared();
  EXPECT_EQ(p->ApplyPerformanceEdit(VolumeEdit(0, 40), ""), 1);  // single mode
  p->InstallPerformance(InitSingle(), "A.qvp", false);
  const std::string first = GenerationText(*p);
  // The second install moves the generation on, which makes the text in first stale even though
  // the two records are equal.
  p->InstallPerformance(InitSingle(), "B.qvp", false);
  EXPECT_EQ(p->ApplyPerformanceEdit(VolumeEdit(0, 40), first), 1);  // stale
  EXPECT_EQ(p->ApplyPerformanceEdit(VolumeEdit(0, 400), ""), 1);   // out of range
  EXPECT_EQ(p->ApplyPerformanceEdit(VolumeEdit(0, 40), GenerationText(*p)), 0);

  PerformanceEdit program;
  program.kind = static_cast<int32_t>(PerformanceEditKind::ProgramTable);
  program.index = 5;
  program.value = 170;
  // An empty generation text skips the stale check, so this edit is accepted without naming the
  // current generation.
  EXPECT_EQ(p->ApplyPerformanceEdit(program, ""), 0);
  {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_TRUE(p->Performance().Dirty());
    EXPECT_EQ(p->Performance().Active().pced.parts[0].volume, 40);
    // The accepted volume edit and the Program Change edit; the three refused ones left no trace.
    EXPECT_EQ(p->Performance().PendingEdits().Count(), 2);
    // The table goes into the Performance, which is published again.
    const uint64_t before = p->Performance().Generation();
    p->Performance().StoreProgramTable();
    EXPECT_EQ(p->Performance().Active().programTable[5], 170);
    // An entry nobody edited still maps program 6 to voice 6.
    EXPECT_EQ(p->Performance().Active().programTable[6], 6);
    EXPECT_EQ(p->Performance().Generation(), before + 1);
  }
  // Without a block to drain them, the 257th edit finds the lists full.
  int32_t last = 0;
  // The remainder keeps the values at 0 to 98, within range, so a refusal for a bad value cannot
  // end the loop early. It stops at the first answer other than 0, and 260 merely bounds it should
  // the lists never fill.
  for (int i = 0; i < 260 && last == 0; ++i) last = p->ApplyPerformanceEdit(VolumeEdit(1, i % 99), "");
  EXPECT_EQ(last, 2);

  // An edit from the unit: voice numbers only from the received internal bank.
  PerformanceEdit voice;
  voice.kind = static_cast<int32_t>(PerformanceEditKind::VoiceNumber);
  voice.part = 0;
  voice.value = 40;
  EXPECT_FALSE(p->Unit().ApplyPerformanceEdit(voice));
}

TEST_F(Selection, RenamesQueueOneEditPerChangedCharacter) {
  auto p = MakePrepared();
  PerformanceRecord rec = InitSingle();
  // Spells the same ten characters as the first rename below, which therefore queues nothing.
  rec.pced.name = kDefaultPerformanceName;
  p->InstallPerformance(rec, "A.qvp", false);
  const auto pending = [&] {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    return p->Performance().PendingEdits().Count();
  };
  p->SetPerformanceName("QRVN PERF ");
  EXPECT_EQ(pending(), 0);
  p->SetPerformanceName("QRVN PAST ");
  // From PERF to PAST the P stays, while E, R and F become A, S and T: three edits.
  EXPECT_EQ(pending(), 3);
  // Only the ninth character differs from the current name, and since it is refused the old T
  // stays in place.
  p->SetPerformanceName("QRVN PAS\x7f ");  // the DEL is refused on its own
  EXPECT_EQ(pending(), 3);
  {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_EQ(std::string(p->Performance().Active().pced.name.data(), 10), "QRVN PAST ");
  }

  // Dormant: renamed at once, nothing published, and only printable characters land.
  p->SelectSingle(nullptr);
  const std::string generation = GenerationText(*p);
  // Ten bytes, of which the control character and the two UTF-8 bytes of the accented letter are
  // refused one by one. Those positions keep what the old name had there: a space at index 4, then
  // S and T at 7 and 8, giving "Dorm ntST ".
  p->SetPerformanceName("Dorm\x01nt\xc3\xa9 ");
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  EXPECT_EQ(std::string(p->Performance().Dormant().pced.name.data(), 10), "Dorm ntST ");
  EXPECT_EQ(std::to_string(p->Performance().Generation()), generation);
  EXPECT_TRUE(IsPerformanceRecordValid(p->Performance().Dormant()));
}

// A path gives its file name without folder and extension, a hardware name is used as it is, and
// both are filled with blanks to ten characters. A part without a usable source falls back to INST
// and its number counted from 1, so index 2 shows "INST 3".
TEST_F(Selection, PartDisplayNames) {
  PerformanceRecord rec;
  StorePartSourcePath(rec.sources[0], "builtin:init");
  StorePartSourcePath(rec.sources[1], "Bass/Deep Bass.qvv");
  StorePartSourceHardwareName(rec.sources[3], "E.PIANO 1");
  // Nothing printable is left of this file name, so part 5 gets the fallback although it has a
  // source.
  StorePartSourcePath(rec.sources[4], "\x01\x02.qvv");
  const auto names = GetPartDisplayNames(rec);
  // The length is given explicitly because the names are fixed ten-character fields.
  const auto text = [&](int p) { return std::string(names[static_cast<size_t>(p)].data(), 10); };
  EXPECT_EQ(text(0), "Init      ");
  EXPECT_EQ(text(1), "Deep Bass ");
  EXPECT_EQ(text(2), "INST 3    ");
  EXPECT_EQ(text(3), "E.PIANO 1 ");
  EXPECT_EQ(text(4), "INST 5    ");
  EXPECT_EQ(text(7), "INST 8    ");
}

TEST_F(Selection, TableBulksOfTheActivePerformance) {
  auto p = MakePrepared();
  {
    std::lock_guard<StateMutex> lock(p->GetStateMutex());
    EXPECT_TRUE(p->Performance().BuildTableBulk("program", 0).empty());  // no Performance active
  }
  PerformanceRecord rec = InitSingle();
  ResetTuningTable(rec.tuning, kTuningKindOctave);
  rec.effectData[ChordValueIndex(0, 0)] = 31;
  rec.programTable[127] = 160;
  p->InstallPerformance(rec, "T.qvp", false);
  std::lock_guard<StateMutex> lock(p->GetStateMutex());
  // The record holds an octave tuning, so there is no full table to send. The table names are also
  // case-sensitive, as the next call shows.
  EXPECT_TRUE(p->Performance().BuildTableBulk("full", 1).empty());
  EXPECT_TRUE(p->Performance().BuildTableBulk("Octave", 1).empty());

  const std::vector<uint8_t> octave = p->Performance().BuildTableBulk("octave", 1);
  // 6 header bytes, 34 counted bytes, the checksum and the closing F7. The 34 (0x22 in the header)
  // are the 10-character identifier plus two bytes for each of the 12 notes.
  ASSERT_EQ(octave.size(), 42u);
  EXPECT_EQ(std::vector<uint8_t>(octave.begin(), octave.begin() + 16),
            (std::vector<uint8_t>{0xF0, 0x43, 0x01, 0x7E, 0x00, 0x22, 'L', 'M', ' ', ' ', 'M', 'C', 'R', 'T', 'E', '0'}));
  EXPECT_EQ(octave[16], 60);  // C3: note 60, fine 0
  EXPECT_EQ(octave[17], 0);
  // The twelfth note sits at 16 + 2 x 11 = 38 and holds 60 + 11 = 71.
  EXPECT_EQ(octave[38], 71);
  EXPECT_TRUE(VerifySysExChecksum(octave.data() + 6, 34, octave[40]));
  EXPECT_EQ(octave.back(), 0xF7);

  const std::vector<uint8_t> chord = p->Performance().BuildTableBulk("chord", 2);
  ASSERT_EQ(chord.size(), 55u + 18u);
  EXPECT_EQ(std::string(chord.begin() + 6, chord.begin() + 16), "LM  8976S2");
  // The second argument of BuildTableBulk ends up in this byte; the octave bulk above had 1 here.
  EXPECT_EQ(chord[2], 0x02);
  EXPECT_EQ(chord[16 + 7], 31);   // first chord note
  EXPECT_EQ(chord[16 + 8], 49);   // an empty one
  EXPECT_TRUE(VerifySysExChecksum(chord.data() + 6, 65, chord[71]));

  const std::vector<uint8_t> program = p->Performance().BuildTableBulk("program", 0);
  ASSERT_EQ(program.size(), 274u);
  // The byte count is split into two 7-bit halves: 2 x 128 + 10 = 266, the 10-character identifier
  // plus 128 entries of two bytes.
  EXPECT_EQ(program[4], 0x02);
  EXPECT_EQ(program[5], 0x0A);
  EXPECT_EQ(std::string(program.begin() + 6, program.begin() + 16), "LM  8976S1");
  EXPECT_EQ(program[16 + 2 * 3], 0);
  EXPECT_EQ(program[16 + 2 * 3 + 1], 3);
  EXPECT_EQ(program[16 + 254], 1);   // 160 = 1 x 128 + 32
  EXPECT_EQ(program[16 + 255], 32);
  EXPECT_TRUE(VerifySysExChecksum(program.data() + 6, 266, program[272]));
}

}  // namespace
}  // namespace qrvn::testing
