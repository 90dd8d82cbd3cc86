/*
 * Moves one table at a time between a PerformanceRecord and JSON. Loading takes two steps:
 * ReadTableFile checks the JSON and fills a TableDocument, then ApplyTableToPerformance copies
 * that into the record. Saving takes one, as WriteTableFile builds the JSON straight from the
 * record. The kind number ties it together, choosing the branch in all three and the row of names
 * in kKinds.
 */
#include "presets/table_document.h"

#include "tx81z/tuning_tables.h"

namespace qrvn {

using nlohmann::json;

namespace {
struct KindInfo {
  const char* name;
  const char* extension;
  const char* label;
};
// The row index is the kind number, so the order must stay that of the kTableKind constants 0..3.
// ParseTableKind returns the index and its loop counts four rows.
constexpr KindInfo kKinds[] = {
    {"octave", ".qvocttune", "Octave tuning"},
    {"full", ".qvfulltune", "Full keyboard tuning"},
    {"chord", ".qvchord", "Chord"},
    {"program", ".qvpctable", "Program Change"},
};

bool ValidKind(int32_t kind) { return kind >= kTableKindOctave && kind <= kTableKindProgram; }

// A JSON integer within lo..hi; fractional numbers are refused like values out of range.
bool IntegerIn(const json& v, int64_t lo, int64_t hi, int32_t& out) {
  if (!v.is_number_integer()) return false;
  // Unsigned numbers are compared unsigned: 18446744073709551615 read as int64_t would become -1
  // and pass for a chord note. The cast of hi needs hi to be 0 or more. Here out is set before lo
  // is tested, so callers use it only on true.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int32_t>(u);
    return static_cast<int64_t>(u) >= lo;
  }
  const int64_t x = v.get<int64_t>();
  if (x < lo || x > hi) return false;
  out = static_cast<int32_t>(x);
  return true;
}

bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}
}  // namespace

void InitTableDocument(TableDocument& doc) { doc = TableDocument{}; }

int32_t ParseTableKind(const std::string& name) {
  for (int32_t k = 0; k < 4; ++k)
    if (name == kKinds[k].name) return k;
  return kTableKindNone;
}

std::string TableKindName(int32_t kind) { return ValidKind(kind) ? kKinds[kind].name : ""; }
std::string TableKindExtension(int32_t kind) { return ValidKind(kind) ? kKinds[kind].extension : ""; }
std::string TableKindLabel(int32_t kind) { return ValidKind(kind) ? kKinds[kind].label : ""; }

// The work goes into a local document that is moved to out at the very end, so a failure at any
// check leaves out empty with kind -1, not half filled. error is written only on failure.
bool ReadTableFile(const json& value, int32_t expectedKind, TableDocument& out, std::string& error) {
  InitTableDocument(out);
  if (!value.is_object()) return Fail(error, "Not a Quorvane table file");
  const auto format = value.find("format");
  int32_t formatNumber = 0;
  if (format == value.end() || !IntegerIn(*format, 1, 1, formatNumber)) return Fail(error, "Unsupported table file format");
  const auto kindIt = value.find("kind");
  // The type is tested first because get<std::string> throws on a value that is not a string. A
  // missing, non-text or unknown kind all end as -1.
  const int32_t kind = (kindIt != value.end() && kindIt->is_string()) ? ParseTableKind(kindIt->get<std::string>()) : -1;
  if (kind < 0) return Fail(error, "The table file has no valid kind (octave / full / chord / program)");
  if (ValidKind(expectedKind) && expectedKind != kind) {
    const std::string label = TableKindLabel(kind);
    return Fail(error, "This file holds a " + label + " table; open it from the " + label + " editor");
  }
  TableDocument doc;
  doc.kind = kind;
  const auto name = value.find("name");
  // The name is optional: when missing or not a string it stays empty and the table still loads.
  if (name != value.end() && name->is_string()) doc.name = name->get<std::string>();

  if (kind == kTableKindOctave || kind == kTableKindFull) {
    const size_t count = static_cast<size_t>(TuningTableSize(kind));
    const auto values = value.find("values");
    if (values == value.end() || !values->is_array() || values->size() != count)
      return Fail(error, "The tuning table file must hold " + std::to_string(count) + " values");
    for (const json& v : *values) {
      int32_t x = 0;
      if (!IntegerIn(v, kTuningValueMin, kTuningValueMax, x))
        return Fail(error, "The tuning table file holds a value outside C#-1 .. C7");
      doc.values.push_back(x);
    }
  } else if (kind == kTableKindChord) {
    const auto chords = value.find("chords");
    if (chords == value.end() || !chords->is_array() || chords->size() != kChordKeyCount)
      return Fail(error, "The chord table file must hold 12 keys");
    // pos runs on across the keys. The size checks on the outer and inner arrays hold it to
    // kChordTableSize steps, so it cannot pass the end of doc.chords.
    size_t pos = 0;
    for (const json& key : *chords) {
      if (!key.is_array() || key.size() != kChordNotesPerKey) return Fail(error, "Each chord key needs 4 notes");
      for (const json& note : key) {
        int32_t x = 0;
        if (note.is_null()) {
          doc.chords[pos++] = kChordEmpty;
        } else if (IntegerIn(note, -24, 24, x)) {
          // Shifted by 24 to fit an unsigned byte: -24 is stored as 0, 0 as 24 and +24 as 48.
          doc.chords[pos++] = static_cast<uint8_t>(x + 24);
        } else {
          return Fail(error, "A chord note is outside -24 .. +24 semitones");
        }
      }
    }
  } else {
    const auto entries = value.find("entries");
    if (entries == value.end() || !entries->is_array() || entries->size() != kProgramTableSize)
      return Fail(error, "The Program Change table file must hold 128 entries");
    for (const json& v : *entries) {
      int32_t x = 0;
      if (!IntegerIn(v, 0, kProgramNumberMax, x)) return Fail(error, "A Program Change entry is outside I01 .. PF24");
      doc.values.push_back(x);
    }
  }
  out = std::move(doc);
  return true;
}

// out is assigned only once the whole document is built, so it keeps its old content when the
// result is false.
bool WriteTableFile(const PerformanceRecord& record, int32_t kind, const std::string& name, json& out) {
  if (!ValidKind(kind)) return false;
  json doc = {{"format", 1}, {"kind", TableKindName(kind)}, {"name", name}};
  if (kind == kTableKindOctave || kind == kTableKindFull) {
    if (!HasTuningTable(record.tuning, kind)) return false;
    json values = json::array();
    for (int32_t i = 0; i < TuningTableSize(kind); ++i) values.push_back(GetTuningEntry(record.tuning, kind, i));
    doc["values"] = std::move(values);
  } else if (kind == kTableKindChord) {
    json chords = json::array();
    for (int32_t key = 0; key < kChordKeyCount; ++key) {
      json notes = json::array();
      for (int32_t n = 0; n < kChordNotesPerKey; ++n) {
        const uint8_t b = record.effectData[ChordValueIndex(key, n)];
        // The reverse of the shift in ReadTableFile: byte 31 is written as 7. kChordEmpty and
        // anything above it become null, which reads back as kChordEmpty.
        notes.push_back(b < kChordEmpty ? json(static_cast<int32_t>(b) - 24) : json(nullptr));
      }
      chords.push_back(std::move(notes));
    }
    doc["chords"] = std::move(chords);
  } else {
    json entries = json::array();
    for (uint8_t p : record.programTable) entries.push_back(static_cast<int32_t>(p));
    doc["entries"] = std::move(entries);
  }
  out = std::move(doc);
  return true;
}

// A document of kind kTableKindNone changes nothing in the record.
void ApplyTableToPerformance(const TableDocument& doc, PerformanceRecord& record) {
  switch (doc.kind) {
    case kTableKindOctave:
    case kTableKindFull: {
      ResetTuningTable(record.tuning, doc.kind);
      const size_t size = static_cast<size_t>(TuningTableSize(doc.kind));
      for (size_t i = 0; i < doc.values.size() && i < size; ++i) {
        const int32_t v = doc.values[i];
        // An out-of-range value is skipped, which leaves that entry as the reset set it.
        if (v >= static_cast<int32_t>(kTuningValueMin) && v <= static_cast<int32_t>(kTuningValueMax))
          SetTuningEntry(record.tuning, doc.kind, static_cast<int32_t>(i), static_cast<uint32_t>(v));
      }
      break;
    }
    case kTableKindChord:
      // Copied in one run from kEffectChordBase, key after key. WriteTableFile reads through
      // ChordValueIndex, so both must keep the same layout.
      for (int32_t i = 0; i < kChordTableSize; ++i) record.effectData[kEffectChordBase + i] = doc.chords[static_cast<size_t>(i)];
      break;
    case kTableKindProgram:
      // Values are narrowed to a byte as they are, relying on the range check in ReadTableFile. A
      // shorter list leaves the remaining entries as they were.
      for (size_t i = 0; i < doc.values.size() && i < record.programTable.size(); ++i)
        record.programTable[i] = static_cast<uint8_t>(doc.values[i]);
      break;
    default:
      break;
  }
}

}  // namespace qrvn
