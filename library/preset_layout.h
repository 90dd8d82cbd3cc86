#pragma once
// Brings a library of an older layout ("Voice", "Performance", voices loose in
// the root, Performances as ".json") into the current one before the factory
// presets are synchronised. Nothing is ever overwritten: a file moves only
// onto a free name, or is deleted when an identical copy already stands at
// its destination. Runs once per process on the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/library_root.h"

namespace qrvn {

class PresetLayout {
 public:
  static void Migrate(const LibraryRoot& root);
  // Moves a file or folder into destFolder without replacing anything;
  // folders meeting folders are merged entry by entry.
  static void MoveItem(const std::filesystem::path& source, const std::filesystem::path& destFolder,
                       int32_t& moved);
};

void MergeLegacyFolderInto(const std::filesystem::path& legacy, const std::filesystem::path& dest,
                           std::string_view destName, int32_t& moved);
// Some file below the folder (links to folders not entered) is a ".qvv".
bool FolderHoldsVoiceFiles(const std::filesystem::path& folder);
bool FilesHaveSameContent(const std::filesystem::path& a, const std::filesystem::path& b);

// Decides whether a ".json" file's value is a Performance document that the
// program can load.
using PerformanceDocumentTest = std::function<bool(const nlohmann::json&)>;
// Renames the Performance documents among the ".json" files of the
// Performances folder to ".qvp" where that name is free.
void MigratePerformanceJsonFiles(const LibraryRoot& root, const PerformanceDocumentTest& isPerformance);

// A key of the factory-preset state file in the current layout.
std::string MigrateLegacyPresetKey(std::string_view key);
bool StringEndsWith(std::string_view text, std::string_view ending);

}  // namespace qrvn
