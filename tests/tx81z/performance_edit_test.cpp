/*
 * Exercises edits that each carry one change to a performance: a kind, a part, an index, a value
 * and, for some kinds, a voice and its source. IsValid judges an edit by itself, without seeing
 * the record, and ApplyTo writes it into a PerformanceRecord. The tests cover the name lookup, the
 * accepted ranges, the place each change lands, and the side effects between output, mute and pan
 * or between voice and source. The helpers at the top build the edits.
 */
#include "tx81z/performance_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qrvn {
namespace {

using K = PerformanceEditKind;

// The voice keeps its default, the INIT voice, even when hasVoice is true. Tests that need another
// voice or a source set it on the returned edit.
PerformanceEdit Edit(K kind, int32_t part, int32_t index, int32_t value, bool hasVoice = false) {
  PerformanceEdit e;
  e.generation = 1;
  e.kind = static_cast<int32_t>(kind);
  e.part = part;
  e.index = index;
  e.value = value;
  e.hasVoice = hasVoice;
  return e;
}

// Takes a plain number instead of the enum, so that kinds outside the known range can be built as
// well.
PerformanceEdit RawKind(int32_t kind, int32_t part, int32_t value) {
  PerformanceEdit e;
  e.kind = kind;
  e.part = part;
  e.value = value;
  return e;
}

// Uses EXPECT because the ASSERT macros of GoogleTest need a function that returns void.
PartSource Source(const char* path, const char* name, bool edited) {
  PartSource s;
  EXPECT_TRUE(StorePartSourcePath(s, path));
  EXPECT_TRUE(StorePartSourceHardwareName(s, name));
  s.edited = edited;
  return s;
}

TEST(PerformanceEdit, DefaultsAndFieldNames) {
  const PerformanceEdit e;
  EXPECT_EQ(e.generation, 0u);
  EXPECT_EQ(e.part, -1);
  EXPECT_EQ(e.kind, 0);
  EXPECT_EQ(e.voice, kInitVoiceParams);
  EXPECT_FALSE(e.hasVoice);
  EXPECT_EQ(e.source, PartSource{});

  EXPECT_STREQ(PerformanceEditFieldName(1), "output");
  EXPECT_STREQ(PerformanceEditFieldName(12), "pan");
  EXPECT_STREQ(PerformanceEditFieldName(21), "effectData");
  EXPECT_STREQ(PerformanceEditFieldName(26), "programTable");
  // Kinds 0, 14 and 15 lie inside the range but have no field name, while 27 and -1 lie outside
  // it. Both groups give a null pointer, so a caller has to check before using the text.
  for (int32_t k : {0, 14, 15, 27, -1}) EXPECT_EQ(PerformanceEditFieldName(k), nullptr) << k;
  int32_t named = 0;
  for (int32_t k = 0; k < kPerformanceEditKindCount; ++k) {
    if (const char* f = PerformanceEditFieldName(k)) {
      ++named;
      // Looking up the name must lead back to the same kind, which also proves that no two kinds
      // share a name.
      EXPECT_EQ(PerformanceEditKindOfField(f), k) << f;
    }
  }
  // Kinds 1 to 26 without 14 and 15 make 24.
  EXPECT_EQ(named, 24);
  // The lookup is case sensitive, and an empty name gives -1 rather than one of the kinds without
  // a name.
  EXPECT_EQ(PerformanceEditKindOfField("Output"), -1);
  EXPECT_EQ(PerformanceEditKindOfField(""), -1);
}

TEST(PerformanceEdit, VoiceParamRangesAndClampedStore) {
  // An operator's parameters span 19 places, so the release rate at 13 comes back for the next
  // operator at 32. Its range starts at 1, not 0.
  EXPECT_EQ(VoiceParamMin(13), 1);  // OP1 release rate
  EXPECT_EQ(VoiceParamMax(13), 15);
  EXPECT_EQ(VoiceParamMin(19 + 13), 1);  // OP2 release rate
  EXPECT_EQ(VoiceParamMax(kVpPitchBendRange), 12);
  EXPECT_EQ(VoiceParamMax(kVpTranspose), 48);
  EXPECT_EQ(VoiceParamMax(kVpFootVolume), 99);

  VoiceParams v = kInitVoiceParams;
  // The result tells whether the stored value changed. It is false for an index outside 0..103 and
  // also when the clamped value is already there.
  EXPECT_FALSE(SetVoiceParamClamped(v, 104, 1));
  EXPECT_FALSE(SetVoiceParamClamped(v, -1, 1));
  EXPECT_EQ(v, kInitVoiceParams);
  EXPECT_FALSE(SetVoiceParamClamped(v, kVpTranspose, 24));  // already 24
  EXPECT_TRUE(SetVoiceParamClamped(v, kVpTranspose, 60));
  EXPECT_EQ(v[kVpTranspose], 48);
  // 49 is clamped to 48, which the line before last has already stored, so this counts as no
  // change.
  EXPECT_FALSE(SetVoiceParamClamped(v, kVpTranspose, 49));
  EXPECT_TRUE(SetVoiceParamClamped(v, 13, -5));
  EXPECT_EQ(v[13], 1);

  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    // The four fixed parameters are poly/mono, the portamento foot switch, sustain and chorus.
    // IsValid refuses edits to them whatever the value, as the table in the next test shows.
    const bool fixed = i == 94 || i == 97 || i == 98 || i == 102;
    EXPECT_EQ(IsPartVoiceParamEditable(i), !fixed) << i;
  }
  EXPECT_FALSE(IsPartVoiceParamEditable(-1));
  EXPECT_FALSE(IsPartVoiceParamEditable(104));
}

// One edit with the verdict expected from IsValid; the text is printed on failure, as the edit
// alone would be hard to recognise.
struct ValidityCase {
  const char* what;
  PerformanceEdit edit;
  bool valid;
};

// IsValid refuses values out of range instead of clamping them: voice parameter 100 set to 60 is
// invalid here, although SetVoiceParamClamped would turn it into 48. Kinds that belong to a part
// need a part from 0 to 7. Kinds for the whole performance ignore the part, which is why a table
// select with part 9 passes.
TEST(PerformanceEdit, IsValidFollowsEachKindsRule) {
  // Most pairs sit on both sides of a limit. Pan travels as 0..200 for -100..100, max notes may go
  // up to 32 although the unit plays 8, and tuning values run from 832 (13 * 64) to 6975 (108 * 64
  // + 63). VoiceNumber and PartVoiceAndSource are refused without a voice, and the latter ignores
  // its value. In the effect, 49 marks an empty chord note.
  const std::vector<ValidityCase> cases = {
      {"voice param 100 = 48", Edit(K::PartVoiceParam, 0, 100, 48), true},
      {"voice param 100 = 60", Edit(K::PartVoiceParam, 0, 100, 60), false},
      {"poly_mono", Edit(K::PartVoiceParam, 0, 94, 0), false},
      {"porta foot switch", Edit(K::PartVoiceParam, 0, 97, 0), false},
      {"sustain", Edit(K::PartVoiceParam, 0, 98, 0), false},
      {"chorus", Edit(K::PartVoiceParam, 0, 102, 0), false},
      {"foot volume", Edit(K::PartVoiceParam, 7, 103, 99), true},
      {"release rate 0", Edit(K::PartVoiceParam, 0, 13, 0), false},
      {"voice param index -1", Edit(K::PartVoiceParam, 0, -1, 0), false},
      {"voice param index 104", Edit(K::PartVoiceParam, 0, 104, 0), false},
      {"volume part 8", Edit(K::Volume, 8, 0, 50), false},
      {"volume part -1", Edit(K::Volume, -1, 0, 50), false},
      {"volume 99", Edit(K::Volume, 7, 0, 99), true},
      {"volume 100", Edit(K::Volume, 0, 0, 100), false},
      {"volume -1", Edit(K::Volume, 0, 0, -1), false},
      {"output 4", Edit(K::Output, 0, 0, 4), false},
      {"receive channel omni", Edit(K::ReceiveChannel, 0, 0, 16), true},
      {"receive channel 17", Edit(K::ReceiveChannel, 0, 0, 17), false},
      {"max notes 32", Edit(K::MaxNotes, 0, 0, 32), true},
      {"max notes 33", Edit(K::MaxNotes, 0, 0, 33), false},
      {"high note 128", Edit(K::HighNote, 0, 0, 128), false},
      {"voice number without voice", Edit(K::VoiceNumber, 0, 0, 10), false},
      {"voice number 159", Edit(K::VoiceNumber, 0, 0, 159, true), true},
      {"voice number 160", Edit(K::VoiceNumber, 0, 0, 160, true), false},
      {"pan 200", Edit(K::Pan, 0, 0, 200), true},
      {"pan 201", Edit(K::Pan, 0, 0, 201), false},
      {"mute 2", Edit(K::Mute, 0, 0, 2), false},
      {"voice and source, any value", Edit(K::PartVoiceAndSource, 0, 0, -77, true), true},
      {"voice and source without voice", Edit(K::PartVoiceAndSource, 0, 0, 0), false},
      {"source edited 2", Edit(K::PartSourceOnly, 0, 0, 2), false},
      {"lfoOwn part 8", Edit(K::LfoOwn, 8, 0, 1), false},
      {"table select part 9", Edit(K::MicroTuneTable, 9, 0, 12), true},
      {"table select 13", Edit(K::MicroTuneTable, -1, 0, 13), false},
      {"assign mode 2", Edit(K::AssignMode, -1, 0, 2), false},
      {"key 12", Edit(K::MicroTuneKey, -1, 0, 12), false},
      {"pan select 3", Edit(K::EffectValue, -1, 4, 3), true},
      {"pan direction 2", Edit(K::EffectValue, -1, 5, 2), false},
      {"pan direction 1", Edit(K::EffectValue, -1, 5, 1), true},
      {"delay time 128", Edit(K::EffectValue, -1, 0, 128), false},
      {"chord empty", Edit(K::EffectValue, -1, 54, 49), true},
      {"chord 50", Edit(K::EffectValue, -1, 54, 50), false},
      {"effect index 55", Edit(K::EffectValue, -1, 55, 0), false},
      {"effect value -1", Edit(K::EffectValue, -1, 0, -1), false},
      {"name 126", Edit(K::NameChar, -1, 9, 126), true},
      {"name 127", Edit(K::NameChar, -1, 0, 127), false},
      {"name 31", Edit(K::NameChar, -1, 0, 31), false},
      {"name index 10", Edit(K::NameChar, -1, 10, 65), false},
      {"octave entry 11", Edit(K::MicroTuneOctave, -1, 11, 832), true},
      {"octave entry 12", Edit(K::MicroTuneOctave, -1, 12, 3840), false},
      {"octave 831", Edit(K::MicroTuneOctave, -1, 0, 831), false},
      {"octave 6976", Edit(K::MicroTuneOctave, -1, 0, 6976), false},
      {"full entry 127", Edit(K::MicroTuneFull, -1, 127, 6975), true},
      {"full entry -1", Edit(K::MicroTuneFull, -1, -1, 3840), false},
      {"program table 183", Edit(K::ProgramTable, -1, 127, 183), true},
      {"program table 184", Edit(K::ProgramTable, -1, 0, 184), false},
      {"program table index 128", Edit(K::ProgramTable, -1, 128, 0), false},
      {"kind 27", RawKind(27, -1, 0), false},
      {"kind -1", RawKind(-1, 0, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.edit.IsValid(), c.valid) << c.what;
}

// Covers kinds that write a single field and nothing else. Output, mute, pan and voice edits have
// side effects and would fail the undo comparison below, so they have tests of their own.
TEST(PerformanceEdit, SimpleFieldsLandWhereTheyBelong) {
  struct Case {
    K kind;
    int32_t part;
    int32_t index;
    int32_t value;
    // Reads the target field back from a record, used both to check the new value and to fetch the
    // default for the undo.
    std::function<int32_t(const PerformanceRecord&)> read;
  };
  const std::vector<Case> cases = {
      {K::Volume, 2, 0, 55, [](const PerformanceRecord& r) { return int(r.pced.parts[2].volume); }},
      {K::NoteShift, 3, 0, 0, [](const PerformanceRecord& r) { return int(r.pced.parts[3].noteShift); }},
      {K::Detune, 4, 0, 14, [](const PerformanceRecord& r) { return int(r.pced.parts[4].detune); }},
      {K::MicroTune, 5, 0, 1, [](const PerformanceRecord& r) { return int(r.pced.parts[5].microTune); }},
      {K::LfoSelect, 6, 0, 1, [](const PerformanceRecord& r) { return int(r.pced.parts[6].lfoSelect); }},
      {K::ReceiveChannel, 7, 0, 16,
       [](const PerformanceRecord& r) { return int(r.pced.parts[7].receiveChannel); }},
      {K::LowNote, 0, 0, 36, [](const PerformanceRecord& r) { return int(r.pced.parts[0].lowNote); }},
      {K::HighNote, 1, 0, 35, [](const PerformanceRecord& r) { return int(r.pced.parts[1].highNote); }},
      {K::MaxNotes, 1, 0, 32, [](const PerformanceRecord& r) { return int(r.pced.parts[1].maxNotes); }},
      {K::LfoOwn, 3, 0, 1, [](const PerformanceRecord& r) { return int(r.lfoOwn[3]); }},
      {K::MicroTuneTable, -1, 0, 12, [](const PerformanceRecord& r) { return int(r.pced.microTuneTable); }},
      {K::AssignMode, -1, 0, 1, [](const PerformanceRecord& r) { return int(r.pced.assignMode); }},
      {K::EffectSelect, -1, 0, 3, [](const PerformanceRecord& r) { return int(r.pced.effectSelect); }},
      {K::MicroTuneKey, -1, 0, 11, [](const PerformanceRecord& r) { return int(r.pced.microTuneKey); }},
      {K::NameChar, -1, 9, 'Z', [](const PerformanceRecord& r) { return int(r.pced.name[9]); }},
      {K::MultiTimbral, -1, 0, 0, [](const PerformanceRecord& r) { return int(r.multiTimbral); }},
      {K::ProgramTable, -1, 127, 183, [](const PerformanceRecord& r) { return int(r.programTable[127]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PerformanceEditFieldName(static_cast<int32_t>(c.kind)));
    const PerformanceEdit e = Edit(c.kind, c.part, c.index, c.value);
    ASSERT_TRUE(e.IsValid());
    PerformanceRecord r;
    e.ApplyTo(r);
    EXPECT_EQ(c.read(r), c.value);
    // Nothing else moved: undo the one field and compare with a fresh record.
    PerformanceRecord undo = r;
    // Applies the same kind again with the default value. If the first edit had touched a second
    // field, that field would still differ from a fresh record.
    Edit(c.kind, c.part, c.index, c.read(PerformanceRecord{})).ApplyTo(undo);
    EXPECT_EQ(undo, PerformanceRecord{});
  }
}

// A pan up to -50 belongs to output 1, from 50 on to output 2, and between them to output 3. If
// the new output matches the pan, the pan stays, as with 80 and output 2. Otherwise it jumps to
// -100, 100 or 0: pan -10 with output 2 becomes 100. Output 0 keeps the pan, so 70 stays 70.
TEST(PerformanceEdit, OutputMovesThePanOnlyWhenThePanPointsElsewhere) {
  struct Case {
    int32_t pan;
    int32_t output;
    int32_t panAfter;
  };
  const Case cases[] = {
      {80, 2, 80}, {-10, 2, 100}, {-10, 1, -100}, {-60, 1, -60},
      {-100, 3, 0}, {40, 3, 40}, {70, 0, 70},
  };
  for (const auto& c : cases) {
    PerformanceRecord r;
    // Set directly and not through a pan edit, so that the pan can disagree with the output that
    // follows.
    r.pans[1] = static_cast<int8_t>(c.pan);
    Edit(K::Output, 1, 0, c.output).ApplyTo(r);
    EXPECT_EQ(r.pced.parts[1].output, c.output) << c.pan << " -> " << c.output;
    EXPECT_EQ(r.pans[1], c.panAfter) << c.pan << " -> " << c.output;
  }
}

TEST(PerformanceEdit, PanNeverUnmutesAndUnmuteFollowsThePan) {
  PerformanceRecord r;
  // Mute has no field of its own: it shows as output 0.
  Edit(K::Mute, 2, 0, 1).ApplyTo(r);
  EXPECT_EQ(r.pced.parts[2].output, 0);
  Edit(K::Pan, 2, 0, 30).ApplyTo(r);  // pan -70
  EXPECT_EQ(r.pans[2], -70);
  EXPECT_EQ(r.pced.parts[2].output, 0);
  // Unmuting takes the output from the pan as it is now. The pan moved to -70 during the mute, so
  // the part comes back on output 1.
  Edit(K::Mute, 2, 0, 0).ApplyTo(r);
  EXPECT_EQ(r.pced.parts[2].output, 1);

  struct Case {
    int32_t value;
    int32_t output;
  };
  // The part sounds again, so from here a pan edit sets the output too. The values test both
  // borders: 50 is pan -50 and still left, 51 is -49 and goes to both; 149 is 49 and still both,
  // 150 is 50 and goes right.
  for (const Case c : {Case{0, 1}, Case{50, 1}, Case{51, 3}, Case{149, 3}, Case{150, 2}, Case{200, 2}}) {
    Edit(K::Pan, 2, 0, c.value).ApplyTo(r);
    EXPECT_EQ(r.pans[2], c.value - 100);
    EXPECT_EQ(r.pced.parts[2].output, c.output) << c.value;
  }
}

TEST(PerformanceEdit, EffectValuesUseTheUnitsOrder) {
  PerformanceRecord r;
  // The edit counts effect values in the order of the unit's block, with pan select at 4 and pan
  // direction at 5; the record holds these two the other way round. A select of 3 would be out of
  // range as a direction, so a missing swap could not pass.
  PerformanceEdit e = Edit(K::EffectValue, -1, 4, 3);
  ASSERT_TRUE(e.IsValid());
  e.ApplyTo(r);
  EXPECT_EQ(r.effectData[kEffectPanSelect], 3);
  EXPECT_EQ(r.effectData[kEffectPanDirection], 0);
  Edit(K::EffectValue, -1, 5, 1).ApplyTo(r);
  EXPECT_EQ(r.effectData[kEffectPanDirection], 1);
  EXPECT_EQ(r.effectData[kEffectPanSelect], 3);
  Edit(K::EffectValue, -1, 0, 127).ApplyTo(r);
  // Chords start at 7 with four notes each, so chord 11, note 3 is 7 + 44 + 3 = 54, the last
  // effect value.
  Edit(K::EffectValue, -1, ChordValueIndex(11, 3), 0).ApplyTo(r);
  EXPECT_EQ(r.effectData[0], 127);
  EXPECT_EQ(r.effectData[54], 0);

  // A record whose stored effect is already broken somewhere else is left alone.
  PerformanceRecord broken;
  broken.effectData[kEffectPanRange] = 100;
  const PerformanceRecord before = broken;
  // This edit is valid taken alone. Only ApplyTo sees the record, so the check of the whole effect
  // has to happen there.
  Edit(K::EffectValue, -1, 0, 5).ApplyTo(broken);
  EXPECT_EQ(broken, before);
}

TEST(PerformanceEdit, VoiceNumberClearsTheSourceWhileVoiceAndSourceKeepsTheNumber) {
  VoiceParams loud = kInitVoiceParams;
  loud[kVpAlgorithm] = 7;
  PerformanceRecord r;
  r.pced.parts[4].voiceNumber = 20;

  PerformanceEdit withSource = Edit(K::PartVoiceAndSource, 4, 0, 0, true);
  withSource.voice = loud;
  // The source is handed over with edited set to true, yet the record ends up with false: a
  // freshly placed voice counts as unedited.
  withSource.source = Source("Voices/Brass.qvv", "BRASS 1", true);
  withSource.ApplyTo(r);
  EXPECT_EQ(r.voices[4], loud);
  EXPECT_EQ(r.pced.parts[4].voiceNumber, 20);
  EXPECT_EQ(PartSourcePath(r.sources[4]), "Voices/Brass.qvv");
  EXPECT_EQ(PartSourceHardwareName(r.sources[4]), "BRASS 1");
  EXPECT_FALSE(r.sources[4].edited);

  // A voice parameter edit marks the source edited and clamps nothing in range.
  Edit(K::PartVoiceParam, 4, kVpFeedback, 6).ApplyTo(r);
  EXPECT_EQ(r.voices[4][kVpFeedback], 6);
  EXPECT_TRUE(r.sources[4].edited);
  EXPECT_EQ(r.voices[3], kInitVoiceParams);

  // The edit carries the default INIT voice, which replaces the part's voice. The source it also
  // carries must be dropped, because the part now refers to a voice by its number.
  PerformanceEdit number = Edit(K::VoiceNumber, 4, 0, 140, true);
  number.source = Source("ignored", "IGNORED", true);
  number.ApplyTo(r);
  EXPECT_EQ(r.voices[4], kInitVoiceParams);
  EXPECT_EQ(r.pced.parts[4].voiceNumber, 140);
  EXPECT_EQ(r.sources[4], PartSource{});

  // For this kind the value is the edited flag: 1 wins over the false inside the source, and the
  // voice is not touched.
  PerformanceEdit only = Edit(K::PartSourceOnly, 4, 0, 1);
  only.source = Source("Voices/Pad.qvv", "", false);
  only.ApplyTo(r);
  EXPECT_EQ(PartSourcePath(r.sources[4]), "Voices/Pad.qvv");
  EXPECT_TRUE(r.sources[4].edited);
  EXPECT_EQ(r.voices[4], kInitVoiceParams);
}

TEST(PerformanceEdit, TuningEntriesMakeTheirTablePresent) {
  PerformanceRecord r;
  // The first entry written creates the whole table and fills the other entries with defaults.
  // Entry 11 then reads 4544 = 71 * 64, which is note 71 without fine tuning.
  Edit(K::MicroTuneOctave, -1, 0, 3900).ApplyTo(r);
  ASSERT_TRUE(HasTuningTable(r.tuning, kTuningKindOctave));
  EXPECT_FALSE(HasTuningTable(r.tuning, kTuningKindFull));
  EXPECT_EQ(GetTuningEntry(r.tuning, kTuningKindOctave, 0), 3900);
  EXPECT_EQ(GetTuningEntry(r.tuning, kTuningKindOctave, 11), 4544);

  Edit(K::MicroTuneFull, -1, 127, 6975).ApplyTo(r);
  ASSERT_TRUE(HasTuningTable(r.tuning, kTuningKindFull));
  EXPECT_EQ(GetTuningEntry(r.tuning, kTuningKindFull, 127), 6975);
  // The default for key 0 is 832 = 13 * 64, the lowest value a tuning entry may have.
  EXPECT_EQ(GetTuningEntry(r.tuning, kTuningKindFull, 0), 832);

  // With its table present a micro-tuned sounding part makes a valid record.
  r.pced.parts[0].maxNotes = 1;
  r.pced.microTuneTable = 1;
  Edit(K::MicroTune, 0, 0, 1).ApplyTo(r);
  EXPECT_TRUE(IsPerformanceRecordValid(r));
}

// ApplyTo is called here without IsValid. The part is in range and a voice is announced, so the
// unknown kind alone must keep the record unchanged.
TEST(PerformanceEdit, UnknownKindsChangeNothing) {
  for (int32_t kind : {27, 100, -1}) {
    PerformanceRecord r;
    PerformanceEdit e = RawKind(kind, 0, 1);
    e.hasVoice = true;
    e.ApplyTo(r);
    EXPECT_EQ(r, PerformanceRecord{}) << kind;
  }
}

}  // namespace
}  // namespace qrvn
