/*
 * Checks the defaults, the validity rules and the small helpers of the performance record. The
 * validity tests start from a default record or PCED block, which has to be valid itself, and then
 * change selected fields, so that a refusal can be traced to the change. Numeric limits are tried
 * at the last accepted value and the first refused one. IsValidPcedData takes the voice limit as
 * an argument, while IsPerformanceRecordValid also covers tuning tables, effect data, pans and the
 * program table. The last tests cover part source strings and the conversion between pan and
 * output.
 */
#include "tx81z/performance_record.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace qrvn {
namespace {

TEST(PerformanceRecordDefaults, RecordHoldsTheDocumentedDefaults) {
  const PerformanceRecord record;
  const PcedPart part;
  // Detune 7 and note shift 24 are the midpoints of the ranges tested further down, 0 to 14 and 0
  // to 48. A maxNotes of 0 means the part is off.
  EXPECT_EQ((std::array<uint8_t, 11>{part.maxNotes, part.voiceNumber, part.receiveChannel,
                                     part.lowNote, part.highNote, part.detune, part.noteShift,
                                     part.volume, part.output, part.lfoSelect, part.microTune}),
            (std::array<uint8_t, 11>{0, 0, 0, 0, 127, 7, 24, 99, 3, 3, 0}));
  for (const PcedPart& p : record.pced.parts) EXPECT_EQ(p, part);
  EXPECT_EQ(record.pced.microTuneTable, 0);
  EXPECT_EQ(record.pced.assignMode, 0);
  EXPECT_EQ(record.pced.effectSelect, 0);
  EXPECT_EQ(record.pced.microTuneKey, 0);
  EXPECT_EQ(std::string(record.pced.name.data(), record.pced.name.size()), "QRVN PERF ");

  // The first seven effect values have their own defaults. The values after them are chord notes,
  // which start at 49, the highest value the validity check accepts there.
  const std::array<uint8_t, 7> effectHead = {0, 24, 0, 99, 0, 0, 0};
  for (int32_t i = 0; i < kEffectDataSize; ++i) {
    EXPECT_EQ(record.effectData[i], i < 7 ? effectHead[static_cast<std::size_t>(i)] : 49) << i;
  }
  for (const VoiceParams& voice : record.voices) EXPECT_EQ(voice, kInitVoiceParams);
  EXPECT_FALSE(record.tuning.octavePresent);
  EXPECT_FALSE(record.tuning.fullPresent);
  EXPECT_EQ(record.controllerReceive, 1u);
  EXPECT_EQ(record.pitchBendReceive, 1u);
  EXPECT_TRUE(record.multiTimbral);
  for (int32_t i = 0; i < kPerformancePartCount; ++i) {
    EXPECT_EQ(record.pans[static_cast<std::size_t>(i)], 0);
    EXPECT_FALSE(record.lfoOwn[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(HasPartSource(record.sources[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(record.sources[static_cast<std::size_t>(i)].edited);
  }
  // The default program table is the identity: program i selects entry i.
  for (int32_t i = 0; i < kProgramTableSize; ++i) {
    EXPECT_EQ(record.programTable[static_cast<std::size_t>(i)], i);
  }
  EXPECT_TRUE(IsPerformanceRecordValid(record));
}

TEST(PerformanceRecordDefaults, EmptyPmemBank) {
  const PmemBank bank;
  EXPECT_FALSE(bank.valid);
  // ASSERT stops at the first wrong byte instead of reporting up to 2432 failures.
  for (uint8_t byte : bank.image) ASSERT_EQ(byte, 0);
  for (int32_t i = 0; i < kPmemPerformanceCount; ++i) {
    EXPECT_FALSE(bank.slotValid[static_cast<std::size_t>(i)]);
    // The decoded slots of an empty bank hold the PCED defaults, not what the zeroed image would
    // give: a default highNote, for example, is 127, not 0.
    EXPECT_EQ(bank.performances[static_cast<std::size_t>(i)], PcedData{});
  }
  EXPECT_EQ(sizeof(bank.image), 2432u);
}

TEST(PerformanceValidity, NoteReservationsAreBoundedByTheVoiceLimit) {
  PerformanceRecord record;
  // Four parts with 8 notes each reserve 32, exactly the limit that the record check applies. The
  // same data fails with a limit of 31.
  for (int32_t i = 0; i < 4; ++i) record.pced.parts[static_cast<std::size_t>(i)].maxNotes = 8;
  EXPECT_TRUE(IsPerformanceRecordValid(record));
  EXPECT_TRUE(IsValidPcedData(record.pced, 32));
  EXPECT_FALSE(IsValidPcedData(record.pced, 31));

  for (int32_t i = 0; i < kPerformancePartCount; ++i) {
    // A fresh copy for each part keeps the increments from adding up, so the total is 33 each
    // time, whether the extra note goes to a part with 8 or to one with 0.
    PerformanceRecord more = record;
    ++more.pced.parts[static_cast<std::size_t>(i)].maxNotes;
    EXPECT_FALSE(IsPerformanceRecordValid(more)) << "part " << i;
  }

  PcedData single;
  single.parts[0].maxNotes = 9;
  EXPECT_FALSE(IsValidPcedData(single, 8));
  EXPECT_TRUE(IsValidPcedData(single, 9));
  single.parts[0].maxNotes = 33;
  EXPECT_FALSE(IsValidPcedData(single, 32));

  // The limit itself must be a real polyphony of one to four chips.
  const PcedData off;
  // With each part off the reserved total is 0, so only the limit argument itself can cause the
  // refusals at 7 and 33.
  EXPECT_FALSE(IsValidPcedData(off, 7));
  EXPECT_TRUE(IsValidPcedData(off, 8));
  EXPECT_TRUE(IsValidPcedData(off, 32));
  EXPECT_FALSE(IsValidPcedData(off, 33));
}

TEST(PerformanceValidity, PartAndCommonFieldRanges) {
  struct Case {
    const char* field;
    // Pointers to members let one loop test the fields by name. maxNotes is absent because its
    // bound depends on the voice limit, which the previous test covers.
    uint8_t PcedPart::*member;
    uint8_t max;
  };
  const Case cases[] = {
      {"voiceNumber", &PcedPart::voiceNumber, 159}, {"receiveChannel", &PcedPart::receiveChannel, 16},
      {"lowNote", &PcedPart::lowNote, 127},         {"highNote", &PcedPart::highNote, 127},
      {"detune", &PcedPart::detune, 14},            {"noteShift", &PcedPart::noteShift, 48},
      {"volume", &PcedPart::volume, 99},            {"output", &PcedPart::output, 3},
      {"lfoSelect", &PcedPart::lfoSelect, 3},
  };
  for (const Case& c : cases) {
    // The step of 7 tries part 0 and part 7, so a check that looks only at the first part would be
    // noticed. The parts stay off here, which shows that field ranges are enforced even for a part
    // that does not sound.
    for (int32_t part = 0; part < kPerformancePartCount; part += 7) {
      PcedData pced;
      pced.parts[static_cast<std::size_t>(part)].*c.member = c.max;
      EXPECT_TRUE(IsValidPcedData(pced, 32)) << c.field;
      pced.parts[static_cast<std::size_t>(part)].*c.member = static_cast<uint8_t>(c.max + 1);
      EXPECT_FALSE(IsValidPcedData(pced, 32)) << c.field;
    }
  }

  struct CommonCase {
    const char* field;
    uint8_t PcedData::*member;
    uint8_t max;
  };
  const CommonCase common[] = {{"microTuneTable", &PcedData::microTuneTable, 12},
                               {"effectSelect", &PcedData::effectSelect, 3},
                               {"microTuneKey", &PcedData::microTuneKey, 11}};
  for (const CommonCase& c : common) {
    PcedData pced;
    pced.*c.member = c.max;
    EXPECT_TRUE(IsValidPcedData(pced, 32)) << c.field;
    pced.*c.member = static_cast<uint8_t>(c.max + 1);
    EXPECT_FALSE(IsValidPcedData(pced, 32)) << c.field;
  }

  // Left to the callers that use them.
  PcedData unchecked;
  unchecked.assignMode = 200;
  unchecked.parts[3].microTune = 200;
  EXPECT_TRUE(IsValidPcedData(unchecked, 32));
}

TEST(PerformanceValidity, NameBytesMustBePrintable) {
  // The accepted range is 32 to 127 inclusive. Where char is signed, 128 and 255 are stored as
  // negative numbers and still have to be refused. Positions 0 and 9 are the ends of the
  // ten-character name.
  const std::pair<int, bool> cases[] = {{32, true}, {127, true}, {31, false}, {128, false}, {0, false}, {255, false}};
  for (const auto& [byte, valid] : cases) {
    for (std::size_t pos : {std::size_t{0}, std::size_t{9}}) {
      PcedData pced;
      pced.name[pos] = static_cast<char>(byte);
      EXPECT_EQ(IsValidPcedData(pced, 32), valid) << "byte " << byte << " at " << pos;
    }
  }
}

TEST(PerformanceValidity, MicroTunedPartsNeedTheirUserTable) {
  PerformanceRecord record;
  // Table 0 selects the user octave table and table 1 the user full table. The steps below build
  // on one record, so their order matters: each one relies on the presence flags left by the one
  // before.
  record.pced.microTuneTable = 1;
  record.pced.parts[2].microTune = 1;
  EXPECT_TRUE(IsPerformanceRecordValid(record)) << "a part that is off never needs a table";

  record.pced.parts[2].maxNotes = 1;
  EXPECT_FALSE(IsPerformanceRecordValid(record));
  record.tuning.octavePresent = true;
  EXPECT_FALSE(IsPerformanceRecordValid(record)) << "the octave table does not stand in";
  ResetTuningTable(record.tuning, kTuningKindFull);
  EXPECT_TRUE(IsPerformanceRecordValid(record));

  // The full table is still present from the step above, so this refusal shows that it cannot
  // replace a missing octave table either.
  record.pced.microTuneTable = 0;
  record.tuning.octavePresent = false;
  EXPECT_FALSE(IsPerformanceRecordValid(record));
  record.tuning.octavePresent = true;
  EXPECT_TRUE(IsPerformanceRecordValid(record));

  PerformanceRecord builtIn;
  builtIn.pced.parts[0].maxNotes = 4;
  builtIn.pced.parts[0].microTune = 1;
  // Tables 2 to 12 need no user data, so a sounding micro-tuned part is valid with both presence
  // flags false.
  for (uint8_t table = 2; table <= 12; ++table) {
    builtIn.pced.microTuneTable = table;
    EXPECT_TRUE(IsPerformanceRecordValid(builtIn)) << int{table};
  }
}

TEST(PerformanceValidity, EffectValueRanges) {
  const std::array<uint8_t, 7> maxima = {127, 48, 7, 99, 1, 3, 99};
  for (int32_t i = 0; i < 7; ++i) {
    EffectData effect;
    effect[i] = maxima[static_cast<std::size_t>(i)];
    EXPECT_TRUE(IsValidEffectData(effect)) << i;
    effect[i] = static_cast<uint8_t>(maxima[static_cast<std::size_t>(i)] + 1);
    EXPECT_FALSE(IsValidEffectData(effect)) << i;
  }
  // Only the corners of the chord grid are tried: first and last key, each with its first and last
  // note. The last index is 54, which is 7 leading values plus 11 * 4 + 3.
  for (int32_t key : {0, 11}) {
    for (int32_t note : {0, 3}) {
      EffectData effect;
      effect[ChordValueIndex(key, note)] = 49;
      EXPECT_TRUE(IsValidEffectData(effect));
      effect[ChordValueIndex(key, note)] = 0;
      EXPECT_TRUE(IsValidEffectData(effect));
      effect[ChordValueIndex(key, note)] = 50;
      EXPECT_FALSE(IsValidEffectData(effect));
    }
  }
  EXPECT_EQ(ChordValueIndex(11, 3), 54);

  PerformanceRecord record;
  record.effectData[kEffectPanSelect] = 4;
  EXPECT_FALSE(IsPerformanceRecordValid(record));
}

TEST(PerformanceValidity, RecordLevelRanges) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own change to a fresh record.
    void (*apply)(PerformanceRecord&);
    bool valid;
  };
  const Case cases[] = {
      {"controller 17", [](PerformanceRecord& r) { r.controllerReceive = 17; }, true},
      {"controller 18", [](PerformanceRecord& r) { r.controllerReceive = 18; }, false},
      {"bend 0", [](PerformanceRecord& r) { r.pitchBendReceive = 0; }, true},
      {"bend 18", [](PerformanceRecord& r) { r.pitchBendReceive = 18; }, false},
      {"pan -100", [](PerformanceRecord& r) { r.pans[0] = -100; }, true},
      {"pan 100", [](PerformanceRecord& r) { r.pans[7] = 100; }, true},
      {"pan -101", [](PerformanceRecord& r) { r.pans[0] = -101; }, false},
      {"pan 101", [](PerformanceRecord& r) { r.pans[7] = 101; }, false},
      {"program 183", [](PerformanceRecord& r) { r.programTable[127] = 183; }, true},
      {"program 184", [](PerformanceRecord& r) { r.programTable[0] = 184; }, false},
      {"pced name", [](PerformanceRecord& r) { r.pced.name[4] = 31; }, false},
  };
  for (const Case& c : cases) {
    PerformanceRecord record;
    c.apply(record);
    EXPECT_EQ(IsPerformanceRecordValid(record), c.valid) << c.what;
  }
}

TEST(PerformancePartSource, PathIsStoredBoundedAndCleared) {
  PartSource source;
  // The path field has room for 223 characters plus a terminating zero at index 223, so 224
  // characters must be refused whole, not cut short.
  const std::string longest(223, 'a');
  ASSERT_TRUE(StorePartSourcePath(source, longest));
  EXPECT_EQ(PartSourcePath(source), longest);
  EXPECT_EQ(source.path[223], '\0');
  EXPECT_TRUE(HasPartSource(source));

  EXPECT_FALSE(StorePartSourcePath(source, std::string(224, 'b')));
  EXPECT_EQ(PartSourcePath(source), longest) << "a refused path leaves the field as it was";

  ASSERT_TRUE(StorePartSourcePath(source, "factory:EP"));
  EXPECT_EQ(PartSourcePath(source), "factory:EP");
  // The new path has 10 characters, so the check starts at index 10. Without clearing the tail,
  // letters of the earlier 223-character path would remain in the field.
  for (std::size_t i = 10; i < source.path.size(); ++i) ASSERT_EQ(source.path[i], '\0') << i;

  ASSERT_TRUE(StorePartSourcePath(source, ""));
  EXPECT_FALSE(HasPartSource(source));

  // The path is empty at this point, so a hardware name alone counts as a source. It may fill all
  // ten characters, and its trailing spaces are kept.
  ASSERT_TRUE(StorePartSourceHardwareName(source, "NewSound  "));
  EXPECT_EQ(PartSourceHardwareName(source), "NewSound  ");
  EXPECT_TRUE(HasPartSource(source));
  EXPECT_FALSE(StorePartSourceHardwareName(source, "ElevenChars"));
  EXPECT_EQ(PartSourceHardwareName(source), "NewSound  ");
}

TEST(PerformancePan, OutAssignFromPan) {
  // Pans up to -50 give output 1, pans from 50 give output 2, and those between give 3. The
  // integer extremes show that out-of-range pans are still sorted by sign; negating INT32_MIN, for
  // example, would overflow.
  const std::pair<int32_t, uint8_t> cases[] = {
      {INT32_MIN, 1}, {-128, 1}, {-101, 1}, {-100, 1}, {-50, 1}, {-49, 3}, {0, 3},
      {49, 3},        {50, 2},   {100, 2},  {101, 2},  {INT32_MAX, 2}};
  for (const auto& [pan, output] : cases) EXPECT_EQ(OutAssignFromPan(pan), output) << pan;
}

TEST(PerformancePan, PanFromOutAssign) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, -100}, {2, 100}, {3, 0}, {-1, 0}, {4, 0}};
  for (const auto& [output, pan] : cases) EXPECT_EQ(PanFromOutAssign(output), pan) << output;
  // The round trip starts at 1 because output 0 does not survive it: 0 becomes pan 0, which
  // converts back to 3.
  for (int32_t output = 1; output <= 3; ++output) {
    EXPECT_EQ(OutAssignFromPan(PanFromOutAssign(output)), output);
  }
}

}  // namespace
}  // namespace qrvn
