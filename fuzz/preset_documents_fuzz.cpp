// Feeds any bytes, read as a document file is, to the readers of voice,
// Performance and table documents (octave, full, chord and program tables).
// What a reader takes must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/file_helpers.h"
#include "platform/json_text.h"
#include "presets/performance_document.h"
#include "presets/table_document.h"
#include "presets/voice_document.h"

namespace {

// Compares parsed values rather than JSON text, so the input's layout does not matter. Both effect
// reads get the same defaults, which leaves writing and rereading as the only source of a
// difference.
void Voice(const nlohmann::json& doc) {
  if (!qrvn::IsVoiceDocument(doc)) return;
  const qrvn::VoiceParams voice = qrvn::VoiceValuesFromJson(qrvn::JsonObjectMember(doc, "voice"));
  if (!(qrvn::VoiceValuesFromJson(qrvn::VoiceValuesToJson(voice)) == voice)) std::abort();
  const qrvn::EffectValues defaults{};
  const qrvn::EffectValues effects = qrvn::EffectValuesFromJson(qrvn::JsonObjectMember(doc, "effects"), defaults);
  if (!(qrvn::EffectValuesFromJson(qrvn::EffectValuesToJson(effects), defaults) == effects)) std::abort();
}

// A document the reader refuses is a normal outcome; once it is accepted, failing to write it or
// to read it back equal aborts.
void Performance(const nlohmann::json& doc) {
  static qrvn::PerformanceRecord record;
  if (!qrvn::PerformanceFromJson(doc, record)) return;
  nlohmann::json written;
  if (!qrvn::PerformanceToJson(record, written)) std::abort();
  static qrvn::PerformanceRecord back;
  if (!qrvn::PerformanceFromJson(written, back) || !(back == record)) std::abort();
}

// The table travels through a Performance record before it is written, so applying it is part of
// the round trip. Values and chords are compared, the name is not.
void Table(const nlohmann::json& doc) {
  qrvn::TableDocument table;
  std::string error;
  if (!qrvn::ReadTableFile(doc, qrvn::kTableKindNone, table, error)) return;
  static qrvn::PerformanceRecord record;
  // The static record outlives each input; without this reset it would still hold the previous
  // table.
  record = qrvn::PerformanceRecord{};
  qrvn::ApplyTableToPerformance(table, record);
  nlohmann::json written;
  if (!qrvn::WriteTableFile(record, table.kind, table.name, written)) std::abort();
  qrvn::TableDocument back;
  if (!qrvn::ReadTableFile(written, table.kind, back, error) || back.values != table.values ||
      back.chords != table.chords) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qrvn::kMaxDocumentFileBytes) return 0;
  const nlohmann::json doc = qrvn::ParseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc.is_discarded()) return 0;
  // Each check returns by itself when the document is not its kind, so all three see every parsed
  // input.
  Voice(doc);
  Performance(doc);
  Table(doc);
  return 0;
}
