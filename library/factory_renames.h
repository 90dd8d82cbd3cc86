#pragma once
// The factory renames: older file names of factory documents mapped to their
// current ones. During the factory synchronisation an old library file that
// still holds the shipped sound is deleted (its user tags follow the new
// document), an old file the user deleted keeps the new one deleted, and an
// edited one is left alone. Whether a file is still the shipped sound is
// decided by its sound fingerprint, which ignores tags and the creating
// version. Afterwards the paths in the editor's preference lists and in a
// Performance's part sources follow the renames.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/preset_tags.h"

namespace qrvn {

struct PerformanceRecord;

// The rename list compiled into the program.
extern const std::string_view kFactoryRenamesJson;

struct FactoryRename {
  std::string from;  // root-relative, "/" separated
  std::string to;
  std::vector<std::string> sounds;  // fingerprints of the shipped old document
  std::optional<TagList> tags;      // the tag the renamed document is meant to carry
};

struct FactoryRenameStats {
  int32_t replaced = 0;
  int32_t keptEdited = 0;
  int32_t carriedRemoved = 0;
  int32_t failed = 0;
  std::unordered_map<std::string, TagList> carriedTags;  // new path -> tags to write once it exists
};

using FactoryPathTest = std::function<bool(std::string_view)>;

const std::vector<FactoryRename>& GetFactoryRenames();
std::vector<FactoryRename> ParseFactoryRenames(std::string_view text);

// The member's value when the state is an object holding the key as a
// string; empty otherwise.
std::string GetSyncStateValue(const nlohmann::json& state, std::string_view key);

// The canonical text of a value; at the top level "meta" and "createdWith"
// are left out.
void AppendSoundFingerprintText(const nlohmann::json& value, std::string& out, bool top);
// 16 lowercase hex digits of the 64-bit FNV-1a hash of the canonical text.
std::string SoundFingerprint(const nlohmann::json& document);
uint64_t Fnv1a64(std::string_view bytes);

// Sorted in byte order, exact duplicates removed.
TagList SortedTagList(const TagList& tags);

FactoryRenameStats ApplyFactoryRenames(const std::filesystem::path& root, const std::vector<FactoryRename>& renames,
                                       nlohmann::json& state, const FactoryPathTest& isFactory);

// A tree-relative path ("Voices" or "Performances") moved to its new name
// once the old file is gone and the new one exists.
std::optional<std::string> MapRenamedPresetPath(std::string_view path, std::string_view tree,
                                                const std::filesystem::path& root,
                                                const std::vector<FactoryRename>& renames);
// Maps every path and drops repeats; true when the list changed.
bool RenamePresetPathList(std::vector<std::string>& list, std::string_view tree, const std::filesystem::path& root,
                          const std::vector<FactoryRename>& renames);
bool RenamePresetPathList(std::vector<std::string>& list, std::string_view tree, const std::filesystem::path& root);

// The favourite and recent lists of "preferences.json" in the application folder.
void RenameFactoryPathsInPreferences(const std::filesystem::path& root);
void RenameFactoryPathsInPreferences(const std::filesystem::path& root, const std::vector<FactoryRename>& renames);
// The voice paths of the eight part sources.
void RenameFactoryPathsInPerformance(PerformanceRecord& record, const std::filesystem::path& root);
void RenameFactoryPathsInPerformance(PerformanceRecord& record, const std::filesystem::path& root,
                                     const std::vector<FactoryRename>& renames);

}  // namespace qrvn
