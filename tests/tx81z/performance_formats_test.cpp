/*
 * Checks the conversions between the program's structures and the byte formats of the unit: the
 * PCED block, the packed PMEM entries and their bank, the program change block, the effect block
 * and the system setup parameters. Most tests start from good data, change one byte or field, and
 * expect either acceptance or a refusal that leaves the output as it was. DistinctPced and Encoded
 * supply the good data, and Sentinel is the output that has to survive a refusal.
 */
#include "tx81z/performance_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qrvn {
namespace {

HardwareName Name(const char* text) { return ToHardwareName(text, kBlankHardwareName); }

// A Performance that fits the unit, with values that differ from field to field
// and from part to part so that a swapped or shifted byte shows up.
PcedData DistinctPced() {
  PcedData d;
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    PcedPart& p = d.parts[static_cast<std::size_t>(n)];
    // Eight parts with one note use up exactly the eight notes of the unit, so tests can break the
    // limit by adding a single one.
    p.maxNotes = 1;
    p.voiceNumber = static_cast<uint8_t>(n == 0 ? 159 : 60 + 14 * n);  // 74..158: both halves vary
    // Runs from 9 to 16, so the last part also covers omni.
    p.receiveChannel = static_cast<uint8_t>(9 + n);
    p.lowNote = static_cast<uint8_t>(10 + n);
    p.highNote = static_cast<uint8_t>(100 + n);
    p.detune = static_cast<uint8_t>(n + 1);
    p.noteShift = static_cast<uint8_t>(40 + n);
    p.volume = static_cast<uint8_t>(90 + n);
    p.output = static_cast<uint8_t>(n % 4);
    // Shifted by one against the output above, so the two neighbouring fields differ in all parts
    // and a swap shows.
    p.lfoSelect = static_cast<uint8_t>((n + 1) % 4);
    p.microTune = static_cast<uint8_t>(n % 2);
  }
  d.microTuneTable = 12;
  d.assignMode = 1;
  d.effectSelect = 3;
  d.microTuneKey = 11;
  d.name = Name("Perf~Name!");
  return d;
}

// Returns the encoded bytes, and marks the test as failed if the data was refused. In that case
// the bytes stay zero.
std::array<uint8_t, kPcedSize> Encoded(const PcedData& d) {
  std::array<uint8_t, kPcedSize> b{};
  EXPECT_TRUE(EncodePced(d, b.data()));
  return b;
}

// Differs from default data in name and one volume, so a decoder that writes or resets its output
// before refusing is caught by comparing the whole structure.
PcedData Sentinel() {
  PcedData d;
  d.name = Name("SENTINEL");
  d.parts[3].volume = 12;
  return d;
}

TEST(PerformanceFormat, PcedBytesSitAtTheirOffsetsAndRoundTrip) {
  const PcedData d = DistinctPced();
  const auto b = Encoded(d);
  for (int32_t n = 0; n < kPerformancePartCount; ++n) {
    const PcedPart& p = d.parts[static_cast<std::size_t>(n)];
    // A part takes 12 bytes, so the eight parts fill 0..95. The shared settings follow at 96..99
    // and the name at 100..109.
    const uint8_t* q = b.data() + 12 * n;
    SCOPED_TRACE(n);
    EXPECT_EQ(q[0], 1);
    // Bytes carry seven bits, so the voice number is split into a high and a low part: 159 = 1 *
    // 128 + 31.
    EXPECT_EQ(q[1] * 128 + q[2], p.voiceNumber);
    EXPECT_EQ(q[1], p.voiceNumber >= 128 ? 1 : 0);
    EXPECT_EQ(q[3], p.receiveChannel);
    EXPECT_EQ(q[4], p.lowNote);
    EXPECT_EQ(q[5], p.highNote);
    EXPECT_EQ(q[6], p.detune);
    EXPECT_EQ(q[7], p.noteShift);
    EXPECT_EQ(q[8], p.volume);
    EXPECT_EQ(q[9], p.output);
    EXPECT_EQ(q[10], p.lfoSelect);
    EXPECT_EQ(q[11], p.microTune);
  }
  EXPECT_EQ(b[0 * 12 + 1], 1);   // voice 159 = 1, 31
  EXPECT_EQ(b[0 * 12 + 2], 31);
  EXPECT_EQ(b[96], 12);
  EXPECT_EQ(b[97], 1);
  EXPECT_EQ(b[98], 3);
  EXPECT_EQ(b[99], 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[100]), 10), "Perf~Name!");

  PcedData back;
  ASSERT_TRUE(DecodePced(b.data(), b.size(), back));
  EXPECT_EQ(back, d);
}

// Sets one byte of a good block and tells whether the decoder should still take it. The PMEM and
// effect tests use it as well.
struct PcedByteCase {
  int32_t offset;
  uint8_t value;
  bool accepted;
};

TEST(PerformanceFormat, DecodePcedRefusesTheWholeBlockOnOneBrokenByte) {
  PcedData base = DistinctPced();
  // With voice 5 the high byte is 0, so setting it to 1 gives voice 133, a real change that must
  // be accepted. Voice 159 has a 1 there already.
  base.parts[0].voiceNumber = 5;
  const auto good = Encoded(base);
  // Values are tested at their limits, such as 14 and 15 for detune. Name bytes may be 32 to 127
  // here, one more than the 126 that a NameChar edit allows.
  const std::vector<PcedByteCase> cases = {
      {1, 1, true},  {2, 31, true},
      {0 * 12 + 0, 2, false},                // one more note: sum 9
      {12 + 0, 9, false},                    // a part above 8 notes
      {1, 2, false},                         // high voice byte holds only 0 or 1
      {3, 17, false},  {3, 16, true},        // receive channel, omni
      {4, 127, true},  {5, 127, true},
      {6, 15, false},  {6, 14, true},        // detune
      {7, 49, false},  {7, 48, true},        // note shift
      {8, 100, false}, {8, 99, true},        // volume
      {9, 4, false},   {10, 4, false},       // output assign, LFO select
      {11, 2, false},                        // micro tune switch
      {96, 13, false}, {96, 12, true},       // micro tune table select
      {97, 2, false},                        // assign mode
      {98, 4, false},  {99, 12, false},      // effect select, key
      {100, 31, false}, {109, 127, true}, {109, 32, true},
      {109, 0x80, false}, {50, 0xC0, false}, // bit 7 set anywhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << int(c.value));
    // Starts again from the good block, so that one wrong byte alone decides the result.
    auto b = good;
    b[static_cast<std::size_t>(c.offset)] = c.value;
    PcedData out = Sentinel();
    EXPECT_EQ(DecodePced(b.data(), b.size(), out), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(out, Sentinel());
    }
  }
}

TEST(PerformanceFormat, DecodePcedVoiceNumberLimitAndSizes) {
  auto b = Encoded(DistinctPced());
  b[12 + 1] = 1;
  b[12 + 2] = 31;
  PcedData out;
  ASSERT_TRUE(DecodePced(b.data(), b.size(), out));
  EXPECT_EQ(out.parts[1].voiceNumber, 159);
  // 1 * 128 + 32 = 160. Both bytes are fine taken alone; only the combined number is too high.
  b[12 + 2] = 32;  // voice 160
  out = Sentinel();
  EXPECT_FALSE(DecodePced(b.data(), b.size(), out));
  EXPECT_EQ(out, Sentinel());

  // Makes the voice number 128, which is valid again, so the refusals that follow come from the
  // size or the null pointer alone.
  b[12 + 2] = 0;
  EXPECT_FALSE(DecodePced(b.data(), 109, out));
  EXPECT_FALSE(DecodePced(nullptr, 110, out));
  std::vector<uint8_t> longer(b.begin(), b.end());
  longer.push_back(0);
  EXPECT_FALSE(DecodePced(longer.data(), longer.size(), out));
  EXPECT_EQ(out, Sentinel());
  // Max notes 4, 4, 1: each within 0..8, the sum is not.
  PcedData d;
  d.parts[0].maxNotes = 4;
  d.parts[1].maxNotes = 4;
  auto c = Encoded(d);
  // Byte 24 is the max notes of part index 2. The encoder would refuse this sum of 9, so it has to
  // be put into the finished bytes.
  c[24] = 1;
  EXPECT_FALSE(DecodePced(c.data(), c.size(), out));
}

TEST(PerformanceFormat, EncodePcedRefusesWhatTheUnitCannotTake) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing. Each one breaks a
    // single field of otherwise good data.
    void (*change)(PcedData&);
  };
  // The second case raises one part from 1 to 2 notes, which makes 9 in all although the part
  // itself is within its limit.
  const Case cases[] = {
      {"nine notes in a part", [](PcedData& d) { d.parts[0].maxNotes = 9; }},
      {"nine notes in all", [](PcedData& d) { d.parts[1].maxNotes = 2; }},
      {"name byte 31", [](PcedData& d) { d.name[4] = 31; }},
      {"name byte 128", [](PcedData& d) { d.name[4] = static_cast<char>(0x80); }},
      {"voice 160", [](PcedData& d) { d.parts[2].voiceNumber = 160; }},
      {"assign mode 2", [](PcedData& d) { d.assignMode = 2; }},
      {"assign mode 200", [](PcedData& d) { d.assignMode = 200; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PcedData d = DistinctPced();
    c.change(d);
    std::array<uint8_t, kPcedSize> out;
    // Fills the buffer with a pattern, since a refusal must not leave a half-written block behind.
    out.fill(0x55);
    EXPECT_FALSE(EncodePced(d, out.data()));
    for (uint8_t x : out) ASSERT_EQ(x, 0x55);
  }
  // A micro tune switch held as any non-zero byte goes out as 1.
  PcedData d = DistinctPced();
  // The switch is brought to 0 or 1 instead of being refused, unlike assign mode, where 2 is an
  // error.
  d.parts[6].microTune = 5;
  EXPECT_EQ(Encoded(d)[6 * 12 + 11], 1);
}

// A PMEM entry squeezes a part into 8 bytes by sharing bytes between fields. The values are chosen
// to set the highest bits of the packed fields, so an overlap or a wrong shift changes a
// neighbour.
TEST(PerformanceFormat, PmemEntryPacksBitFields) {
  PcedData d = DistinctPced();
  // Clears the notes first, so that 5 for the first part and 3 for the last make exactly 8.
  for (auto& p : d.parts) p.maxNotes = 0;
  PcedPart& p = d.parts[0];
  p.maxNotes = 5;
  p.voiceNumber = 130;
  p.output = 2;
  p.receiveChannel = 16;
  p.lfoSelect = 3;
  p.lowNote = 10;
  p.highNote = 100;
  p.detune = 14;
  p.noteShift = 48;
  p.microTune = 1;
  p.volume = 77;
  d.parts[7].maxNotes = 3;

  std::array<uint8_t, kPmemEntrySize> e{};
  ASSERT_TRUE(EncodePmemEntry(d, e.data()));
  // Byte 0 holds the notes in bits 0-3, the high bit of the voice in bit 4 (130 = 128 + 2) and the
  // output from bit 5: 5 + 16 + 64 = 85. Byte 2 joins the channel with the LFO select from bit 5,
  // and byte 6 joins the note shift with the micro tune switch in bit 6.
  const std::array<uint8_t, 8> part0 = {5 | 16 | (2 << 5), 2, 16 | (3 << 5), 10, 100, 14, 48 | 64, 77};
  for (std::size_t i = 0; i < part0.size(); ++i) EXPECT_EQ(e[i], part0[i]) << "byte " << i;
  EXPECT_EQ(e[56] & 0x0F, 3);  // part 7 max notes
  EXPECT_EQ(e[64], 12);
  // Assign mode is bit 0, effect select starts at bit 1 and the key at bit 3: 1 + 6 + 88 = 95.
  EXPECT_EQ(e[65], 1 | (3 << 1) | (11 << 3));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[66]), 10), "Perf~Name!");
  // Bit 7 must stay clear, because MIDI data bytes carry only seven bits.
  for (uint8_t x : e) EXPECT_LT(x, 0x80);

  PcedData back;
  ASSERT_TRUE(DecodePmemEntry(e.data(), e.size(), back));
  EXPECT_EQ(back, d);

  d.parts[0].maxNotes = 9;
  e.fill(0x11);
  EXPECT_FALSE(EncodePmemEntry(d, e.data()));
  EXPECT_EQ(e[0], 0x11);
}

TEST(PerformanceFormat, DecodePmemEntryRefusesBrokenEntries) {
  std::array<uint8_t, kPmemEntrySize> good{};
  ASSERT_TRUE(EncodePmemEntry(DistinctPced(), good.data()));
  // The first three cases keep the other bits of the shared byte, so only the named field is out
  // of range. Key 12, for instance, gives at most 96 + 7 = 103, so the refusal cannot come from
  // bit 7.
  const std::vector<PcedByteCase> cases = {
      {0, static_cast<uint8_t>((good[0] & 0xF0) | 9), false},   // 9 notes in the nibble
      {6, static_cast<uint8_t>((good[6] & 0x40) | 49), false},  // note shift 49
      {65, static_cast<uint8_t>((good[65] & 0x07) | (12 << 3)), false},  // key 12
      {64, 13, false},
      {70, 31, false},
      {70, 0x80, false},
      {70, 127, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto b = good;
    b[static_cast<std::size_t>(c.offset)] = c.value;
    PcedData out = Sentinel();
    EXPECT_EQ(DecodePmemEntry(b.data(), b.size(), out), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(out, Sentinel());
    }
  }
  PcedData out = Sentinel();
  EXPECT_FALSE(DecodePmemEntry(good.data(), 75, out));
  EXPECT_FALSE(DecodePmemEntry(nullptr, 76, out));
  EXPECT_EQ(out, Sentinel());
}

// Two kinds of damage are treated differently. A value out of range costs only its own slot, while
// a byte with bit 7 set or a wrong size refuses the image and leaves the bank as it was.
TEST(PerformanceFormat, PmemBankKeepsGoingPastABrokenEntry) {
  std::vector<uint8_t> image(kPmemBankSize);
  std::vector<PcedData> perfs(kPmemPerformanceCount);
  for (int32_t k = 0; k < kPmemPerformanceCount; ++k) {
    perfs[static_cast<std::size_t>(k)] = DistinctPced();
    perfs[static_cast<std::size_t>(k)].name = Name(("PF" + std::to_string(k)).c_str());
    ASSERT_TRUE(EncodePmemEntry(perfs[static_cast<std::size_t>(k)], image.data() + 76 * k));
  }
  image[76 * 5 + 64] = 13;  // entry 5: table select out of range

  PmemBank bank;
  ASSERT_TRUE(DecodePmemBank(bank, image.data(), image.size()));
  EXPECT_TRUE(bank.valid);
  // The raw image is kept as received, including the bytes of the entry that could not be decoded.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bank.image.begin()));
  for (int32_t k = 0; k < kPmemPerformanceCount; ++k) {
    SCOPED_TRACE(k);
    if (k == 5) {
      EXPECT_FALSE(bank.slotValid[5]);
      // A broken slot holds default data, so readers have to ask slotValid to tell it from a real
      // performance.
      EXPECT_EQ(bank.performances[5], PcedData{});
    } else {
      EXPECT_TRUE(bank.slotValid[static_cast<std::size_t>(k)]);
      EXPECT_EQ(bank.performances[static_cast<std::size_t>(k)], perfs[static_cast<std::size_t>(k)]);
    }
  }

  // A byte with bit 7 set, or a wrong size, refuses the whole image.
  PmemBank kept = bank;
  image[76 * 30 + 3] = 0x80;
  EXPECT_FALSE(DecodePmemBank(bank, image.data(), image.size()));
  EXPECT_FALSE(DecodePmemBank(bank, image.data(), image.size() - 1));
  EXPECT_FALSE(DecodePmemBank(bank, nullptr, image.size()));
  EXPECT_EQ(bank, kept);
}

// Notes are reduced in proportion when their sum exceeds 8: 16, 8, 8 is 32 in all and becomes 4,
// 2, 2. With 3, 3, 3 the share is 2.67, and the places left after rounding down go to the earlier
// parts, giving 3, 3, 2. A part with notes keeps at least one: 8 with seven ones ends as eight
// ones, although the plain share of the first would be 4.
TEST(PerformanceFormat, MaxNotesScaleDownToEightVoices) {
  struct Case {
    std::array<uint8_t, 8> in;
    std::array<uint8_t, 8> out;
  };
  const Case cases[] = {
      {{16, 8, 8, 0, 0, 0, 0, 0}, {4, 2, 2, 0, 0, 0, 0, 0}},
      {{3, 3, 3, 0, 0, 0, 0, 0}, {3, 3, 2, 0, 0, 0, 0, 0}},
      {{1, 1, 1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {{8, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {{9, 0, 0, 0, 0, 0, 0, 0}, {8, 0, 0, 0, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0, 32}, {0, 0, 0, 0, 0, 0, 0, 8}},
      {{4, 4, 4, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {{2, 0, 6, 0, 0, 0, 0, 0}, {2, 0, 6, 0, 0, 0, 0, 0}},  // fits: unchanged
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    PerformanceRecord r;
    r.pced = DistinctPced();
    for (std::size_t i = 0; i < 8; ++i) r.pced.parts[i].maxNotes = c.in[i];
    PcedData out;
    PcedData& ref = PerformanceToPced(r, out);
    // The function returns its own output argument, which lets callers pass the result straight on
    // to EncodePced.
    EXPECT_EQ(&ref, &out);
    // Apart from the note counts, the result must equal the record's data.
    PcedData expected = r.pced;
    for (std::size_t i = 0; i < 8; ++i) expected.parts[i].maxNotes = c.out[i];
    EXPECT_EQ(out, expected) << "first part " << int(c.in[0]);
    std::array<uint8_t, kPcedSize> b{};
    EXPECT_TRUE(EncodePced(out, b.data()));
  }
}

TEST(PerformanceFormat, ProgramChangeBlockDecodes) {
  std::array<uint8_t, kProgramChangeBlockSize> b{};
  for (int32_t i = 0; i < 128; ++i) {
    // 37 and 184 have no common factor, so the 128 programs are all different and a mixed-up entry
    // would show. Entry 3 gives 111.
    const int32_t program = (i * 37) % 184;
    b[static_cast<std::size_t>(2 * i)] = static_cast<uint8_t>(program >> 7);
    b[static_cast<std::size_t>(2 * i + 1)] = static_cast<uint8_t>(program & 0x7F);
  }
  b[10] = 1;
  b[11] = 55;  // entry 5: 183
  ProgramChangeTable t;
  ASSERT_TRUE(DecodeProgramChangeTable(t, b.data(), b.size()));
  EXPECT_EQ(t.program[5], 183);
  EXPECT_EQ(t.program[3], 111);
  for (bool s : t.set) EXPECT_TRUE(s);

  struct Case {
    int32_t offset;
    uint8_t value;
  };
  // In order: a high byte of 2, then 1 * 128 + 56 = 184, just above the last program, then a low
  // byte with bit 7 set, then a bad high byte in the last entry.
  const Case bad[] = {{10, 2}, {11, 56}, {13, 128}, {254, 2}};
  for (const auto& c : bad) {
    auto x = b;
    x[static_cast<std::size_t>(c.offset)] = c.value;
    ProgramChangeTable out;
    EXPECT_FALSE(DecodeProgramChangeTable(out, x.data(), x.size())) << c.offset;
    EXPECT_EQ(out, ProgramChangeTable{});
  }
  ProgramChangeTable out;
  EXPECT_FALSE(DecodeProgramChangeTable(out, b.data(), 255));
  EXPECT_FALSE(DecodeProgramChangeTable(out, nullptr, 256));
  EXPECT_EQ(out, ProgramChangeTable{});
}

TEST(PerformanceFormat, ProgramChangeTableFromAndToInts) {
  std::array<int32_t, 128> values{};
  values.fill(-1);
  ProgramChangeTable t;
  // Set beforehand to show that -1 clears a flag left over from earlier use.
  t.set[3] = true;
  ASSERT_TRUE(MakeProgramChangeTable(t, values.data()));
  for (bool s : t.set) EXPECT_FALSE(s);

  // 0 is a real program and must come back as 0, not as the -1 that stands for an entry without
  // one.
  values[0] = 0;
  values[7] = 183;
  values[127] = 160;
  ASSERT_TRUE(MakeProgramChangeTable(t, values.data()));
  std::array<int32_t, 128> back{};
  ProgramChangeTableToInts(t, back.data());
  EXPECT_EQ(back, values);

  const ProgramChangeTable kept = t;
  for (int32_t badValue : {184, -2, 1000}) {
    auto v = values;
    v[64] = badValue;
    EXPECT_FALSE(MakeProgramChangeTable(t, v.data())) << badValue;
    EXPECT_EQ(t, kept);
  }

  std::array<uint8_t, 128> identity{};
  // Filled with 255 first, so an entry the function skipped would be noticed.
  identity.fill(0xFF);
  InitProgramChangeTable(identity.data());
  for (int32_t i = 0; i < 128; ++i) EXPECT_EQ(identity[static_cast<std::size_t>(i)], i);
}

// The block has pan select at 4 and pan direction at 5, and the record holds them swapped. The
// values 3 and 1 differ, so a decoder that copies straight through fails. The encoder has to swap
// them back for the blocks to match.
TEST(EffectBlock, PanSelectAndDirectionSwapBetweenBlockAndRecord) {
  std::array<uint8_t, kEffectBlockSize> b{};
  b[0] = 127;
  b[1] = 48;
  b[2] = 7;
  b[3] = 99;
  b[4] = 3;   // pan select
  b[5] = 1;   // pan direction
  b[6] = 98;
  // i % 50 stays within 0..49, the range of a chord note, while neighbouring bytes still differ.
  for (int32_t i = 7; i < 55; ++i) b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i % 50);
  EffectData e;
  ASSERT_TRUE(DecodeEffectData(b.data(), b.size(), e));
  EXPECT_EQ(e[0], 127);
  EXPECT_EQ(e[3], 99);
  EXPECT_EQ(e[4], 1);  // direction
  EXPECT_EQ(e[5], 3);  // select
  EXPECT_EQ(e[6], 98);
  EXPECT_EQ(e[ChordValueIndex(11, 3)], 54 % 50);
  EXPECT_EQ(e[ChordValueIndex(0, 0)], 7);

  std::array<uint8_t, kEffectBlockSize> back{};
  ASSERT_TRUE(EncodeEffectData(e, back.data()));
  EXPECT_EQ(back, b);

  // The default record goes out with the chord table empty.
  ASSERT_TRUE(EncodeEffectData(EffectData{}, back.data()));
  EXPECT_EQ(back[1], 24);
  // 49 is the value for an empty chord note.
  EXPECT_EQ(back[3], 99);
  EXPECT_EQ(back[7], 49);
  EXPECT_EQ(back[54], 49);
}

TEST(EffectBlock, DecodeRefusesAnyValueOutOfRange) {
  // All zeros is a valid effect block, so a refusal comes from the one byte that a case changes.
  std::array<uint8_t, kEffectBlockSize> good{};
  const PcedByteCase cases[] = {
      {0, 128, false}, {1, 49, false}, {2, 8, false},  {3, 100, false}, {4, 4, false},
      {4, 3, true},    {5, 2, false},  {5, 1, true},   {6, 100, false}, {7, 50, false},
      {54, 50, false}, {54, 49, true}, {30, 0xFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto b = good;
    b[static_cast<std::size_t>(c.offset)] = c.value;
    EffectData out;
    // Marks the output, to show that a refused block changes none of its values.
    out[6] = 42;
    EXPECT_EQ(DecodeEffectData(b.data(), b.size(), out), c.accepted);
    if (!c.accepted) {
      EffectData expected;
      expected[6] = 42;
      EXPECT_EQ(out, expected);
    }
  }
  EffectData out;
  EXPECT_FALSE(DecodeEffectData(good.data(), 54, out));
  EXPECT_FALSE(DecodeEffectData(nullptr, 55, out));
  EXPECT_EQ(out, EffectData{});
}

TEST(EffectBlock, EncodeRefusesValuesThatCouldLeaveSevenBits) {
  for (int32_t pos : {0, 4, 5, 54}) {
    EffectData e;
    // 50 would fit into seven bits, so at positions 4, 5 and 54 the refusal must come from the
    // range of the value itself. A chord note, for one, ends at 49.
    e[pos] = pos == 0 ? 200 : 50;
    std::array<uint8_t, kEffectBlockSize> out;
    out.fill(0x33);
    EXPECT_FALSE(EncodeEffectData(e, out.data())) << pos;
    for (uint8_t x : out) ASSERT_EQ(x, 0x33);
  }
}

TEST(SystemSetup, StartsOmniWithProgramChangeOffAndExclusiveOn) {
  const SystemSetup s;
  EXPECT_EQ(s.basicReceiveChannel, 16);
  EXPECT_EQ(s.programChangeSwitch, 0);
  EXPECT_FALSE(s.memoryProtect);
  EXPECT_TRUE(s.exclusive);
}

// Only parameters 1, 3, 7 and 8 are kept; other numbers are refused and change nothing. The result
// says whether the value was accepted, not whether it changed something: channel 16 is the default
// and still returns true.
TEST(SystemSetup, SetParamAcceptsOnlyTheKeptParametersInRange) {
  struct Case {
    int32_t parameter;
    uint32_t value;
    bool accepted;
    SystemSetup after;
  };
  const SystemSetup d;
  // Copies the default setup and applies one change, so an expected result names only the field
  // that differs.
  auto with = [&](auto change) {
    SystemSetup s = d;
    change(s);
    return s;
  };
  // The last case uses the largest unsigned value, which must be refused for a switch and not
  // taken as true.
  const Case cases[] = {
      {0, 64, false, d},
      {2, 0, false, d},
      {-1, 0, false, d},
      {9, 1, false, d},
      {1, 16, true, d},
      {1, 0, true, with([](SystemSetup& s) { s.basicReceiveChannel = 0; })},
      {1, 17, false, d},
      {3, 2, true, with([](SystemSetup& s) { s.programChangeSwitch = 2; })},
      {3, 3, false, d},
      {7, 0, true, with([](SystemSetup& s) { s.exclusive = false; })},
      {7, 2, false, d},
      {8, 1, true, with([](SystemSetup& s) { s.memoryProtect = true; })},
      {8, 2, false, d},
      {8, 0xFFFFFFFFu, false, d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parameter << ", " << c.value);
    SystemSetup s;
    EXPECT_EQ(SetSystemSetupParam(s, c.parameter, c.value), c.accepted);
    EXPECT_EQ(s, c.after);
  }
}

}  // namespace
}  // namespace qrvn
