/*
 * Checks the JSON table files for octave and full tunings, chords and Program Change entries.
 * ReadTableFile validates a document into a TableDocument, ApplyTableToPerformance copies that
 * into a PerformanceRecord, and WriteTableFile goes the other way from record to JSON. The tests
 * cover the text of each listed refusal, the byte coding of chord notes, and round trips that must
 * give back the same data without disturbing the rest of the record.
 */
#include "presets/table_document.h"

#include <gtest/gtest.h>

#include "tx81z/tuning_tables.h"

namespace qrvn {
namespace {

using nlohmann::json;

// The default 3840 is 60 * 64, a value inside the allowed range, so a test row that passes only a
// count fails for its length and not for its values.
json Values(size_t n, int32_t v = 3840) { return json(std::vector<int32_t>(n, v)); }
// Repeats one key's notes for all 12 keys. The key is taken as JSON so that it can hold nulls, a
// fraction or too few notes.
json ChordKeys(const json& key) { return json(std::vector<json>(12, key)); }

TEST(TableDocument, KindsNamesAndExtensions) {
  EXPECT_EQ(ParseTableKind("octave"), 0);
  EXPECT_EQ(ParseTableKind("program"), 3);
  // Kind names are matched with case. An unknown name gives -1, and a number past the last kind
  // gives an empty name.
  EXPECT_EQ(ParseTableKind("Octave"), -1);
  EXPECT_EQ(TableKindExtension(1), ".qvfulltune");
  EXPECT_EQ(TableKindExtension(2), ".qvchord");
  EXPECT_EQ(TableKindName(4), "");
}

TEST(TableDocument, EveryRefusalHasItsText) {
  // `expected` is the kind the calling editor wants, or -1 for whichever the file holds. The rows
  // also fix the order of the checks: a chord file without chords, opened as octave, is refused
  // for its kind before its content is looked at. The format must be the integer 1, so "1" and 1.0
  // are both refused. Of the tuning limits, 831 is one below 13 * 64 and 6976 is 109 * 64.
  const struct {
    json doc;
    int32_t expected;
    const char* error;
  } cases[] = {
      {json::array(), -1, "Not a Quorvane table file"},
      {json{{"kind", "octave"}}, -1, "Unsupported table file format"},
      {json{{"format", 2}, {"kind", "octave"}}, -1, "Unsupported table file format"},
      {json{{"format", "1"}, {"kind", "octave"}}, -1, "Unsupported table file format"},
      {json{{"format", 1.0}, {"kind", "octave"}}, -1, "Unsupported table file format"},
      {json{{"format", 1}, {"kind", "Octave"}}, -1, "The table file has no valid kind (octave / full / chord / program)"},
      {json{{"format", 1}}, -1, "The table file has no valid kind (octave / full / chord / program)"},
      {json{{"format", 1}, {"kind", "octave"}, {"values", Values(12)}}, 1,
       "This file holds a Octave tuning table; open it from the Octave tuning editor"},
      {json{{"format", 1}, {"kind", "chord"}}, 0, "This file holds a Chord table; open it from the Chord editor"},
      {json{{"format", 1}, {"kind", "octave"}, {"values", Values(13)}}, -1, "The tuning table file must hold 12 values"},
      {json{{"format", 1}, {"kind", "full"}, {"values", Values(12)}}, -1, "The tuning table file must hold 128 values"},
      {json{{"format", 1}, {"kind", "octave"}, {"values", Values(12, 6976)}}, -1,
       "The tuning table file holds a value outside C#-1 .. C7"},
      {json{{"format", 1}, {"kind", "octave"}, {"values", Values(12, 831)}}, -1,
       "The tuning table file holds a value outside C#-1 .. C7"},
      {json{{"format", 1}, {"kind", "chord"}, {"chords", json::array()}}, -1, "The chord table file must hold 12 keys"},
      {json{{"format", 1}, {"kind", "chord"}, {"chords", ChordKeys({0, 4, 7})}}, -1, "Each chord key needs 4 notes"},
      {json{{"format", 1}, {"kind", "chord"}, {"chords", ChordKeys({0, 4, 7, 24.5})}}, -1,
       "A chord note is outside -24 .. +24 semitones"},
      {json{{"format", 1}, {"kind", "chord"}, {"chords", ChordKeys({0, 4, 7, 25})}}, -1,
       "A chord note is outside -24 .. +24 semitones"},
      {json{{"format", 1}, {"kind", "program"}, {"entries", Values(127, 0)}}, -1,
       "The Program Change table file must hold 128 entries"},
      {json{{"format", 1}, {"kind", "program"}, {"entries", Values(128, 184)}}, -1,
       "A Program Change entry is outside I01 .. PF24"},
  };
  for (const auto& c : cases) {
    TableDocument out;
    // Starts as a valid kind, so the -1 checked below proves that a refused read resets the output
    // and leaves no stale kind behind.
    out.kind = 2;
    std::string error;
    EXPECT_FALSE(ReadTableFile(c.doc, c.expected, out, error)) << c.doc;
    EXPECT_EQ(error, c.error) << c.doc;
    EXPECT_EQ(out.kind, -1);
  }
}

TEST(TableDocument, ChordNotesAndEmptySlots) {
  TableDocument doc;
  std::string error;
  json chords = ChordKeys({nullptr, nullptr, nullptr, nullptr});
  // A note is stored as its semitones plus 24, so 0, 4 and 7 become 24, 28 and 31. The limits -24
  // and +24 become 0 and 48, and an empty slot takes 49, the first value past them.
  chords[0] = {0, 4, 7, nullptr};
  chords[11] = {-24, 24, nullptr, 12};
  ASSERT_TRUE(ReadTableFile(json{{"format", 1}, {"kind", "chord"}, {"name", "Triads"}, {"chords", chords}}, 2, doc, error));
  EXPECT_EQ(doc.name, "Triads");
  EXPECT_EQ(doc.chords[0], 24);
  EXPECT_EQ(doc.chords[1], 28);
  EXPECT_EQ(doc.chords[2], 31);
  EXPECT_EQ(doc.chords[3], 49);
  // Four notes for each key: key 11 starts at 11 * 4 = 44.
  EXPECT_EQ(doc.chords[44], 0);
  EXPECT_EQ(doc.chords[45], 48);

  // The default effect data: every note empty, written as nulls and read back as 49.
  const PerformanceRecord fresh;
  json written;
  ASSERT_TRUE(WriteTableFile(fresh, kTableKindChord, "x", written));
  EXPECT_EQ(written["chords"], ChordKeys({nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(ReadTableFile(written, -1, doc, error));
  for (uint8_t b : doc.chords) EXPECT_EQ(b, 49);

  PerformanceRecord rec;
  // Chord notes and effect settings share the effectData array, so a marker in the delay time
  // shows whether applying chords overwrites its neighbours.
  rec.effectData[kEffectDelayTime] = 77;
  TableDocument triads;
  // There is no "name" in this document: a missing name is no reason for refusal.
  ASSERT_TRUE(ReadTableFile(json{{"format", 1}, {"kind", "chord"}, {"chords", chords}}, -1, triads, error));
  ApplyTableToPerformance(triads, rec);
  EXPECT_EQ(rec.effectData[kEffectDelayTime], 77);  // the effect bytes stay
  EXPECT_EQ(rec.effectData[ChordValueIndex(0, 2)], 31);
  ASSERT_TRUE(WriteTableFile(rec, kTableKindChord, "Triads", written));
  // Compares the JSON itself, so empty slots must come back as null and not as 49 or 25.
  EXPECT_EQ(written["chords"], chords);
}

TEST(TableDocument, TuningAndProgramRoundTrips) {
  PerformanceRecord rec;
  json doc;
  // A new record has no full or octave tuning to write, so both kinds fail until a table has been
  // set up. Kind 7 doesn't exist.
  EXPECT_FALSE(WriteTableFile(rec, kTableKindFull, "f", doc));
  EXPECT_FALSE(WriteTableFile(rec, kTableKindOctave, "o", doc));
  EXPECT_FALSE(WriteTableFile(rec, 7, "o", doc));

  // The reset creates the octave table with its default values; entry 3 is then the one that
  // differs, and entry 0 still has 60 * 64.
  ResetTuningTable(rec.tuning, kTuningKindOctave);
  ASSERT_TRUE(SetTuningEntry(rec.tuning, kTuningKindOctave, 3, 4000));
  ASSERT_TRUE(WriteTableFile(rec, kTableKindOctave, "Just", doc));
  EXPECT_EQ(doc["kind"], "octave");
  EXPECT_EQ(doc["name"], "Just");
  EXPECT_EQ(doc["values"][3], 4000);
  EXPECT_EQ(doc["values"][0], 60 * 64);

  // Applying replaces all twelve: the user values of the target go first.
  PerformanceRecord target;
  ResetTuningTable(target.tuning, kTuningKindOctave);
  // 900 is a permitted value that the source table doesn't hold, so an entry left over from the
  // target would show in the comparison.
  for (int i = 0; i < 12; ++i) SetTuningEntry(target.tuning, kTuningKindOctave, i, 900);
  TableDocument read;
  std::string error;
  ASSERT_TRUE(ReadTableFile(doc, kTableKindOctave, read, error));
  ApplyTableToPerformance(read, target);
  EXPECT_EQ(target.tuning.octave, rec.tuning.octave);
  EXPECT_TRUE(target.tuning.octavePresent);

  // Runs down from 183, the highest entry allowed (184 is refused above). The values differ from
  // each other, so a shifted or reordered table can't pass.
  for (int i = 0; i < kProgramTableSize; ++i) rec.programTable[static_cast<size_t>(i)] = static_cast<uint8_t>(183 - i);
  ASSERT_TRUE(WriteTableFile(rec, kTableKindProgram, "PC", doc));
  // `read` still holds the octave table from before; this read must replace it with the program
  // table.
  ASSERT_TRUE(ReadTableFile(doc, -1, read, error));
  PerformanceRecord other;
  ApplyTableToPerformance(read, other);
  EXPECT_EQ(other.programTable, rec.programTable);
}

}  // namespace
}  // namespace qrvn
