/*
 * Tests the engine from loading a performance to the rendered samples: which parts take a note or
 * controller, how keys become pitches, and how channels, LFOs and outputs are shared out. A test
 * edits a record, loads it, sends notes or MIDI messages and compares voice slots, part state or
 * the chip's shadow registers with expected values. NoteOn returns a mask with one bit for each
 * part that sounded, so 3 means the first two parts. Anything timed, such as chord notes and LFO
 * steps, advances only when samples are rendered through Skip or Render.
 */
#include "engine/performance_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "performance_engine_test_support.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using testing::LoadedEngine;
using testing::MakeRecord;
using testing::Skip;

// Returns the lowest voice whose gate is on for the note, or -1. The gate test matters because a
// slot can still name a note after its key was released.
int VoiceWithNote(const PerformanceEngine& e, int note) {
  for (int v = 0; v < kMaxVoices; ++v) {
    if (e.Slot(v).note == note && e.Slot(v).gate != 0) return v;
  }
  return -1;
}

// --- Receive rules and note assignment -----------------------------------------------

TEST(PerformanceEngineParts, KeyRangeWrapsWhenHighIsBelowLow) {
  PerformanceRecord r = MakeRecord({4});
  r.pced.parts[0].lowNote = 100;
  r.pced.parts[0].highNote = 20;
  auto e = LoadedEngine(r);
  ASSERT_NE(e, nullptr);
  // With low 100 and high 20 the range is 100 to 127 plus 0 to 20, both ends included. The values
  // 128 and -1 would pass the bare comparisons with the limits, so they have to be rejected as
  // keys first.
  for (int key : {0, 10, 20, 100, 127}) EXPECT_TRUE(e->KeyInPartRange(0, key)) << key;
  for (int key : {21, 60, 99, 128, -1}) EXPECT_FALSE(e->KeyInPartRange(0, key)) << key;
  EXPECT_EQ(e->NoteOn(0, 60, 100), 0u);
  EXPECT_EQ(e->NoteOn(0, 110, 100), 1u);
}

TEST(PerformanceEngineParts, AlternateAssignSweepsThePartsVoices) {
  PerformanceRecord r = MakeRecord({2, 1});
  r.pced.assignMode = 1;
  r.pced.parts[1].receiveChannel = 5;
  auto e = LoadedEngine(r);
  ASSERT_NE(e, nullptr);
  // Part 1 has two voices and part 2 has one, so the sweep over three voices gives masks 1, 1, 2
  // and then starts again. Only one part sounds for each note.
  const uint32_t expected[] = {1, 1, 2, 1, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e->NoteOn(0, 60 + i, 100), expected[i]) << i;
  // Part 1 does not receive channel 6: ignored, even though part 2 does.
  EXPECT_EQ(e->NoteOn(5, 80, 100), 0u);
}

TEST(PerformanceEngineParts, NormalModeSoundsOneNoteInEveryReceivingPart) {
  PerformanceRecord r = MakeRecord({2, 2, 2});
  r.pced.parts[2].receiveChannel = 3;
  auto e = LoadedEngine(r);
  // The third part listens on channel 3 and stays out, which leaves bits 0 and 1. Its held-note
  // list must stay empty too, or a later release would concern a note it never played.
  EXPECT_EQ(e->NoteOn(0, 60, 100), 3u);
  EXPECT_EQ(e->HeldNotes(0).count, 1);
  EXPECT_EQ(e->HeldNotes(2).count, 0);
  // Not multi-timbral: every active part takes every channel.
  r.multiTimbral = false;
  auto all = LoadedEngine(r);
  EXPECT_EQ(all->NoteOn(9, 60, 100), 7u);
}

TEST(PerformanceEngineParts, ControllerReceiveSettings) {
  PerformanceRecord r = MakeRecord({1, 1});
  r.pced.parts[1].receiveChannel = 1;
  // The setting is one above the MIDI channel number and 0 turns it off: 5 adds status 0xB3. It
  // adds to each part's own channel, so 0xB0 below still moves part 0 and leaves part 1 alone.
  r.controllerReceive = 5;  // also MIDI channel 4
  auto e = LoadedEngine(r);
  EXPECT_TRUE(e->HandleMidi(0xB3, 1, 127));
  EXPECT_DOUBLE_EQ(e->Part(0).modWheel, 1.0);
  EXPECT_DOUBLE_EQ(e->Part(1).modWheel, 1.0);
  EXPECT_TRUE(e->HandleMidi(0xB0, 1, 0));
  EXPECT_DOUBLE_EQ(e->Part(0).modWheel, 0.0);
  EXPECT_DOUBLE_EQ(e->Part(1).modWheel, 1.0);

  r.controllerReceive = 0;
  auto none = LoadedEngine(r);
  none->HandleMidi(0xB0, 1, 127);
  none->HandleMidi(0xE0, 0, 0);
  EXPECT_DOUBLE_EQ(none->Part(0).modWheel, 0.0);
  EXPECT_DOUBLE_EQ(none->Part(0).pitchBend, -1.0);  // pitch bend follows its own setting
}

TEST(PerformanceEngineParts, PitchBendUsesTheMsbOnly) {
  auto e = LoadedEngine(MakeRecord({2}));
  // The bend is (msb - 64) / 64, so it reaches -1 exactly but stops at 63 / 64 = 0.984375 on the
  // upper side.
  const struct { int msb; double bend; } cases[] = {{0, -1.0}, {32, -0.5}, {64, 0.0}, {96, 0.5}, {127, 0.984375}};
  for (const auto& c : cases) {
    EXPECT_TRUE(e->HandleMidi(0xE0, 0, c.msb));
    EXPECT_DOUBLE_EQ(e->Part(0).pitchBend, c.bend) << c.msb;
  }
  e->HandleMidi(0xE0, 0, 64);
  e->NoteOn(0, 60, 100);
  // Registers 0x28 and 0x30 hold the key code and key fraction of channel 0. Comparing them shows
  // that an LSB-only message does not move the sounding pitch either.
  const uint8_t code = e->Bank().Chip(0).ShadowRegister(0x28);
  const uint8_t fraction = e->Bank().Chip(0).ShadowRegister(0x30);
  EXPECT_TRUE(e->HandleMidi(0xE0, 127, 64));  // LSB alone
  EXPECT_DOUBLE_EQ(e->Part(0).pitchBend, 0.0);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x28), code);
  EXPECT_EQ(e->Bank().Chip(0).ShadowRegister(0x30), fraction);
}

TEST(PerformanceEngineParts, MessagesThatAreNotHandled) {
  auto e = LoadedEngine(MakeRecord({2}));
  // In turn these are a status byte below 0x80, a system message, a data byte above 127, key
  // pressure, a program change and a controller without a function. The controllers in the loop
  // below do count as handled.
  EXPECT_FALSE(e->HandleMidi(0x70, 0, 0));
  EXPECT_FALSE(e->HandleMidi(0xF0, 0, 0));
  EXPECT_FALSE(e->HandleMidi(0x90, 128, 1));
  EXPECT_FALSE(e->HandleMidi(0xA0, 60, 1));
  EXPECT_FALSE(e->HandleMidi(0xC0, 3, 0));
  EXPECT_FALSE(e->HandleMidi(0xB0, 3, 0));
  for (int cc : {5, 124, 126, 127}) EXPECT_TRUE(e->HandleMidi(0xB0, cc, 0)) << cc;
}

TEST(PerformanceEngineParts, SustainHoldsReleasedVoicesUntilThePedalLifts) {
  auto e = LoadedEngine(MakeRecord({4}));
  e->HandleMidi(0xB0, 64, 127);
  e->NoteOn(0, 60, 100);
  e->NoteOff(0, 60);
  // With the pedal down, note-off only marks the slot as sustained and the note stays in it.
  // Lifting the pedal performs the delayed release, after which the slot reads -1.
  EXPECT_EQ(e->Slot(0).sustained, 1);
  EXPECT_EQ(e->Slot(0).note, 60);
  e->HandleMidi(0xB0, 64, 0);
  EXPECT_EQ(e->Slot(0).sustained, 0);
  EXPECT_EQ(e->Slot(0).note, -1);
}

TEST(PerformanceEngineParts, MonoPartPlaysTheStackTopLegato) {
  PerformanceRecord r = MakeRecord({2});
  r.voices[0][kVpPolyMono] = 1;
  auto e = LoadedEngine(r);
  e->NoteOn(0, 60, 100);
  const uint64_t age = e->Slot(0).age;
  e->NoteOn(0, 64, 50);
  EXPECT_EQ(e->Slot(0).note, 64);
  EXPECT_EQ(e->Slot(0).velocity, 100);  // legato keeps the first velocity
  EXPECT_EQ(e->Slot(1).note, -1);
  // Releasing the top key returns to key 60, which is still held beneath it on the stack. The
  // voice is the same, but its age moves on because it took a new note.
  e->NoteOff(0, 64);
  EXPECT_EQ(e->Slot(0).note, 60);
  EXPECT_GT(e->Slot(0).age, age);
  e->NoteOff(0, 60);
  EXPECT_EQ(e->Slot(0).gate, 0);
}

// --- Pitch of a key --------------------------------------------------------------------

TEST(PerformanceEngineTuning, BuiltInTables) {
  const struct { int table; double pitch; int key; double expected; } cases[] = {
      {11, 72.0, 0, 72.0},  {11, 73.0, 0, 72.5},           {10, 60.0, 0, 60.5},
      {12, 64.0, 0, 64.0},  {2, 61.0, 0, 61.0},            {3, 69.0, 0, 69.0},
      {3, 60.0, 0, 60.0 + 10.0 / 64},                      {3, 62.0, 2, 62.0 - 1.0 / 64},
      {7, 64.0, 5, 64.0 + 1.0 / 64},                       {6, 61.0, 0, 61.0 + 5.0 / 64},
      // Keys and pitches below 0 index the scale with a non-negative modulo.
      {3, -5.0, 9, -5.0 + 11.0 / 64},                      {3, -5.0, -3, -5.0 + 11.0 / 64},
  };
  // The offsets are multiples of 1/64 semitone. Pitch -5 counts as scale step 7, where the plain %
  // operator would give -5 and index before the table; key -3 matches key 9 for the same reason.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ApplyMicroTuneTable(c.table, c.pitch, c.key), c.expected) << c.table << " " << c.pitch;
  }
}

TEST(PerformanceEngineTuning, UserTablesAndNoteShiftFolding) {
  PerformanceRecord r = MakeRecord({2, 2, 2});
  ResetTuningTable(r.tuning, kTuningKindOctave);
  // Entry 0 of the octave table applies to every C, so 60.5 at key 60 becomes 72.5 at key 72. Only
  // part 0 has micro tuning switched on, which is why part 1 reads 72.0 for the same key.
  ASSERT_TRUE(SetTuningEntry(r.tuning, kTuningKindOctave, 0, 60 * 64 + 32));
  ResetTuningTable(r.tuning, kTuningKindFull);
  ASSERT_TRUE(SetTuningEntry(r.tuning, kTuningKindFull, 60, 61 * 64));
  r.pced.parts[0].microTune = 1;
  r.pced.parts[2].noteShift = 48;  // +24 semitones
  auto e = LoadedEngine(r);
  EXPECT_DOUBLE_EQ(e->PartKeyPitch(0, 72), 72.5);
  EXPECT_DOUBLE_EQ(e->PartKeyPitch(0, 61), 61.0);
  EXPECT_DOUBLE_EQ(e->PartKeyPitch(1, 72), 72.0);
  // Shifted up two octaves, key 100 would sound at 124: it folds down an
  // octave to 112 and again to 100, so its unshifted pitch is 76.
  EXPECT_DOUBLE_EQ(e->PartKeyPitch(2, 100), 76.0);

  PerformanceRecord full = r;
  // The same record now selects the full-keyboard table, whose entry for key 60 is 61 x 64, thus
  // pitch 61.0 instead of the octave table's 60.5.
  full.pced.microTuneTable = 1;
  auto f = LoadedEngine(full);
  EXPECT_DOUBLE_EQ(f->PartKeyPitch(0, 60), 61.0);
}

// --- Chord effect ------------------------------------------------------------------------

PerformanceRecord ChordRecord(std::initializer_list<int> row) {
  PerformanceRecord r = MakeRecord({4});
  r.pced.effectSelect = 3;
  int i = 0;
  // Only row 0 is filled, so the tests play keys that are a C: 0, 60 and 120. A value is the
  // interval plus 24, so 24 is the key itself, 28 is four semitones up and 0 is two octaves down;
  // 49 adds no note.
  for (int v : row) r.effectData[ChordValueIndex(0, i++)] = static_cast<uint8_t>(v);
  return r;
}

TEST(PerformanceEngineChord, FurtherNotesFollowTwentyThreeSamplesApart) {
  auto e = LoadedEngine(ChordRecord({24, 28, 31, 49}));
  EXPECT_EQ(e->NoteOn(0, 60, 100), 1u);
  EXPECT_GE(VoiceWithNote(*e, 60), 0);
  // The second note is due at sample 23 and the third at 46, so each is checked one sample before
  // it is due and again on time.
  Skip(*e, 22);
  EXPECT_LT(VoiceWithNote(*e, 64), 0);
  Skip(*e, 1);
  EXPECT_GE(VoiceWithNote(*e, 64), 0);
  Skip(*e, 22);
  EXPECT_LT(VoiceWithNote(*e, 67), 0);
  Skip(*e, 1);
  EXPECT_GE(VoiceWithNote(*e, 67), 0);
  EXPECT_EQ(e->HeldNotes(0).count, 0);  // chord notes are not held notes
}

TEST(PerformanceEngineChord, NoteOffCancelsPendingNotesAndStopsStartedOnes) {
  auto e = LoadedEngine(ChordRecord({24, 28, 31, 49}));
  e->NoteOn(0, 60, 100);
  // At sample 30 the second note sounds and the third, due at 46, is still waiting. One release
  // therefore has to handle a started and a pending note, and the 100 samples after it run well
  // past 46.
  Skip(*e, 30);
  ASSERT_GE(VoiceWithNote(*e, 64), 0);
  e->NoteOff(0, 60);
  EXPECT_LT(VoiceWithNote(*e, 60), 0);
  EXPECT_LT(VoiceWithNote(*e, 64), 0);
  Skip(*e, 100);
  EXPECT_LT(VoiceWithNote(*e, 67), 0);
  for (int i = 0; i < kChordEventCount; ++i) EXPECT_EQ(e->Chord(i).busy, 0);
}

TEST(PerformanceEngineChord, NotesBeyondTheMidiRangeAreNotPlayed) {
  auto high = LoadedEngine(ChordRecord({48, 24, 49, 49}));
  // A skipped note uses up no waiting time: the first note that can be played takes the immediate
  // start, so key 120 sounds before any sample is rendered.
  EXPECT_EQ(high->NoteOn(0, 120, 100), 1u);
  EXPECT_GE(VoiceWithNote(*high, 120), 0);  // the +24 note (144) is skipped; 120 starts at once
  for (int i = 0; i < kChordEventCount; ++i) EXPECT_EQ(high->Chord(i).busy, 0);
  for (int v = 0; v < kMaxVoices; ++v) EXPECT_LE(high->Slot(v).note, 127);

  auto low = LoadedEngine(ChordRecord({0, 24, 49, 49}));
  EXPECT_EQ(low->NoteOn(0, 0, 100), 1u);
  EXPECT_GE(VoiceWithNote(*low, 0), 0);
  for (int v = 0; v < kMaxVoices; ++v) EXPECT_GE(low->Slot(v).note, -1);
}

// --- Loading ---------------------------------------------------------------------------

TEST(PerformanceEngineLoad, ChannelAllocationAtOneAndTwoChips) {
  PerformanceRecord r = MakeRecord({4, 4, 1});
  ChannelAllocation a;
  // The parts need 4 + 4 + 1 = 9 channels, one more than a single chip has. Allocation is all or
  // nothing, so even the parts that would fit get none.
  EXPECT_FALSE(AllocateChannels(r.pced, 8, a));
  ASSERT_TRUE(AllocateChannels(r.pced, 16, a));
  EXPECT_EQ(a.masks[0], 0x00Fu);
  EXPECT_EQ(a.masks[1], 0x0F0u);
  EXPECT_EQ(a.masks[2], 0x100u);
  EXPECT_EQ(a.count, 9);
  EXPECT_EQ(a.owners[8], 2);
  EXPECT_EQ(a.owners[9], -1);

  auto one = LoadedEngine(r, 8);
  ASSERT_NE(one, nullptr);  // still loads, but no part sounds
  EXPECT_EQ(one->AllocatedChannels(), 0);
  EXPECT_EQ(one->ChannelMask(0), 0u);
  EXPECT_EQ(one->NoteOn(0, 60, 100), 0u);

  auto two = LoadedEngine(r, 16);
  EXPECT_EQ(two->AllocatedChannels(), 9);
  EXPECT_EQ(two->ChannelMask(2), 0x100u);
  EXPECT_EQ(two->ChannelOwner(8), 2);
  EXPECT_EQ(two->NoteOn(0, 60, 100), 7u);

  // Polyphony down to one chip takes the channels away again.
  two->SetPolyphony(8);
  EXPECT_EQ(two->AllocatedChannels(), 0);
}

TEST(PerformanceEngineLoad, RepeatTickFollowsTheSizeOfThePerformance) {
  // The cases fit a rule of notes plus active parts: up to 6 gives the fast tick, and 7 or more
  // the slow one. That is why 5 notes are fast in one part (6) but slow in two (7).
  const struct { std::initializer_list<int> notes; double tick; } cases[] = {
      {{5}, 486.6666666666667}, {{3, 2}, 584.0}, {{6}, 584.0}, {{4}, 486.6666666666667}, {{1, 1, 1}, 486.6666666666667}};
  for (const auto& c : cases) {
    auto e = LoadedEngine(MakeRecord(c.notes));
    EXPECT_DOUBLE_EQ(e->RepeatTick(), c.tick);
  }
}

TEST(PerformanceEngineLoad, EveryChannelIsSilentAfterALoad) {
  PerformanceRecord r = MakeRecord({8, 8, 8, 8});
  for (auto& v : r.voices) v = testing::LoudVoice();
  auto e = LoadedEngine(r);
  for (int k = 0; k < 8; ++k) e->NoteOn(0, 40 + k, 127);
  ASSERT_TRUE(e->ApplyPerformance(r));
  for (int chip = 0; chip < 4; ++chip) {
    // Registers 0x60 to 0x7F are the total levels of a chip's 32 operators, and 127 is the
    // greatest attenuation. Without this, notes from before the load could ring on into the new
    // performance.
    for (int reg = 0x60; reg < 0x80; ++reg) {
      EXPECT_EQ(e->Bank().Chip(chip).ShadowRegister(reg), 127) << chip << " " << reg;
    }
  }
}

TEST(PerformanceEngineLoad, RefusedRecordChangesNothing) {
  PerformanceRecord good = MakeRecord({4});
  good.effectData[kEffectDelayTime] = 9;
  good.controllerReceive = 3;
  auto e = LoadedEngine(good);
  e->NoteOn(0, 60, 100);

  PerformanceRecord bad = MakeRecord({2, 2});
  // The record differs from the loaded one in several areas but is invalid in only one. Checking
  // must finish before anything is copied, or some of the other fields would already have changed
  // when the refusal comes.
  bad.pced.parts[1].microTune = 1;  // needs the octave table, which is absent
  bad.effectData[kEffectDelayTime] = 50;
  ResetTuningTable(bad.tuning, kTuningKindFull);
  bad.controllerReceive = 0;
  bad.multiTimbral = false;
  EXPECT_FALSE(e->ApplyPerformance(bad));
  EXPECT_EQ(e->Effects(), good.effectData);
  EXPECT_EQ(e->Tuning(), good.tuning);
  EXPECT_TRUE(e->MultiTimbral());
  EXPECT_EQ(e->Pced(), good.pced);
  EXPECT_GE(VoiceWithNote(*e, 60), 0);
  EXPECT_TRUE(e->HandleMidi(0xB1, 1, 127));  // controller receive 3 still reaches MIDI channel 2
  EXPECT_DOUBLE_EQ(e->Part(0).modWheel, 1.0);

  PerformanceRecord badPan = good;
  // Only the first part has notes here, yet the pan of an unused part is checked as well; -101 is
  // just outside the range of -100 to 100.
  badPan.pans[3] = -101;
  EXPECT_FALSE(e->ApplyPerformance(badPan));
}

TEST(PerformanceEngineLoad, ChipLfoSourcesAndLfoSelect) {
  PerformanceRecord r = MakeRecord({2, 0, 2, 2});
  r.pced.parts[3].lfoSelect = 2;
  r.pced.parts[0].lfoSelect = 1;
  auto e = LoadedEngine(r);
  // The two chip LFOs take their settings from the first two parts that have notes, here 0 and 2,
  // because part 1 is empty. LFO select 1 or 2 then joins a part to chip LFO 0 or 1.
  EXPECT_EQ(e->ChipLfoSource(0), 0);
  EXPECT_EQ(e->ChipLfoSource(1), 2);
  EXPECT_EQ(e->ChipLfoOfPart(3), 1);
  EXPECT_EQ(e->ChipLfoOfPart(0), 0);
  EXPECT_EQ(e->ChipLfoOfPart(2), -1);  // vibrato
  EXPECT_TRUE(e->UsesVibratoLfo(2));

  PerformanceRecord own = MakeRecord({2, 2, 2});
  own.lfoOwn = {true, false, true};
  auto o = LoadedEngine(own);
  EXPECT_EQ(o->ChipLfoOfPart(0), 0);
  // HasOwnLfo is true only for an LFO computed in software. Part 0 is itself the source of chip
  // LFO 0 and needs none, while part 2 comes after both sources and does.
  EXPECT_FALSE(o->HasOwnLfo(0));
  EXPECT_TRUE(o->HasOwnLfo(2));
  EXPECT_EQ(o->ChipLfoOfPart(2), -1);
}

TEST(PerformanceEngineLoad, VibratoIncrementAndPhaseAtSpeed99) {
  PerformanceRecord r = MakeRecord({4, 4});
  r.voices[0][kVpLfoSpeed] = 99;
  r.voices[1][kVpLfoSpeed] = 150;  // out of range in a stored voice: read as 99
  auto e = LoadedEngine(r);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(e->VibratoIncrement(p), 36062) << p;
    // The phase starts one increment early: 16383 - 36062 = -19679, which wraps to 45857. The
    // first control tick adds 36062 again, wraps and lands exactly on 0x3FFF.
    EXPECT_EQ(e->VibratoPhase(p), 45857) << p;  // 0x3FFF - 36062, 16-bit
  }
  Skip(*e, kControlTick);
  EXPECT_EQ(e->VibratoPhase(0), 0x3FFF);
}

TEST(PerformanceEngineLoad, VibratoMovesThePitchByAtMostAHalfStepBand) {
  PerformanceRecord r = MakeRecord({4});
  r.voices[0][kVpLfoSpeed] = 99;
  r.voices[0][kVpLfoPitchModDepth] = 99;
  r.voices[0][kVpModWheelPitch] = 99;
  auto e = LoadedEngine(r);
  e->HandleMidi(0xB0, 1, 127);
  e->NoteOn(0, 60, 100);
  int lo = 0, hi = 0;
  // At this speed one tick moves the phase by more than half a cycle (36062 of 65536), so a few
  // ticks could miss the peaks. Many are needed before both extremes have been met.
  for (int t = 0; t < 400; ++t) {
    Skip(*e, kControlTick);
    lo = std::min(lo, e->VibratoPitchOffset(0));
    hi = std::max(hi, e->VibratoPitchOffset(0));
  }
  EXPECT_EQ(hi, 63);
  EXPECT_EQ(lo, -64);
}

TEST(PerformanceEngineLoad, LoadVoiceIntoPartRefusesBadParts) {
  auto e = LoadedEngine(MakeRecord({2}));
  const VoiceParams v = testing::LoudVoice();
  // Parts run from 0 to 7 and voice numbers from 0 to 159. The refused calls come first, and the
  // accepted one then has to store both the voice and its number.
  EXPECT_FALSE(e->LoadVoiceIntoPart(-1, 0, v));
  EXPECT_FALSE(e->LoadVoiceIntoPart(8, 0, v));
  EXPECT_FALSE(e->LoadVoiceIntoPart(0, 160, v));
  EXPECT_FALSE(e->LoadVoiceIntoPart(0, -1, v));
  EXPECT_TRUE(e->LoadVoiceIntoPart(0, 12, v));
  EXPECT_EQ(e->Part(0).voice, v);
  EXPECT_EQ(e->Pced().parts[0].voiceNumber, 12);
}

TEST(PerformanceEngineLoad, ThirdOwnLfoPartRunsInSoftware) {
  PerformanceRecord r = MakeRecord({2, 2, 2});
  r.lfoOwn = {true, true, true};
  r.voices[2] = testing::LoudVoice();
  r.voices[2][kVpLfoSpeed] = 90;
  r.voices[2][kVpLfoPitchModDepth] = 99;
  r.voices[2][kVpPitchModSensitivity] = 7;
  auto e = LoadedEngine(r);
  EXPECT_EQ(e->ChipLfoOfPart(0), 0);
  EXPECT_EQ(e->ChipLfoOfPart(1), 1);
  EXPECT_EQ(e->ChipLfoOfPart(2), -1);
  ASSERT_TRUE(e->HasOwnLfo(2));
  EXPECT_EQ(e->NoteOn(0, 60, 100), 7u);
  // The first two parts own channels 0 to 3 with two each. The chip's key fraction registers start
  // at 0x30, so 0x34 shows whether the software LFO reaches the hardware pitch.
  const int voice = 4;  // the third part's first channel
  ASSERT_EQ(e->Slot(voice).note, 60);
  int changes = 0;
  int last = e->OwnLfoPitchOffset(2);
  uint8_t lastCode = e->Bank().Chip(0).ShadowRegister(0x30 + voice);
  for (int i = 0; i < 200; ++i) {
    Skip(*e, 64);
    if (e->OwnLfoPitchOffset(2) != last) {
      ++changes;
      last = e->OwnLfoPitchOffset(2);
    }
  }
  EXPECT_GT(changes, 10);
  EXPECT_NE(e->Bank().Chip(0).ShadowRegister(0x30 + voice), lastCode);  // through the key fraction
  EXPECT_EQ(e->OwnLfoPitchOffset(0), 0);  // chip LFO parts have no software offset
}

TEST(PerformanceEngineParts, VolumeControllerTakesOverFromThePartVolume) {
  PerformanceRecord r = MakeRecord({2});
  r.voices[0] = testing::LoudVoice();
  r.pced.parts[0].volume = 50;
  auto e = LoadedEngine(r);
  EXPECT_EQ(e->Part(0).performanceVolume, 50);
  e->NoteOn(0, 60, 100);
  // Register 0x78 is the total level of channel 0's last operator, which is audible in every
  // algorithm. A lower value is louder, so the level must fall once the part volume of 50 stops
  // applying, which the -1 indicates.
  const uint8_t tl = e->Bank().Chip(0).ShadowRegister(0x78);
  EXPECT_TRUE(e->HandleMidi(0xB0, 7, 127));  // the same as the resting value, yet it takes over
  EXPECT_EQ(e->Part(0).performanceVolume, -1);
  EXPECT_LT(e->Bank().Chip(0).ShadowRegister(0x78), tl);
}

TEST(PerformanceEngineParts, AlternateModeControllersReachEveryPartWithChannels) {
  PerformanceRecord r = MakeRecord({2, 2});
  r.pced.assignMode = 1;
  r.pced.parts[1].receiveChannel = 7;
  auto e = LoadedEngine(r);
  // This arrives on channel 10, which is neither part's own channel, and still reaches both. The
  // sustain pedal below instead depends on the first part's channel and reaches part 1 although
  // that one listens on channel 8.
  e->HandleMidi(0xB9, 1, 127);
  EXPECT_DOUBLE_EQ(e->Part(0).modWheel, 1.0);
  EXPECT_DOUBLE_EQ(e->Part(1).modWheel, 1.0);
  e->HandleMidi(0xB0, 10, 0);  // ignored in alternate mode
  EXPECT_EQ(e->LiveOutput(0), kOutputBoth);
  e->HandleMidi(0xB0, 64, 127);  // follows part 1's channel
  EXPECT_EQ(e->Part(1).sustainPedal, 1);
}

// --- Output assign, pan and solo --------------------------------------------------------

TEST(PerformanceEngineOutput, ApplyPartOutputCases) {
  // Bit 0 of the output is left and bit 1 is right. With both on, pan lowers the opposite side by
  // its percentage: 30 gives left 0.7 and -40 gives right 0.6. With one side on, a pan towards the
  // other side changes nothing, but output 1 with -80 leaves 0.2 on the right.
  const struct { int output; int pan; float left; float right; } cases[] = {
      {1, 70, 1.0f, 0.0f},  {3, 30, 0.7f, 1.0f}, {0, 0, 0.0f, 0.0f},
      {2, -10, 0.0f, 1.0f}, {3, -40, 1.0f, 0.6f}, {1, -80, 1.0f, 0.2f},
  };
  PerformanceRecord r = MakeRecord({1, 1, 1, 1, 1, 1});
  for (int p = 0; p < 6; ++p) {
    r.pced.parts[static_cast<std::size_t>(p)].output = static_cast<uint8_t>(cases[p].output);
    r.pans[static_cast<std::size_t>(p)] = static_cast<int8_t>(cases[p].pan);
  }
  auto e = LoadedEngine(r);
  const OpzChip& chip = e->Bank().Chip(0);
  // Each part has one note, so part p sits on channel p of the first chip. The output bits must
  // also appear in the registers, bit 7 of 0x20 for the right and bit 0 of 0x30 for the left.
  for (int p = 0; p < 6; ++p) {
    EXPECT_FLOAT_EQ(chip.LeftGain(p), cases[p].left) << p;
    EXPECT_FLOAT_EQ(chip.RightGain(p), cases[p].right) << p;
    EXPECT_EQ((chip.ShadowRegister(0x20 + p) >> 7) & 1, (cases[p].output >> 1) & 1) << p;
    EXPECT_EQ(chip.ShadowRegister(0x30 + p) & 1, cases[p].output & 1) << p;
  }
  e->SetSoloPart(1);
  EXPECT_FLOAT_EQ(chip.LeftGain(0), 0.0f);
  EXPECT_FLOAT_EQ(chip.RightGain(0), 0.0f);
  EXPECT_FLOAT_EQ(chip.LeftGain(1), 0.7f);
  e->SetSoloPart(-1);
  EXPECT_FLOAT_EQ(chip.LeftGain(0), 1.0f);
}

TEST(PerformanceEngineOutput, Controller10MovesTheLiveOutput) {
  auto e = LoadedEngine(MakeRecord({1}));
  // The controller range is split into thirds: 0 to 42 is left, 43 to 85 both and 86 to 127 right.
  // The cases sit on each side of the two borders.
  const struct { int value; uint8_t output; } cases[] = {{0, 1}, {42, 1}, {43, 3}, {85, 3}, {86, 2}, {127, 2}};
  for (const auto& c : cases) {
    e->HandleMidi(0xB0, 10, c.value);
    EXPECT_EQ(e->LiveOutput(0), c.output) << c.value;
  }
}

// --- Rendering -------------------------------------------------------------------------

// Delay repeats, an own LFO on the third part, vibrato with a delay, a chip
// LFO with sample and hold, and notes played and released while rendering.
std::unique_ptr<PerformanceEngine> BusyEngine(int effect) {
  PerformanceRecord r = MakeRecord({4, 4, 4, 4});
  for (auto& v : r.voices) {
    v = testing::LfoVoice(7, {85, 40, 40, 6, 2, 30});
    for (int op = 1; op <= 4; ++op) v.Op(op, kOpAmplitudeModEnable) = 1;
  }
  r.voices[1][kVpLfoWave] = 3;
  r.voices[3][kVpLfoSync] = 1;
  r.voices[3][kVpPortamentoTime] = 40;
  r.lfoOwn[2] = true;
  testing::SetEffect(r, effect, {2, 5, 31, 80, {24, 31, 36}});
  // The pan effect needs one part on each side before the shared volume applies, so these two
  // outputs bring that path into the comparison as well.
  r.pced.parts[1].output = 1;
  r.pced.parts[2].output = 2;
  auto e = LoadedEngine(r);
  e->NoteOn(0, 60, 110);
  e->NoteOn(0, 67, 70);
  return e;
}

TEST(PerformanceEngineRender, ChunkSizeNeverChangesTheResult) {
  constexpr int kTotal = 24000;
  for (int effect : {1, 2, 3}) {
    auto whole = BusyEngine(effect);
    const std::vector<float> reference = testing::RenderInBlocks(*whole, kTotal, kTotal);
    double energy = 0;
    for (float s : reference) energy += static_cast<double>(s) * s;
    // Two silent renders would also match byte for byte, so the reference must first prove that it
    // contains sound.
    EXPECT_GT(energy, 1.0) << effect;
    // Every size gets a fresh engine, since rendering changes its state. Neither 37 nor 512
    // divides 24000, so those runs also end on a short block, and the byte comparison allows no
    // rounding difference at all.
    for (int block : {1, 37, 64, 512}) {
      auto e = BusyEngine(effect);
      const std::vector<float> out = testing::RenderInBlocks(*e, kTotal, block);
      EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0)
          << "effect " << effect << " block " << block;
    }
  }
}

}  // namespace
}  // namespace qrvn
