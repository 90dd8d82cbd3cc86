#pragma once
// The two browser lists of the library snapshot (voices, Performances) with
// the built-in items appended, the plug-in's copy of them for stepping, and
// the stepping itself: the preset that lies a number of places away, in the
// browser's scope or in the current preset's folder, wrapping at the ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/preset_scan.h"
#include "library/preset_summary_cache.h"
#include "presets/builtin_performances.h"

namespace qrvn {

struct PresetListEntry {
  std::string path;
  std::string name;
  bool isBuiltin = false;
  friend bool operator==(const PresetListEntry&, const PresetListEntry&) = default;
};

using FactoryPathSet = std::unordered_set<std::string>;

// Items {"name", "path", "isFactory" when true, "tags" with a tag list},
// ordered by the relative names' bytes. summaries, when given, run parallel to
// entries.
nlohmann::json BuildPresetListJson(const std::vector<PresetScanEntry>& entries,
                                   const std::vector<OptionalSummary>* summaries, const FactoryPathSet& factorySet);
void DecoratePresetListItem(nlohmann::json& item, const PresetScanEntry& entry, const FactoryPathSet& factorySet,
                            const OptionalSummary* summary);
nlohmann::json MakeBuiltinInitVoiceItem();
nlohmann::json MakeBuiltinPerformanceItem(const BuiltinPerformanceEntry& entry);
void AppendBuiltinPerformances(nlohmann::json& list);
// Objects with a non-empty "path" string, in list order; empty for a non-array.
void ParsePresetListEntries(std::vector<PresetListEntry>& entries, const nlohmann::json& list);

// Both lists as a snapshot builds them (built-in items included), without
// tags; what stepping uses when no snapshot was sent yet.
void BuildPresetListEntries(const LibraryRoot& root, std::vector<PresetListEntry>& voices,
                            std::vector<PresetListEntry>& performances);

// The target path of a step, or "" when there is nowhere to go.
std::string NextPresetInNavScope(const std::vector<std::string>& scope, const std::vector<PresetListEntry>& entries,
                                 const std::string& current, int32_t step);
std::string NextPresetInSameFolder(const std::vector<PresetListEntry>& entries, const std::string& current,
                                   int32_t step);

}  // namespace qrvn
