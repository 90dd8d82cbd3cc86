/*
 * Applies live edits to a loaded Performance engine and checks that each one lands in the engine,
 * the caller's record and the chip's shadow registers, or is refused. The fixture holds one note
 * per part, so a test can tell an edit that retunes or rebalances a sounding note from one that
 * stops it. Edits go through ApplyEdit, which compares the edit's generation with the current one
 * and changes the record passed to it. Some tests depend on order, because an edit can be refused
 * until an earlier one has supplied what it needs.
 */
#include <gtest/gtest.h>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"
#include "performance_engine_test_support.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using K = PerformanceEditKind;
using testing::MakeEdit;
using testing::MakeRecord;

// Two parts of four voices with a held note each (part 0: voice 0, part 1: voice 4).
class PerformanceEngineEdit : public ::testing::Test {
protected:
  // Part 1 is moved to channel 1 so that the two keys played in Load reach different parts.
  void SetUp() override {
    record = MakeRecord({4, 4});
    record.voices[0] = testing::LoudVoice();
    record.voices[1] = testing::LoudVoice();
    record.pced.parts[1].receiveChannel = 1;
    Load();
  }
  // Builds a new engine from the record as it stands, with both notes held again. Tests call it
  // after changing the record or after an edit that stopped the notes.
  void Load() {
    engine = testing::LoadedEngine(record);
    ASSERT_NE(engine, nullptr);
    engine->NoteOn(0, 60, 100);
    engine->NoteOn(1, 64, 100);
  }
  // Passes 1 as the current generation, which the edits MakeEdit builds by default match. The
  // fixture's record is changed along with the engine.
  int Apply(K kind, int part, int index, int value) {
    return engine->ApplyEdit(MakeEdit(kind, part, index, value), record, true, 1);
  }
  uint8_t Reg(int reg) const { return engine->Bank().Chip(0).ShadowRegister(reg); }
  bool Gated(int voice) const { return engine->Slot(voice).gate != 0; }

  PerformanceRecord record;
  std::unique_ptr<PerformanceEngine> engine;
};

// With current generation 5, an edit of 4 is stale, 6 is too new and 0 is refused outright. The
// other refusals carry the right generation and fail for another reason, such as part 8. The
// record must come through all of them unchanged.
TEST_F(PerformanceEngineEdit, GenerationsAndRefusals) {
  const PerformanceRecord before = record;
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 0, 0, 50, 0), record, true, 5), kEditRefused);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 0, 0, 50, 4), record, true, 5), kEditStale);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 0, 0, 50, 6), record, true, 5), kEditTooNew);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 0, 0, 50, 5), record, false, 5), kEditRefused);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 8, 0, 50, 5), record, true, 5), kEditRefused);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::PartVoiceParam, 0, kVpPolyMono, 1, 5), record, true, 5), kEditRefused);
  EXPECT_EQ(record, before);
  EXPECT_EQ(engine->ApplyEdit(MakeEdit(K::Volume, 0, 0, 50, 5), record, true, 5), kEditApplied);
  EXPECT_EQ(record.pced.parts[0].volume, 50);
}

// Register 0x78 is 0x60 + 3 * 8 + 0, the total level of slot 3 on channel 0. Total level is
// attenuation, so a quieter setting makes the register larger.
TEST_F(PerformanceEngineEdit, LevelEditsChangeHeldNotesAtOnce) {
  const uint8_t tl = Reg(0x78);
  ASSERT_EQ(Apply(K::Volume, 0, 0, 20), kEditApplied);
  EXPECT_GT(Reg(0x78), tl);
  EXPECT_TRUE(Gated(0));
  const uint8_t tl2 = Reg(0x78);
  ASSERT_EQ(Apply(K::PartVoiceParam, 0, OperatorParamIndex(1, kOpOutputLevel), 60), kEditApplied);
  EXPECT_GT(Reg(0x78), tl2);
  EXPECT_EQ(engine->Part(0).voice.Op(1, kOpOutputLevel), 60);
  EXPECT_EQ(record.voices[0].Op(1, kOpOutputLevel), 60);
  EXPECT_TRUE(record.sources[0].edited);
}

// For channel 0, register 0x28 holds the key code and 0x30 the fraction between semitones, so
// coarse and fine pitch edits are looked for in different places.
TEST_F(PerformanceEngineEdit, PitchEditsRetuneHeldNotes) {
  const uint8_t code = Reg(0x28);
  ASSERT_EQ(Apply(K::NoteShift, 0, 0, 36), kEditApplied);
  EXPECT_NE(Reg(0x28), code);
  EXPECT_DOUBLE_EQ(engine->Slot(0).targetPitch, 60.0);  // the key's own pitch; the shift is applied on the chip
  const uint8_t fraction = Reg(0x30);
  ASSERT_EQ(Apply(K::Detune, 0, 0, 14), kEditApplied);
  EXPECT_NE(Reg(0x30), fraction);
  const uint8_t code2 = Reg(0x28);
  ASSERT_EQ(Apply(K::PartVoiceParam, 0, kVpTranspose, 12), kEditApplied);
  EXPECT_NE(Reg(0x28), code2);
}

// The held key 60 falls below the new low note 70, so part 0 stops while part 1 plays on. After
// part 1 moves to channel 3, NoteOn returns 2, which is bit 1 for part 1.
TEST_F(PerformanceEngineEdit, RangeAndChannelEditsStopThePartsNotes) {
  ASSERT_EQ(Apply(K::LowNote, 0, 0, 70), kEditApplied);
  EXPECT_FALSE(Gated(0));
  EXPECT_TRUE(Gated(4));
  ASSERT_EQ(Apply(K::ReceiveChannel, 1, 0, 3), kEditApplied);
  EXPECT_FALSE(Gated(4));
  EXPECT_EQ(engine->NoteOn(3, 64, 100), 2u);
  ASSERT_EQ(Apply(K::HighNote, 1, 0, 10), kEditApplied);
  EXPECT_FALSE(Gated(4));
  EXPECT_EQ(record.pced.parts[1].highNote, 10);
}

// Parts get consecutive channels: six notes take bits 0 to 5 (0x3F), and the next four take bits 6
// to 9 (0x3C0).
TEST_F(PerformanceEngineEdit, MaxNotesReallocatesOrIsRefused) {
  EXPECT_EQ(Apply(K::MaxNotes, 0, 0, 29), kEditRefused);  // 29 + 4 > 32
  ASSERT_EQ(Apply(K::MaxNotes, 0, 0, 6), kEditApplied);
  EXPECT_EQ(engine->ChannelMask(0), 0x3Fu);
  EXPECT_EQ(engine->ChannelMask(1), 0x3C0u);
  EXPECT_FALSE(Gated(0));  // the engine is silenced
  engine->SetPolyphony(8);
  EXPECT_EQ(engine->AllocatedChannels(), 0);  // 10 notes on 8 channels: silent, not refused

  record = MakeRecord({4, 0});
  record.pced.parts[1].microTune = 1;  // no octave table: fine while the part is off
  Load();
  EXPECT_EQ(Apply(K::MaxNotes, 1, 0, 2), kEditRefused);
  EXPECT_EQ(engine->ChannelMask(1), 0u);
}

// The pan edit's value is offset by 100: 30 means -70, which keeps the left gain at 1 and lowers
// the right to 1 - 0.7 = 0.3. The live output follows the side of the pan.
TEST_F(PerformanceEngineEdit, OutputPanAndMute) {
  const OpzChip& chip = engine->Bank().Chip(0);
  ASSERT_EQ(Apply(K::Output, 0, 0, 2), kEditApplied);
  EXPECT_EQ(engine->Pan(0), 100);
  EXPECT_EQ(record.pans[0], 100);
  EXPECT_FLOAT_EQ(chip.LeftGain(0), 0.0f);
  EXPECT_FLOAT_EQ(chip.RightGain(0), 1.0f);
  ASSERT_EQ(Apply(K::Pan, 0, 0, 30), kEditApplied);  // pan -70
  EXPECT_EQ(engine->LiveOutput(0), kOutputLeft);
  EXPECT_FLOAT_EQ(chip.LeftGain(0), 1.0f);
  EXPECT_FLOAT_EQ(chip.RightGain(0), 0.3f);
  // Muting turns the output off but keeps the pan. A pan set while muted is remembered, so
  // unmuting after 200 (+100) comes back on the right.
  ASSERT_EQ(Apply(K::Mute, 0, 0, 1), kEditApplied);
  EXPECT_FLOAT_EQ(chip.LeftGain(0), 0.0f);
  EXPECT_EQ(record.pced.parts[0].output, kOutputOff);
  ASSERT_EQ(Apply(K::Pan, 0, 0, 200), kEditApplied);  // a pan never unmutes
  EXPECT_EQ(engine->LiveOutput(0), kOutputOff);
  ASSERT_EQ(Apply(K::Mute, 0, 0, 0), kEditApplied);
  EXPECT_EQ(engine->LiveOutput(0), kOutputRight);
  EXPECT_FLOAT_EQ(chip.RightGain(0), 1.0f);
}

// A voice number edit carries the voice data with it, and it stops the part's held note. Feedback
// 5 shows up in bits 3 to 5 of channel 4's register 0x24.
TEST_F(PerformanceEngineEdit, VoiceEdits) {
  PerformanceEdit e = MakeEdit(K::VoiceNumber, 1, 0, 40);
  e.voice = kInitVoiceParams;
  e.voice[kVpFeedback] = 5;
  e.hasVoice = true;
  ASSERT_EQ(engine->ApplyEdit(e, record, true, 1), kEditApplied);
  EXPECT_EQ(engine->Part(1).voice[kVpFeedback], 5);
  EXPECT_EQ(engine->Pced().parts[1].voiceNumber, 40);
  EXPECT_FALSE(Gated(4));
  EXPECT_EQ(Reg(0x20 + 4) & 0x38, 5 << 3);

  // This kind replaces the voice while the part's voice number stays at the 40 set above.
  e.kind = static_cast<int32_t>(K::PartVoiceAndSource);
  e.voice[kVpFeedback] = 2;
  ASSERT_EQ(engine->ApplyEdit(e, record, true, 1), kEditApplied);
  EXPECT_EQ(engine->Part(1).voice[kVpFeedback], 2);
  EXPECT_EQ(record.pced.parts[1].voiceNumber, 40);

  EXPECT_EQ(Apply(K::PartSourceOnly, 0, 0, 1), kEditApplied);
  EXPECT_EQ(Apply(K::NameChar, -1, 3, 65), kEditApplied);
  EXPECT_EQ(Apply(K::ProgramTable, -1, 3, 65), kEditApplied);
  EXPECT_TRUE(record.sources[0].edited);
  EXPECT_EQ(record.pced.name[3], 'A');
  EXPECT_EQ(record.programTable[3], 65);
  EXPECT_TRUE(Gated(0));  // record-only edits leave the sound alone
}

// Selecting 0 writes 0x84 to the part's sensitivity register in place of the byte made from its
// voice. A part with its own LFO moves to the second chip LFO, whose waveform sits in bits 2 and 3
// of register 0x1B.
TEST_F(PerformanceEngineEdit, LfoEdits) {
  ASSERT_EQ(Apply(K::LfoSelect, 1, 0, 1), kEditApplied);
  EXPECT_EQ(engine->ChipLfoOfPart(1), 0);
  EXPECT_EQ(Reg(0x38 + 4), MakeLfoSensitivityByte(engine->Part(1).voice));
  ASSERT_EQ(Apply(K::LfoSelect, 1, 0, 0), kEditApplied);
  EXPECT_EQ(Reg(0x38 + 4), 0x84);
  ASSERT_EQ(Apply(K::LfoOwn, 1, 0, 1), kEditApplied);
  EXPECT_EQ(engine->ChipLfoOfPart(1), 1);  // the second part with channels drives chip LFO 2
  ASSERT_EQ(Apply(K::PartVoiceParam, 0, kVpLfoSpeed, 99), kEditApplied);
  EXPECT_EQ(Reg(0x18), kSpeedTable[99]);
  EXPECT_EQ(engine->VibratoIncrement(0), 36062);
  ASSERT_EQ(Apply(K::PartVoiceParam, 1, kVpLfoWave, 2), kEditApplied);
  EXPECT_EQ((Reg(0x1B) >> 2) & 3, 2);
}

// Tuning values count 64 steps to the semitone, so 60 * 64 + 32 puts key 60 at 60.5. The octave
// entry must exist before micro tuning with table 0 is accepted, and table 1 likewise needs the
// full-keyboard table.
TEST_F(PerformanceEngineEdit, TuningEdits) {
  EXPECT_EQ(Apply(K::MicroTune, 0, 0, 1), kEditRefused);  // table 0 needs the octave table
  ASSERT_EQ(Apply(K::MicroTuneOctave, -1, 0, 60 * 64 + 32), kEditApplied);
  EXPECT_TRUE(engine->Tuning().octavePresent);
  EXPECT_TRUE(record.tuning.octavePresent);
  ASSERT_EQ(Apply(K::MicroTune, 0, 0, 1), kEditApplied);
  EXPECT_DOUBLE_EQ(engine->Slot(0).targetPitch, 60.5);
  EXPECT_EQ(Apply(K::MicroTuneTable, -1, 0, 1), kEditRefused);  // no full-keyboard table
  ASSERT_EQ(Apply(K::MicroTuneTable, -1, 0, 3), kEditApplied);
  const double pitch = engine->Slot(0).targetPitch;
  ASSERT_EQ(Apply(K::MicroTuneKey, -1, 0, 4), kEditApplied);
  EXPECT_NE(engine->Slot(0).targetPitch, pitch);
  ASSERT_EQ(Apply(K::MicroTuneTable, -1, 0, 0), kEditApplied);
  ASSERT_EQ(Apply(K::MicroTuneFull, -1, 60, 62 * 64), kEditApplied);
  EXPECT_TRUE(engine->Tuning().fullPresent);
}

// Each round reloads, because the edit before it has silenced the notes. MultiTimbral comes last
// so that the check after the loop sees the engine it was switched off in.
TEST_F(PerformanceEngineEdit, ModeEditsSilenceEverything) {
  for (K kind : {K::AssignMode, K::EffectSelect, K::MultiTimbral}) {
    Load();
    const int value = kind == K::MultiTimbral ? 0 : 1;
    ASSERT_EQ(Apply(kind, -1, 0, value), kEditApplied) << static_cast<int>(kind);
    EXPECT_FALSE(Gated(0)) << static_cast<int>(kind);
    EXPECT_FALSE(Gated(4)) << static_cast<int>(kind);
    EXPECT_EQ(engine->HeldNotes(0).count, 0);
  }
  EXPECT_FALSE(engine->MultiTimbral());
}

// Indexes 4 and 5 reach kEffectPanSelect and kEffectPanDirection. The direction takes 1 but not 2,
// and a refused value or index leaves the effect data as it was.
TEST_F(PerformanceEngineEdit, EffectDataUsesTheUnitsOrder) {
  ASSERT_EQ(Apply(K::EffectValue, -1, 4, 3), kEditApplied);
  EXPECT_EQ(engine->Effects()[kEffectPanSelect], 3);
  EXPECT_EQ(record.effectData[kEffectPanSelect], 3);
  const EffectData before = engine->Effects();
  EXPECT_EQ(Apply(K::EffectValue, -1, 5, 2), kEditRefused);
  EXPECT_FALSE(engine->SetEffectValue(5, 2));
  EXPECT_FALSE(engine->SetEffectValue(55, 0));
  EXPECT_EQ(engine->Effects(), before);
  EXPECT_TRUE(engine->SetEffectValue(5, 1));
  EXPECT_EQ(engine->Effects()[kEffectPanDirection], 1);
}

// In mono mode the second key glides from 48 toward 72, and one control tick leaves the pitch in
// between. The transpose edit must not restart the glide or jump to its end. The target stays 72
// because it holds the key's pitch without the transposition.
TEST_F(PerformanceEngineEdit, PortamentoGlideKeepsGoingTowardANewTarget) {
  record = MakeRecord({4});
  record.voices[0] = testing::LoudVoice();
  record.voices[0][kVpPolyMono] = 1;
  record.voices[0][kVpPortamentoTime] = 90;
  engine = testing::LoadedEngine(record);
  engine->NoteOn(0, 48, 100);
  engine->NoteOn(0, 72, 100);
  testing::Skip(*engine, kControlTick);
  const double current = engine->Slot(0).currentPitch;
  ASSERT_GT(current, 48.0);
  ASSERT_LT(current, 72.0);
  ASSERT_EQ(Apply(K::PartVoiceParam, 0, kVpTranspose, 36), kEditApplied);
  EXPECT_DOUBLE_EQ(engine->Slot(0).currentPitch, current);
  EXPECT_DOUBLE_EQ(engine->Slot(0).targetPitch, 72.0);
}

}  // namespace
}  // namespace qrvn
