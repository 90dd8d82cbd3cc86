/*
 * Pins down the exact bytes of the SysEx messages that the builder functions return for bulk
 * dumps, requests, parameter changes and the tables of a performance record. The tests feed a
 * builder patterned or hand-picked data, then compare the returned vector with literal bytes or
 * slice it at fixed offsets. In a bulk, data starts at byte 16 after a ten-character header, or at
 * byte 6 when there is none, and the checksum sits just before F7. The performance table test
 * changes one record step by step, so its order matters.
 */
#include "tx81z/sysex_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_formats.h"

namespace qrvn {
namespace {

using Bytes = std::vector<uint8_t>;

// Data whose bytes differ from each other, so moved or dropped bytes show up.
Bytes Pattern(int32_t length, int32_t seed = 0) {
  // The factor 37 is odd, so 128 neighbouring bytes all differ and a shift by one place shows;
  // after that the pattern repeats. The mask keeps every byte legal as SysEx data. With seed 3 the
  // first two bytes are 38 and 75.
  Bytes data(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<uint8_t>((i * 37 + seed * 11 + 5) & 0x7F);
  return data;
}

int32_t Sum(const Bytes& bytes, std::size_t first, std::size_t count) {
  int32_t sum = 0;
  for (std::size_t i = first; i < first + count; ++i) sum += bytes[i];
  return sum;
}

// Fits only bulks with a header, at least 16 bytes long: a shorter message would be read past its
// end, and in a request the header starts at byte 4.
std::string HeaderOf(const Bytes& message) { return std::string(message.begin() + 6, message.begin() + 16); }

TEST(SysExMessages, ChecksumMakesTheRunAddUpToZero) {
  const uint8_t two[] = {0x01, 0x02};
  EXPECT_EQ(SysExChecksum(two, 2), 0x7D);
  const uint8_t wraps[] = {0x7F, 0x7F, 0x7F};  // 381 = 2 x 128 + 125
  EXPECT_EQ(SysExChecksum(wraps, 3), 0x03);
  // The null pointer must not be read even though the length says 5; like a length of 0, it counts
  // as an empty run.
  EXPECT_EQ(SysExChecksum(nullptr, 5), 0);
  EXPECT_EQ(SysExChecksum(two, 0), 0);

  for (int32_t length : {1, 23, 93, 4096}) {
    Bytes data = Pattern(length, length);
    const uint8_t sum = SysExChecksum(data.data(), length);
    EXPECT_LE(sum, 0x7F);
    EXPECT_TRUE(VerifySysExChecksum(data.data(), length, sum)) << length;
    // Flipping the lowest bit moves the sum by exactly one, never by a multiple of 128, so the old
    // checksum has to fail.
    data[static_cast<std::size_t>(length / 2)] ^= 0x01;
    EXPECT_FALSE(VerifySysExChecksum(data.data(), length, sum)) << length;
  }
}

// Every universal bulk: F0 43 0n 7E cH cL, header, data, checksum over header
// and data, F7, with cH cL counting header plus data.
TEST(SysExMessages, UniversalBulksHaveTheirGoldenLayout) {
  struct Case {
    const char* name;
    std::string_view header;
    int32_t length;
    std::function<Bytes(int32_t, const uint8_t*)> build;
    // Seven bits each, high part first: 2432 + 10 = 2442 = 19 x 128 + 10, hence 0x13 and 0x0A.
    uint8_t countHigh, countLow;
  };
  const Case cases[] = {
      {"aced", "LM  8976AE", 23, BuildAcedBulk, 0x00, 0x21},
      {"pced", "LM  8976PE", 110, BuildPcedBulk, 0x00, 0x78},
      {"pmem", "LM  8976PM", 2432, BuildPmemBulk, 0x13, 0x0A},
      {"program", "LM  8976S1", 256,
       [](int32_t ch, const uint8_t* d) { return BuildUniversalBulk(ch, kHeaderProgramTable, d, 256); }, 0x02, 0x0A},
      {"effect", "LM  8976S2", 55,
       [](int32_t ch, const uint8_t* d) { return BuildUniversalBulk(ch, kHeaderEffect, d, 55); }, 0x00, 0x41},
      {"octave", "LM  MCRTE0", 24,
       [](int32_t ch, const uint8_t* d) { return BuildUniversalBulk(ch, kHeaderOctaveTuning, d, 24); }, 0x00, 0x22},
      {"full", "LM  MCRTE1", 256,
       [](int32_t ch, const uint8_t* d) { return BuildUniversalBulk(ch, kHeaderFullTuning, d, 256); }, 0x02, 0x0A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Pattern(c.length, 3);
    // Only the low four bits of the channel are sent, so 17 goes out as 1.
    for (const auto& [channel, sent] : {std::pair{0, 0x00}, std::pair{5, 0x05}, std::pair{17, 0x01}}) {
      const Bytes m = c.build(channel, data.data());
      // Six bytes in front, ten of header, the checksum and F7 make 18.
      ASSERT_EQ(m.size(), static_cast<std::size_t>(c.length + 18));
      const Bytes start = {0xF0, 0x43, static_cast<uint8_t>(sent), 0x7E, c.countHigh, c.countLow};
      EXPECT_EQ((Bytes{m.begin(), m.begin() + 6}), start);
      EXPECT_EQ(c.countHigh * 128 + c.countLow, c.length + 10);
      EXPECT_EQ(HeaderOf(m), c.header);
      EXPECT_EQ((Bytes{m.begin() + 16, m.end() - 2}), data);
      EXPECT_EQ((Sum(m, 6, static_cast<std::size_t>(c.length + 10)) + m[m.size() - 2]) % 128, 0);
      EXPECT_EQ(m.back(), 0xF7);
    }
  }
}

TEST(SysExMessages, AcedBulkOnChannelZeroBeginsWithTheByteCount) {
  const Bytes aced(23, 0);
  const Bytes m = BuildAcedBulk(0, aced.data());
  ASSERT_EQ(m.size(), 41u);
  EXPECT_EQ((Bytes{m.begin(), m.begin() + 6}), (Bytes{0xF0, 0x43, 0x00, 0x7E, 0x00, 0x21}));
  // Header characters only: 'L' 'M' ' ' ' ' '8' '9' '7' '6' 'A' 'E'.
  EXPECT_EQ(m[39], SysExChecksum(m.data() + 6, 33));
  // The zero data adds nothing, so the header decides alone: its codes sum to 573, 573 % 128 = 61
  // and 128 - 61 = 67. The outer remainder matters when the sum is already a multiple of 128,
  // where 128 must become 0.
  EXPECT_EQ(m[39], (128 - (0x4C + 0x4D + 0x20 + 0x20 + 0x38 + 0x39 + 0x37 + 0x36 + 0x41 + 0x45) % 128) % 128);
}

TEST(SysExMessages, BulkDataBytesAreKeptBelow0x80) {
  Bytes data = Pattern(110);
  data[0] = 0x80;
  data[50] = 0xFF;
  const Bytes m = BuildPcedBulk(0, data.data());
  for (std::size_t i = 1; i + 1 < m.size(); ++i) EXPECT_LT(m[i], 0x80) << i;
  EXPECT_EQ(m[16], 0x00);
  EXPECT_EQ(m[66], 0x7F);
  // Clearing a top bit takes away 128, so masking leaves the sum modulo 128 as it was. The run is
  // 10 header and 110 data bytes, which puts the checksum at byte 126.
  EXPECT_TRUE(VerifySysExChecksum(m.data() + 6, 120, m[126]));

  Bytes vmem = Pattern(4096);
  vmem[4095] = 0x90;
  const Bytes v = BuildVmemBulk(0, vmem.data());
  EXPECT_EQ(v[6 + 4095], 0x10);
  EXPECT_TRUE(VerifySysExChecksum(v.data() + 6, 4096, v[4102]));
}

TEST(SysExMessages, UniversalBulkTakesExactlyTenHeaderCharacters) {
  const uint8_t data[] = {1, 2, 3};
  const Bytes shortHeader = BuildUniversalBulk(0, "LM", data, 3);
  ASSERT_EQ(shortHeader.size(), 21u);
  EXPECT_EQ(HeaderOf(shortHeader), "LM        ");
  const Bytes longHeader = BuildUniversalBulk(0, "LM  8976PEXYZ", data, 3);
  ASSERT_EQ(longHeader.size(), 21u);
  EXPECT_EQ(HeaderOf(longHeader), "LM  8976PE");
  EXPECT_EQ(longHeader[16], 1);

  // Missing data is sent as zeros; a negative length as none.
  const Bytes zeros = BuildUniversalBulk(0, kHeaderAced, nullptr, 23);
  ASSERT_EQ(zeros.size(), 41u);
  EXPECT_EQ((Bytes{zeros.begin() + 16, zeros.end() - 2}), Bytes(23, 0));
  // The negative length counts as 0, which leaves the 18 framing bytes and a count of 10 for the
  // header alone.
  const Bytes none = BuildUniversalBulk(0, kHeaderAced, data, -4);
  ASSERT_EQ(none.size(), 18u);
  EXPECT_EQ(none[4], 0x00);
  EXPECT_EQ(none[5], 0x0A);
}

TEST(SysExMessages, HeaderlessBulksChecksumTheirDataOnly) {
  const Bytes vced(93, 0x01);
  // Channel 18 is sent as 2. The count 0x5D is 93, the data alone, because this form has no header
  // to include.
  const Bytes m = BuildVcedBulk(18, vced.data());
  ASSERT_EQ(m.size(), 101u);
  EXPECT_EQ((Bytes{m.begin(), m.begin() + 6}), (Bytes{0xF0, 0x43, 0x02, 0x03, 0x00, 0x5D}));
  EXPECT_EQ((Bytes{m.begin() + 6, m.begin() + 99}), vced);
  EXPECT_EQ(m[99], (128 - 93) % 128);
  EXPECT_EQ(m[100], 0xF7);

  const Bytes vmem = Pattern(4096, 9);
  const Bytes b = BuildVmemBulk(3, vmem.data());
  ASSERT_EQ(b.size(), 4104u);
  EXPECT_EQ((Bytes{b.begin(), b.begin() + 6}), (Bytes{0xF0, 0x43, 0x03, 0x04, 0x20, 0x00}));
  EXPECT_EQ((Bytes{b.begin() + 6, b.begin() + 4102}), vmem);
  EXPECT_EQ((Sum(b, 6, 4096) + b[4102]) % 128, 0);
  EXPECT_EQ(b[4103], 0xF7);
}

TEST(SysExMessages, RequestsAreGolden) {
  // A request carries neither count nor checksum: the status is 0x20 plus the channel, and F7
  // follows the header directly.
  auto request = [](uint8_t status, std::string_view header) {
    Bytes m = {0xF0, 0x43, status, 0x7E};
    for (char c : header) m.push_back(static_cast<uint8_t>(c));
    m.push_back(0xF7);
    return m;
  };
  EXPECT_EQ(BuildAcedRequest(0), request(0x20, "LM  8976AE"));
  EXPECT_EQ(BuildEffectRequest(4), request(0x24, "LM  8976S2"));
  EXPECT_EQ(BuildMicroTuningRequest(15, false), request(0x2F, "LM  MCRTE0"));
  EXPECT_EQ(BuildMicroTuningRequest(16, true), request(0x20, "LM  MCRTE1"));
  EXPECT_EQ(BuildPmemRequest(1), request(0x21, "LM  8976PM"));
  EXPECT_EQ(BuildProgramChangeTableRequest(2), request(0x22, "LM  8976S1"));
  EXPECT_EQ(BuildUniversalRequest(0, kHeaderSystemSetup), request(0x20, "LM  8976S0"));
  EXPECT_EQ(BuildUniversalRequest(0, kHeaderPced).size(), 15u);
  EXPECT_EQ(BuildVmemRequest(0), (Bytes{0xF0, 0x43, 0x20, 0x04, 0xF7}));
  // The low four bits of -1 are all set, so it is sent as channel 15.
  EXPECT_EQ(BuildVmemRequest(-1), (Bytes{0xF0, 0x43, 0x2F, 0x04, 0xF7}));
}

TEST(SysExMessages, ParameterChangesAreGoldenAndMasked) {
  // The status is 0x10 plus the low four bits of the channel. Program numbers are split by 128,
  // high part first: 183 = 1 x 128 + 55 gives 01 37. Tuning entries are split by 64 into note and
  // fine step: 3845 = 60 x 64 + 5 gives 3C 05. Values too large for their byte are masked, not
  // refused: 0x1FF becomes 7F, and the operator mask 0x1F keeps four bits as 0F.
  const std::pair<Bytes, Bytes> cases[] = {
      {BuildRemoteSwitch(0, kRemoteSwitchPlay, true), {0xF0, 0x43, 0x10, 0x13, 0x44, 0x7F, 0xF7}},
      {BuildRemoteSwitch(0, 68, false), {0xF0, 0x43, 0x10, 0x13, 0x44, 0x00, 0xF7}},
      {BuildProgramChangeTableEntry(0, 127, 160), {0xF0, 0x43, 0x10, 0x10, 0x7F, 0x7F, 0x01, 0x20, 0xF7}},
      {BuildProgramChangeTableEntry(17, 5, 183), {0xF0, 0x43, 0x11, 0x10, 0x7F, 0x05, 0x01, 0x37, 0xF7}},
      {BuildOperatorEnableChange(0, 8), {0xF0, 0x43, 0x10, 0x12, 0x5D, 0x08, 0xF7}},
      {BuildOperatorEnableChange(3, 0x1F), {0xF0, 0x43, 0x13, 0x12, 0x5D, 0x0F, 0xF7}},
      {BuildVcedParamChange(9, 12, 99), {0xF0, 0x43, 0x19, 0x12, 0x0C, 0x63, 0xF7}},
      {BuildVcedParamChange(0, 0x85, 0x1FF), {0xF0, 0x43, 0x10, 0x12, 0x05, 0x7F, 0xF7}},
      {BuildAcedParamChange(1, 22, 7), {0xF0, 0x43, 0x11, 0x13, 0x16, 0x07, 0xF7}},
      {BuildPcedParamChange(0, 109, 0x80), {0xF0, 0x43, 0x10, 0x10, 0x6D, 0x00, 0xF7}},
      {BuildSystemParamChange(2, 1, 16), {0xF0, 0x43, 0x12, 0x10, 0x7B, 0x01, 0x10, 0xF7}},
      {BuildMemoryProtectChange(0, 1), {0xF0, 0x43, 0x10, 0x10, 0x7B, 0x08, 0x01, 0xF7}},
      {BuildEffectParamChange(0, 54, 48), {0xF0, 0x43, 0x10, 0x10, 0x7C, 0x36, 0x30, 0xF7}},
      {BuildMicroTuningEntry(0, kTuningKindOctave, 11, 3845),
       {0xF0, 0x43, 0x10, 0x10, 0x7D, 0x0B, 0x3C, 0x05, 0xF7}},
      {BuildMicroTuningEntry(0, kTuningKindFull, 127, 6975),
       {0xF0, 0x43, 0x10, 0x10, 0x7E, 0x7F, 0x6C, 0x3F, 0xF7}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST(SysExMessages, PerformanceTableBulks) {
  PerformanceRecord record;
  // A new record holds no tuning tables, so asking for either gives an empty message, just as a
  // null record or an unknown table name does.
  EXPECT_TRUE(BuildPerformanceTableBulk(nullptr, "chord", 0).empty());
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "octave", 0).empty());
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "full", 0).empty());
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "tuning", 0).empty());
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "", 0).empty());

  ResetTuningTable(record.tuning, kTuningKindOctave);
  ASSERT_TRUE(SetTuningEntry(record.tuning, kTuningKindOctave, 1, 3905));
  const Bytes octave = BuildPerformanceTableBulk(&record, "octave", 2);
  ASSERT_EQ(octave.size(), 42u);
  EXPECT_EQ(octave[2], 0x02);
  EXPECT_EQ(HeaderOf(octave), "LM  MCRTE0");
  // Entry 0 keeps its default 3840 = 60 x 64 + 0, and entry 1 is 3905 = 61 x 64 + 1; note first,
  // then fine step.
  EXPECT_EQ((Bytes{octave.begin() + 16, octave.begin() + 20}), (Bytes{60, 0, 61, 1}));
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "full", 0).empty());

  ResetTuningTable(record.tuning, kTuningKindFull);
  const Bytes full = BuildPerformanceTableBulk(&record, "full", 0);
  ASSERT_EQ(full.size(), 274u);
  EXPECT_EQ(HeaderOf(full), "LM  MCRTE1");
  EXPECT_EQ(full[16 + 2 * 60], 60);

  record.effectData[kEffectDelayTime] = 100;
  record.effectData[kEffectPanDirection] = 1;
  record.effectData[kEffectPanSelect] = 3;
  std::array<uint8_t, 55> block{};
  ASSERT_TRUE(EncodeEffectData(record.effectData, block.data()));
  const Bytes chord = BuildPerformanceTableBulk(&record, "chord", 0);
  ASSERT_EQ(chord.size(), 73u);
  EXPECT_EQ(HeaderOf(chord), "LM  8976S2");
  EXPECT_EQ((Bytes{chord.begin() + 16, chord.end() - 2}), (Bytes{block.begin(), block.end()}));
  // The unit's block order: pan select before pan direction.
  EXPECT_EQ(chord[16 + 4], 3);
  EXPECT_EQ(chord[16 + 5], 1);

  record.programTable[0] = 183;
  record.programTable[127] = 0;
  const Bytes program = BuildPerformanceTableBulk(&record, "program", 0);
  ASSERT_EQ(program.size(), 274u);
  EXPECT_EQ(HeaderOf(program), "LM  8976S1");
  // Two bytes per entry, high part first, so 183 gives 01 37. Entry 1 was never set here, and its
  // 00 01 shows the record's own default.
  EXPECT_EQ((Bytes{program.begin() + 16, program.begin() + 20}), (Bytes{0x01, 0x37, 0x00, 0x01}));
  EXPECT_EQ(program[16 + 254], 0x00);
  EXPECT_EQ(program[16 + 255], 0x00);

  // Nothing the unit cannot hold is sent.
  record.programTable[3] = 200;
  // Unlike the parameter changes, which mask, the table is refused as a whole: a single entry of
  // 200 gives an empty message, while 183 passed above.
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "program", 0).empty());
  // The other effect values were encoded successfully above, so the feedback of 8 alone causes
  // this refusal.
  record.effectData[kEffectDelayFeedback] = 8;
  EXPECT_TRUE(BuildPerformanceTableBulk(&record, "chord", 0).empty());
}

}  // namespace
}  // namespace qrvn
