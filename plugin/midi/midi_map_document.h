#pragma once
// The MIDI map document (".qvm") and the texts of the learn protocol: building
// a document from the assignment tables and reading the three kinds of
// assignment back. Pure functions of JSON values; nothing here throws.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/quorvane_params.h"

namespace qrvn {

inline constexpr const char* kMidiMapFormat = "com.quorvane.midi-map";
inline constexpr const char* kMidiMapKind = "midi-map";
inline constexpr const char* kMidiMapExtension = ".qvm";
inline constexpr const char* kDefaultMidiMapFileName = "default-midi-map.qvm";

// A snapshot of the assignment tables; -1 means none.
struct MidiMapTables {
  std::array<int32_t, kNumMappableParams> params{};
  std::array<int32_t, 2> actions{};
  std::array<int32_t, 32> fields{};
  MidiMapTables() {
    params.fill(-1);
    actions.fill(-1);
    fields.fill(-1);
  }
};

using MidiMapPairs = std::vector<std::pair<int32_t, int32_t>>;

// "part" + (i / 4 + 1) + "." + "pan" / "volume" / "mute" / "solo".
std::string PerformanceFieldKey(int32_t i);
// "Part 3 Mute" and the like.
std::string PerformanceFieldName(int32_t i);
// True when "format" is "com.quorvane.midi-map" or "kind" is "midi-map".
bool IsMidiMapDocument(const nlohmann::json& doc);
// {"op", "status", "message" only when not empty}.
nlohmann::json MakeMidiMapReply(const std::string& op, const std::string& status, const std::string& message);

// The document of the tables; paramName gives the display name of each
// mappable parameter. Parameters, actions and fields count only with a CC of 0..119.
nlohmann::json BuildMidiMapDocument(const MidiMapTables& tables, const std::function<std::string(int32_t)>& paramName);

// (paramIdx, cc), (action, cc) and (field, cc) pairs in document order.
MidiMapPairs ReadMidiMapParams(const nlohmann::json& doc);
MidiMapPairs ReadMidiMapActions(const nlohmann::json& doc);
MidiMapPairs ReadMidiMapPerformanceFields(const nlohmann::json& doc);

}  // namespace qrvn
