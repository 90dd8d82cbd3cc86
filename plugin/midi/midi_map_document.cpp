/*
 * Converts between the assignment tables and the JSON map document. Building writes one flat
 * "assignments" list in which an entry's members show its kind: "paramIdx", "action", or
 * "perfPart" with "perfField". Each reader walks that whole list and picks out its own kind,
 * skipping the rest without an error, so a damaged entry costs only itself. The key tables serve
 * both directions and must keep their order, since a key's position is part of the index.
 */
#include "plugin/midi/midi_map_document.h"

#include <cstring>

#include "quorvane_build_info.h"

namespace qrvn {

namespace {

constexpr const char* kFieldKeys[4] = {"pan", "volume", "mute", "solo"};
constexpr const char* kFieldNames[4] = {"Pan", "Volume", "Mute", "Solo"};
constexpr const char* kActionKeys[2] = {"presetPrev", "presetNext"};
constexpr const char* kActionNames[2] = {"Preset Prev", "Preset Next"};
constexpr int32_t kMaxStoredCc = 119;

bool IsAssigned(int32_t cc) { return cc >= 0 && cc <= kMaxStoredCc; }

// An integer member (signed or unsigned JSON number) within lo..hi.
bool IntMember(const nlohmann::json& obj, const char* key, int64_t lo, int64_t hi, int32_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return false;
  int64_t v = 0;
  if (it->is_number_unsigned()) {
    // Unsigned numbers are tested first because is_number_integer is true for them too. Comparing
    // before the cast keeps a value above the int64 range from turning negative. A number written
    // as 7.0 is a float and is refused.
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    v = static_cast<int64_t>(u);
  } else if (it->is_number_integer()) {
    v = it->get<int64_t>();
  } else {
    return false;
  }
  if (v < lo || v > hi) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The pointer refers into doc and is valid only while doc lives unchanged. Null covers a missing
// list as well as one that is not an array.
const nlohmann::json* Assignments(const nlohmann::json& doc) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find("assignments");
  return (it != doc.end() && it->is_array()) ? &*it : nullptr;
}

bool StringIs(const nlohmann::json& obj, const char* key, const char* text) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

std::string PerformanceFieldKey(int32_t i) {
  if (i < 0 || i >= 32) return {};
  // Four fields per part: index 9 gives part 9 / 4 + 1 = 3 and key 9 % 4 = 1, so "part3.volume".
  return "part" + std::to_string(i / 4 + 1) + "." + kFieldKeys[i % 4];
}

std::string PerformanceFieldName(int32_t i) {
  if (i < 0 || i >= 32) return {};
  return "Part " + std::to_string(i / 4 + 1) + " " + kFieldNames[i % 4];
}

// The version member is not examined, so a document of any version is accepted.
bool IsMidiMapDocument(const nlohmann::json& doc) {
  // A "format" or "kind" of another type simply does not match.
  return doc.is_object() && (StringIs(doc, "format", kMidiMapFormat) || StringIs(doc, "kind", kMidiMapKind));
}

nlohmann::json MakeMidiMapReply(const std::string& op, const std::string& status, const std::string& message) {
  nlohmann::json reply = nlohmann::json::object();
  reply["op"] = op;
  reply["status"] = status;
  if (!message.empty()) reply["message"] = message;
  return reply;
}

nlohmann::json BuildMidiMapDocument(const MidiMapTables& tables,
                                    const std::function<std::string(int32_t)>& paramName) {
  nlohmann::json list = nlohmann::json::array();
  for (int32_t i = 0; i < static_cast<int32_t>(tables.params.size()); ++i) {
    const int32_t cc = tables.params[static_cast<size_t>(i)];
    if (!IsAssigned(cc)) continue;
    // An empty paramName function is allowed and gives an empty name. The readers ignore
    // "paramName", so it has no effect on import.
    list.push_back({{"paramIdx", i}, {"cc", cc}, {"paramName", paramName ? paramName(i) : std::string()}});
  }
  for (int32_t a = 0; a < 2; ++a) {
    const int32_t cc = tables.actions[static_cast<size_t>(a)];
    if (!IsAssigned(cc)) continue;
    list.push_back({{"action", kActionKeys[a]}, {"cc", cc}, {"paramName", kActionNames[a]}});
  }
  for (int32_t f = 0; f < 32; ++f) {
    const int32_t cc = tables.fields[static_cast<size_t>(f)];
    if (!IsAssigned(cc)) continue;
    list.push_back({{"perfPart", f / 4 + 1},
                    {"perfField", kFieldKeys[f % 4]},
                    {"cc", cc},
                    {"paramName", PerformanceFieldName(f)}});
  }
  return nlohmann::json{{"format", kMidiMapFormat},
                        {"kind", kMidiMapKind},
                        {"version", 1},
                        {"pluginVersion", build_info::kVersion},
                        {"assignments", std::move(list)}};
}

MidiMapPairs ReadMidiMapParams(const nlohmann::json& doc) {
  MidiMapPairs out;
  const nlohmann::json* list = Assignments(doc);
  if (list == nullptr) return out;
  for (const auto& e : *list) {
    int32_t index = 0, cc = 0;
    // The index limit keeps each returned pair within the parameter table. CCs up to 127 are
    // accepted here, though the builder writes only up to 119.
    if (e.is_object() && IntMember(e, "paramIdx", 0, kNumMappableParams - 1, index) && IntMember(e, "cc", 0, 127, cc))
      out.emplace_back(index, cc);
  }
  return out;
}

MidiMapPairs ReadMidiMapActions(const nlohmann::json& doc) {
  MidiMapPairs out;
  const nlohmann::json* list = Assignments(doc);
  if (list == nullptr) return out;
  for (const auto& e : *list) {
    int32_t cc = 0;
    if (!e.is_object() || !IntMember(e, "cc", 0, 127, cc)) continue;
    // Matching is exact and case-sensitive; an entry with an unknown action adds no pair.
    for (int32_t a = 0; a < 2; ++a)
      if (StringIs(e, "action", kActionKeys[a])) out.emplace_back(a, cc);
  }
  return out;
}

MidiMapPairs ReadMidiMapPerformanceFields(const nlohmann::json& doc) {
  MidiMapPairs out;
  const nlohmann::json* list = Assignments(doc);
  if (list == nullptr) return out;
  for (const auto& e : *list) {
    int32_t part = 0, cc = 0;
    if (!e.is_object() || !IntMember(e, "perfPart", 1, 8, part) || !IntMember(e, "cc", 0, 127, cc)) continue;
    // Reverses the split made when building: part 3 with "volume" gives (3 - 1) * 4 + 1 = field 9.
    for (int32_t f = 0; f < 4; ++f)
      if (StringIs(e, "perfField", kFieldKeys[f])) out.emplace_back((part - 1) * 4 + f, cc);
  }
  return out;
}

}  // namespace qrvn
