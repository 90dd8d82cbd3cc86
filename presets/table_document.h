#pragma once
// Table documents: the octave and full keyboard tuning tables, the chord
// table and the program table of a Performance, each as a small JSON file of
// its own kind (".qvocttune", ".qvfulltune", ".qvchord", ".qvpctable").
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tx81z/performance_record.h"

namespace qrvn {

inline constexpr int32_t kTableKindNone = -1;
inline constexpr int32_t kTableKindOctave = 0;
inline constexpr int32_t kTableKindFull = 1;
inline constexpr int32_t kTableKindChord = 2;
inline constexpr int32_t kTableKindProgram = 3;
inline constexpr int32_t kChordTableSize = kChordKeyCount * kChordNotesPerKey;  // 48

struct TableDocument {
  int32_t kind = kTableKindNone;
  std::string name;
  std::vector<int32_t> values;  // tuning entries 832..6975, or program numbers 0..183
  std::array<uint8_t, kChordTableSize> chords{};  // key-major, 0..48 = -24..+24, 49 empty
};

void InitTableDocument(TableDocument& doc);
// 0..3 for "octave", "full", "chord", "program" (case-sensitive), else -1.
int32_t ParseTableKind(const std::string& name);
// Empty for kinds other than 0..3.
std::string TableKindName(int32_t kind);
std::string TableKindExtension(int32_t kind);
std::string TableKindLabel(int32_t kind);

// Checks a document and fills out (emptied first). expectedKind -1 takes any
// kind. False with the first broken rule in words.
bool ReadTableFile(const nlohmann::json& value, int32_t expectedKind, TableDocument& out, std::string& error);
// The document of one table of the record; false for an absent tuning table
// or an unknown kind.
bool WriteTableFile(const PerformanceRecord& record, int32_t kind, const std::string& name, nlohmann::json& out);
// A tuning table is reset to equal temperament first, so the document's
// values replace the whole table.
void ApplyTableToPerformance(const TableDocument& doc, PerformanceRecord& record);

}  // namespace qrvn
