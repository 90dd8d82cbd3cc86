/*
 * Pins the byte layout of the performance data block and shows that a refused conversion leaves
 * its output alone. A four-byte header comes first, then PCED data at 4, effect data at 114, eight
 * voices at 169 and the tuning tables from 1001 on. Records are encoded, compared byte by byte and
 * decoded again. BuildPerformanceFromSysEx is fed with pointers to the inner sections of such a
 * block.
 */
#include "tx81z/performance_data_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tx81z/performance_formats.h"
#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

TEST(PerformanceDataBlock, DefaultRecordByteRanges) {
  PerformanceRecord record;
  PerformanceDataBlock block{};
  ASSERT_TRUE(EncodePerformanceDataBlock(record, block));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[3], 0);

  std::array<uint8_t, kPcedSize> pced{};
  PcedData scaled;
  // PerformanceToPced fills scaled and returns a reference to it, so scaled has to be declared
  // outside the call.
  ASSERT_TRUE(EncodePced(PerformanceToPced(record, scaled), pced.data()));
  EXPECT_TRUE(std::equal(pced.begin(), pced.end(), block.begin() + 4));

  std::array<uint8_t, kEffectBlockSize> effect{};
  ASSERT_TRUE(EncodeEffectData(record.effectData, effect.data()));
  EXPECT_TRUE(std::equal(effect.begin(), effect.end(), block.begin() + 114));

  // A voice takes 104 bytes, so part index 7 starts at 169 + 728 = 897 and ends just before 1001.
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    for (int32_t i = 0; i < kVoiceParamCount; ++i)
      EXPECT_EQ(block[static_cast<size_t>(169 + p * 104 + i)], kInitVoiceParams[static_cast<size_t>(i)]);
  }
  // Header byte 3 is 0 here, meaning no tuning table is present, and the table area stays zero.
  EXPECT_TRUE(std::all_of(block.begin() + 1001, block.end(), [](uint8_t b) { return b == 0; }));
}

TEST(PerformanceDataBlock, TuningTablesAndReceiveSettingsRoundTrip) {
  PerformanceRecord record;
  record.controllerReceive = 17;
  record.pitchBendReceive = 0;
  // A tuning value is note * 64 + fine, so this one is 837 and the next, 6975, is the highest
  // allowed.
  ASSERT_TRUE(SetTuningEntry(record.tuning, kTuningKindOctave, 3, 13 * 64 + 5));
  ASSERT_TRUE(SetTuningEntry(record.tuning, kTuningKindFull, 127, 108 * 64 + 63));
  record.voices[7][kOpAttackRate] = 17;
  PerformanceDataBlock block{};
  ASSERT_TRUE(EncodePerformanceDataBlock(record, block));
  EXPECT_EQ(block[1], 17);
  EXPECT_EQ(block[2], 0);
  // Bit 0 announces the octave table and bit 1 the full table.
  EXPECT_EQ(block[3], 3);
  EXPECT_EQ(block[1001 + 6], 13);  // octave entry 3: note, fine
  EXPECT_EQ(block[1001 + 7], 5);
  // The full table follows the 24 octave bytes at 1025, which puts entry 127 at 1025 + 254.
  EXPECT_EQ(block[1279], 108);
  EXPECT_EQ(block[1280], 63);
  EXPECT_EQ(block[169 + 7 * 104 + kOpAttackRate], 17);

  PerformanceRecord back;
  back.pced.name = kBlankHardwareName;
  ASSERT_TRUE(DecodePerformanceDataBlock(block, back));
  EXPECT_EQ(back.tuning, record.tuning);
  EXPECT_EQ(back.controllerReceive, 17u);
  EXPECT_EQ(back.pitchBendReceive, 0u);
  EXPECT_EQ(back.voices, record.voices);
  // Equality holds because the default parts have no notes, so there is nothing to scale down on
  // encoding.
  EXPECT_EQ(back.pced, record.pced);
}

TEST(PerformanceDataBlock, InvalidRecordIsRefusedAndNothingWritten) {
  PerformanceRecord record;
  // Pans run from -100 to 100. The fill value 7 below would reveal a partial write.
  record.pans[2] = 101;
  PerformanceDataBlock block{};
  block.fill(7);
  EXPECT_FALSE(EncodePerformanceDataBlock(record, block));
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 7; }));
}

TEST(PerformanceDataBlock, BuildFromSysExRefusesOutOfRangeVoiceBytes) {
  PerformanceRecord record;
  record.pced.parts[0].output = kOutputLeft;
  record.pced.parts[1].output = kOutputRight;
  record.pced.parts[2].output = kOutputOff;
  record.pced.parts[0].maxNotes = 2;
  PerformanceDataBlock block{};
  ASSERT_TRUE(EncodePerformanceDataBlock(record, block));

  PerformanceRecord out;
  ASSERT_TRUE(BuildPerformanceFromSysEx(block.data() + 4, kPcedSize, block.data() + 114, kEffectBlockSize,
                                        block.data() + 169, out));
  // The block has no bytes for pans, so they are derived from the outputs: left -100, right 100,
  // off 0.
  EXPECT_EQ(out.pans[0], -100);
  EXPECT_EQ(out.pans[1], 100);
  EXPECT_EQ(out.pans[2], 0);
  EXPECT_EQ(out.pans[3], 0);

  // Attack rate of operator 1 is 0..31: a 32 is refused, not clamped.
  block[169 + kOpAttackRate] = 32;
  PerformanceRecord untouched;
  untouched.pans[5] = 42;
  EXPECT_FALSE(BuildPerformanceFromSysEx(block.data() + 4, kPcedSize, block.data() + 114, kEffectBlockSize,
                                         block.data() + 169, untouched));
  EXPECT_EQ(untouched.pans[5], 42);
}

TEST(PerformanceDataBlock, DecodeRefusesBadHeaderBytesAndTables) {
  PerformanceDataBlock good{};
  ASSERT_TRUE(EncodePerformanceDataBlock(PerformanceRecord{}, good));
  struct Case {
    size_t index;
    uint8_t value;
  };
  // The last two cases announce a table whose bytes are zero; note 0 is below the lowest allowed
  // note, 13.
  const Case cases[] = {{0, 2}, {1, 18}, {2, 18}, {3, 4}, {3, 2} /* full table of zeros */, {3, 1}};
  for (const Case& c : cases) {
    PerformanceDataBlock bad = good;
    bad[c.index] = c.value;
    PerformanceRecord out;
    out.pans[0] = 9;
    EXPECT_FALSE(DecodePerformanceDataBlock(bad, out)) << c.index << "=" << int(c.value);
    EXPECT_EQ(out.pans[0], 9);
  }
}

}  // namespace
}  // namespace qrvn
