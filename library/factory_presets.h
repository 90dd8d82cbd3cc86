#pragma once
// The factory presets carried in the program and their synchronisation into
// the user's library: missing documents are copied in, and a state file in
// the application folder remembers which ones the library held, so a
// document the user deleted is never written again. The same run migrates
// older layouts, applies the factory renames and carries factory tags into
// library copies that have none. Log lines begin with "FactoryPresets: ".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/factory_renames.h"
#include "library/preset_layout.h"

namespace qrvn {

struct FactoryPresetEntry {
  std::string_view path;  // "Voices/<folder>/<name>.qvv" or "Performances/<folder>/<name>.qvp"
  std::string_view json;  // the file's exact content
};

// Sorted by path bytes; generated at build time from presets/factory/.
extern const std::span<const FactoryPresetEntry> kFactoryPresets;

struct FactoryPresetIndex {
  std::unordered_set<std::string> voices;        // paths below "Voices/"
  std::unordered_set<std::string> performances;  // paths below "Performances/"
};

// Built once per process from kFactoryPresets.
const FactoryPresetIndex& GetFactoryPresetIndex();
FactoryPresetIndex BuildFactoryPresetIndex(std::span<const FactoryPresetEntry> presets);
// The path equals one of the table's paths.
bool IsFactoryPresetPath(std::string_view path);

// What one sync works from; the defaults are the program's own.
struct FactorySyncInputs {
  std::span<const FactoryPresetEntry> presets = kFactoryPresets;
  const std::vector<FactoryRename>* renames = nullptr;  // GetFactoryRenames() when null
  // Tells a loadable Performance document among the library's ".json" files;
  // IsPerformanceDocument when empty.
  PerformanceDocumentTest isPerformance;
  // Called after each factory file is created (so a test can stop the
  // process between two writes).
  std::function<void(std::string_view path)> afterFileWritten;
};

// What a sync could not do: the factory documents it could not write (a
// full disk, a read-only folder) with the system's text for the first
// failure. Nothing is recorded for them, so a later sync writes them.
struct FactorySyncResult {
  int32_t notWritten = 0;
  std::string reason;
  bool Complete() const { return notWritten == 0; }
};

class FactoryPresets {
 public:
  // root: the library root folder (Documents/Quorvane). Never fails; the
  // caller runs it once per process, and again while the set is incomplete.
  static FactorySyncResult Sync(const std::filesystem::path& root, const FactorySyncInputs& inputs = {});
  // "factory-presets.json" in the application folder.
  static std::filesystem::path StateFilePath();
};

// +1 the library file was rewritten with the factory tags, -1 rewriting
// failed, 0 nothing to do.
int CarryFactoryTags(const std::filesystem::path& libraryFile, std::string_view factoryText);
// Gives the library document the factory's tags when it has none of its own.
bool MergeFactoryTags(nlohmann::json& libraryDocument, const nlohmann::json& factoryDocument);

}  // namespace qrvn
