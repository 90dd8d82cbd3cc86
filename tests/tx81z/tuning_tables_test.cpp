/*
 * Tests the octave and full micro tuning tables: filling them with defaults, reading and changing
 * single entries, and converting them to and from the two-byte blocks sent to the unit. An entry
 * is note x 64 + fine step and must lie in 832..6975, that is note 13 step 0 to note 108 step 63.
 * Each table has its own present flag, which a reset, an accepted entry or a successful decode
 * sets. Refused input must leave the tables exactly as they were, and the tests check this by
 * comparing whole objects.
 */
#include "tx81z/tuning_tables.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace qrvn {
namespace {

TEST(TuningTables, ResetFillsEqualTemperedDefaults) {
  TuningTables tables;
  ResetTuningTable(tables, kTuningKindOctave);
  EXPECT_TRUE(tables.octavePresent);
  EXPECT_FALSE(tables.fullPresent);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 0), 3840);
  // The twelve octave entries start at note 60, so the last one is note 71: 71 x 64 = 4544.
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 11), 4544);

  EXPECT_EQ(GetTuningEntry(tables, kTuningKindFull, 5), -1);
  ResetTuningTable(tables, kTuningKindFull);
  // The default is key x 64 held inside the entry range, so keys 0 to 13 all read 13 x 64 = 832
  // and keys 108 to 127 all read 108 x 64 = 6912.
  const std::pair<int32_t, int32_t> full[] = {{0, 832},   {5, 832},    {12, 832},   {13, 832},
                                              {60, 3840}, {108, 6912}, {109, 6912}, {127, 6912}};
  for (const auto& [key, value] : full) EXPECT_EQ(GetTuningEntry(tables, kTuningKindFull, key), value) << key;

  const TuningTables before = tables;
  ResetTuningTable(tables, 2);
  ResetTuningTable(tables, -1);
  EXPECT_EQ(tables, before);
  EXPECT_EQ(TuningTableSize(kTuningKindOctave), 12);
  EXPECT_EQ(TuningTableSize(kTuningKindFull), 128);
  EXPECT_EQ(TuningTableSize(2), 0);
}

TEST(TuningTables, SettingAnEntryOfAnAbsentTableStartsFromTheDefault) {
  TuningTables tables;
  ASSERT_TRUE(SetTuningEntry(tables, kTuningKindOctave, 0, 3900));
  EXPECT_TRUE(HasTuningTable(tables, kTuningKindOctave));
  EXPECT_FALSE(HasTuningTable(tables, kTuningKindFull));
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 0), 3900);
  // Entry 1 was not set, yet it reads 61 x 64 = 3904: the first accepted entry fills the whole
  // absent table with defaults before its own value goes in.
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 1), 3904);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 2), 3968);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 11), 4544);

  // A present table keeps its other entries.
  ASSERT_TRUE(SetTuningEntry(tables, kTuningKindOctave, 11, 832));
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 0), 3900);
  ASSERT_TRUE(SetTuningEntry(tables, kTuningKindFull, 127, 6975));
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindFull, 127), 6975);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindFull, 126), 6912);
}

TEST(TuningTables, RefusedEntriesChangeNothing) {
  struct Case {
    int32_t kind;
    int32_t index;
    uint32_t value;
  };
  // One step outside each limit: 831 is below note 13, and 6976 = 109 x 64 is above note 108. The
  // value is unsigned, so a caller's -1 arrives as 0xFFFFFFFF and fails as too large.
  const Case cases[] = {{kTuningKindOctave, 0, 831},   {kTuningKindOctave, 0, 6976},
                        {kTuningKindOctave, 12, 3900}, {kTuningKindOctave, -1, 3900},
                        {kTuningKindFull, 128, 3900},  {kTuningKindFull, 0, 0xFFFFFFFFu},
                        {2, 0, 3900}};
  for (const Case& c : cases) {
    // A fresh object for each case shows that a refused entry does not even create the table with
    // its defaults.
    TuningTables absent;
    EXPECT_FALSE(SetTuningEntry(absent, c.kind, c.index, c.value)) << c.kind << " " << c.index << " " << c.value;
    EXPECT_EQ(absent, TuningTables{});
  }
  TuningTables bounds;
  EXPECT_TRUE(SetTuningEntry(bounds, kTuningKindFull, 0, 832));
  EXPECT_TRUE(SetTuningEntry(bounds, kTuningKindFull, 1, 6975));
}

TEST(TuningTables, GetEntryOutsideTheTableIsAbsent) {
  TuningTables tables;
  ResetTuningTable(tables, kTuningKindOctave);
  // Both tables are present, so each -1 below comes from the index or the kind, not from a missing
  // table.
  ResetTuningTable(tables, kTuningKindFull);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 12), -1);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, -1), -1);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindFull, 128), -1);
  EXPECT_EQ(GetTuningEntry(tables, 2, 0), -1);
  EXPECT_FALSE(HasTuningTable(tables, 2));
}

TEST(TuningBlocks, OctaveBlockRoundTripAndRefusals) {
  std::array<uint8_t, 24> block{};
  for (int32_t k = 0; k < 12; ++k) {
    // Notes run from 13 to 101 and fine steps from 0 to 55, all valid and all different, so
    // swapped entries or halves would show in the round trip.
    block[static_cast<std::size_t>(2 * k)] = static_cast<uint8_t>(13 + 8 * k);
    block[static_cast<std::size_t>(2 * k + 1)] = static_cast<uint8_t>(5 * k);
  }
  TuningTables tables;
  ASSERT_TRUE(DecodeOctaveTuning(tables, block.data(), block.size()));
  EXPECT_TRUE(tables.octavePresent);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 0), 832);
  EXPECT_EQ(GetTuningEntry(tables, kTuningKindOctave, 11), (13 + 88) * 64 + 55);
  std::array<uint8_t, 24> out{};
  ASSERT_TRUE(EncodeOctaveTuning(tables, out.data(), out.size()));
  EXPECT_EQ(out, block);
  EXPECT_FALSE(EncodeOctaveTuning(tables, out.data(), 23));
  EXPECT_FALSE(EncodeOctaveTuning(tables, nullptr, 24));

  struct Broken {
    std::size_t pos;
    uint8_t byte;
  };
  // Bytes 22 and 23 belong to the last entry, bytes 0 and 1 to the first. Fine steps end at 63 and
  // notes run from 13 to 108, so each change breaks one limit. When the last entry is the bad one,
  // eleven good ones come before it, and none of them may reach the tables.
  const Broken broken[] = {{23, 64}, {0, 12}, {22, 109}, {1, 0x7F}};
  for (const Broken& b : broken) {
    std::array<uint8_t, 24> bad = block;
    bad[b.pos] = b.byte;
    TuningTables absent;
    EXPECT_FALSE(DecodeOctaveTuning(absent, bad.data(), bad.size())) << b.pos;
    EXPECT_EQ(absent, TuningTables{}) << b.pos;
    TuningTables present = tables;
    EXPECT_FALSE(DecodeOctaveTuning(present, bad.data(), bad.size()));
    EXPECT_EQ(present, tables);
  }
  TuningTables untouched;
  EXPECT_FALSE(DecodeOctaveTuning(untouched, block.data(), 23));
  EXPECT_FALSE(DecodeOctaveTuning(untouched, nullptr, 24));
  EXPECT_EQ(untouched, TuningTables{});
}

TEST(TuningBlocks, EncodeOctaveOfAnAbsentTableWritesNothing) {
  const TuningTables tables;
  std::array<uint8_t, 24> out;
  // The filler 0xAA has its top bit set, which no valid block byte has, so any write would be
  // seen.
  out.fill(0xAA);
  EXPECT_FALSE(EncodeOctaveTuning(tables, out.data(), out.size()));
  for (uint8_t byte : out) EXPECT_EQ(byte, 0xAA);
}

TEST(TuningBlocks, FullBlockEntryBounds) {
  struct Case {
    uint8_t note;
    uint8_t fine;
    int32_t value;  // -1: refused
  };
  const Case cases[] = {{12, 0, -1}, {13, 0, 832}, {108, 63, 6975}, {109, 0, -1}, {60, 64, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> block(256);
    for (std::size_t k = 0; k < 128; ++k) {
      block[2 * k] = 60;
      block[2 * k + 1] = 0;
    }
    block[2 * 77] = c.note;
    block[2 * 77 + 1] = c.fine;
    std::array<uint16_t, 128> out;
    // No valid entry can be 1, as the lowest is 832. Key 77 lies mid-block, so a decoder that
    // stored entries while still checking them would leave the first 77 changed after a refusal.
    out.fill(1);
    const bool ok = DecodeFullTuning(block.data(), block.size(), out);
    EXPECT_EQ(ok, c.value >= 0) << int{c.note} << "," << int{c.fine};
    if (ok) {
      EXPECT_EQ(out[77], c.value);
      EXPECT_EQ(out[0], 3840);
    } else {
      for (uint16_t v : out) ASSERT_EQ(v, 1);
    }
  }
}

TEST(TuningBlocks, FullBlockRoundTripThroughTheRecord) {
  TuningTables tables;
  ResetTuningTable(tables, kTuningKindFull);
  ASSERT_TRUE(SetTuningEntry(tables, kTuningKindFull, 64, 64 * 64 + 33));
  std::vector<uint8_t> block(256);
  ASSERT_TRUE(EncodeFullTuning(tables.full, block.data(), block.size()));
  EXPECT_EQ(block[0], 13);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[128], 64);
  EXPECT_EQ(block[129], 33);
  EXPECT_EQ(block[254], 108);

  TuningTables decoded;
  ASSERT_TRUE(DecodeFullTuningInto(decoded, block.data(), block.size()));
  EXPECT_TRUE(decoded.fullPresent);
  EXPECT_FALSE(decoded.octavePresent);
  EXPECT_EQ(decoded.full, tables.full);

  // The last fine step goes one past 63, so the refusal must come after 127 good entries and still
  // leave the target without a full table.
  block[255] = 64;
  TuningTables refused;
  EXPECT_FALSE(DecodeFullTuningInto(refused, block.data(), block.size()));
  EXPECT_EQ(refused, TuningTables{});
  EXPECT_FALSE(DecodeFullTuningInto(refused, block.data(), 255));
  EXPECT_FALSE(DecodeFullTuningInto(refused, nullptr, 256));
  EXPECT_FALSE(EncodeFullTuning(tables.full, block.data(), 255));
  EXPECT_FALSE(EncodeFullTuning(tables.full, nullptr, 256));
}

TEST(TuningBlocks, EncodedBytesStayValidSysExData) {
  // A table filled by hand outside the entry range must not put a status byte
  // into the message.
  std::array<uint16_t, 128> values;
  values.fill(0xFFFF);
  std::vector<uint8_t> block(256);
  // Encoding a full table does not refuse bad entries; it returns true and keeps the bytes in
  // range. A plain split of 0xFFFF by 64 would give note 1023, which does not fit seven bits.
  ASSERT_TRUE(EncodeFullTuning(values, block.data(), block.size()));
  for (uint8_t byte : block) ASSERT_LT(byte, 0x80);
}

}  // namespace
}  // namespace qrvn
