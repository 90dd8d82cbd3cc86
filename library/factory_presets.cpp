#include "library/factory_presets.h"

#include <string>
#include <system_error>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/logger.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVoicesPrefix = "Voices/";
constexpr std::string_view kPerformancesPrefix = "Performances/";
constexpr std::string_view kQuotedMetaKey = "\"meta\"";
constexpr int kSyncLockWaitMs = 10000;

// The new file is written beside the target and takes the target's name only
// while that name is free: a crash leaves no truncated preset, a file or link
// already there (even a dangling one) is never written through, and a write
// or close error leaves nothing behind.
bool CreateFactoryFile(const fs::path& target, std::string_view text) {
  std::error_code ec;
  platform::TempWriteStep step = platform::TempWriteStep::None;
  return platform::WriteFileThroughTemp(target, text, ec, step, platform::TempWriteMode::NoReplace);
}

// Anything at the path (links followed); a status error counts as nothing
// there, and the no-replace naming then keeps whatever it is.
bool ObjectExists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

bool IsRegularFileNoFollow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// An entry's path as a library file (refused when it would leave the root).
bool FactoryFilePath(const fs::path& root, std::string_view path, fs::path& out) {
  return ResolveLibraryRelativePath(path, root, out);
}

}  // namespace

FactoryPresetIndex BuildFactoryPresetIndex(std::span<const FactoryPresetEntry> presets) {
  FactoryPresetIndex index;
  for (const FactoryPresetEntry& entry : presets) {
    if (entry.path.starts_with(kVoicesPrefix)) {
      index.voices.emplace(entry.path.substr(kVoicesPrefix.size()));
    } else if (entry.path.starts_with(kPerformancesPrefix)) {
      index.performances.emplace(entry.path.substr(kPerformancesPrefix.size()));
    }
  }
  return index;
}

const FactoryPresetIndex& GetFactoryPresetIndex() {
  static const FactoryPresetIndex index = BuildFactoryPresetIndex(kFactoryPresets);
  return index;
}

bool IsFactoryPresetPath(std::string_view path) {
  for (const FactoryPresetEntry& entry : kFactoryPresets) {
    if (entry.path == path) return true;
  }
  return false;
}

bool MergeFactoryTags(nlohmann::json& libraryDocument, const nlohmann::json& factoryDocument) {
  if (!(IsVoiceDocument(libraryDocument) || IsPerformanceDocument(libraryDocument))) return false;
  if (!factoryDocument.is_object()) return false;
  const std::optional<TagList> factoryTags = GetDocumentTagList(factoryDocument);
  if (!factoryTags) return false;
  const auto meta = libraryDocument.find("meta");
  if (meta != libraryDocument.end() && (!meta->is_object() || meta->contains("tags"))) return false;
  return SetDocumentTags(libraryDocument, *factoryTags);
}

int CarryFactoryTags(const fs::path& libraryFile, std::string_view factoryText) {
  if (factoryText.find(kQuotedMetaKey) == std::string_view::npos) return 0;
  const nlohmann::json factory = ParseJsonText(factoryText);
  if (factory.is_discarded()) return 0;
  // Read and written back under the file's lock, so a save or tag edit of
  // another program is never overwritten with what was read before it.
  platform::TargetFileLock lock;
  lock.Lock(libraryFile);
  std::string text;
  if (!ReadFileText(libraryFile, text)) return 0;
  nlohmann::json library = ParseJsonText(text);
  if (library.is_discarded() || !MergeFactoryTags(library, factory)) return 0;
  std::error_code ec;
  return ReplaceFileAtomically(libraryFile, DumpJsonPretty(library), ec) ? 1 : -1;
}

fs::path FactoryPresets::StateFilePath() { return GetAppFolder() / "factory-presets.json"; }

void FactoryPresets::Sync(const fs::path& rootFolder, const FactorySyncInputs& inputs) {
  Logger& log = Logger::Instance();
  const fs::path stateFile = StateFilePath();
  // Programs that start together (several hosts, or a host and the
  // standalone) would each decide from a state the others are rewriting and
  // the last one to save it would drop what the others copied; so one at a
  // time, under a lock on the state file's folder (the state file itself is
  // replaced by every sync and may not exist yet). A holder that takes too
  // long is not waited for: a second sync is what happened before.
  std::error_code folderEc;
  fs::create_directories(stateFile.parent_path(), folderEc);
  platform::ExclusiveFileLock lock;
  if (!lock.Lock(stateFile.parent_path(), kSyncLockWaitMs)) {
    log.Log("FactoryPresets: syncing without the lock on %s", PathToUtf8String(stateFile.parent_path()).c_str());
  }
  const LibraryRoot root{rootFolder, rootFolder / "Voices", rootFolder / "Performances", rootFolder / "Tunings"};
  PresetLayout::Migrate(root);
  MigratePerformanceJsonFiles(root, inputs.isPerformance ? inputs.isPerformance : PerformanceDocumentTest(
                                                                                     IsPerformanceDocument));

  nlohmann::json oldState = nlohmann::json::object();
  {
    nlohmann::json read;
    std::string ignored;
    std::error_code ec;
    if (fs::exists(stateFile, ec) && ReadJsonFile(stateFile, read, ignored, kMaxSettingsFileBytes) && read.is_object()) {
      for (auto& [key, value] : read.items()) oldState[MigrateLegacyPresetKey(key)] = value;
    }
  }

  const std::span<const FactoryPresetEntry> presets = inputs.presets;
  const FactoryPathTest isFactory = [presets](std::string_view path) {
    for (const FactoryPresetEntry& entry : presets) {
      if (entry.path == path) return true;
    }
    return false;
  };
  const std::vector<FactoryRename>& renames = inputs.renames ? *inputs.renames : GetFactoryRenames();
  const FactoryRenameStats renamed = ApplyFactoryRenames(rootFolder, renames, oldState, isFactory);
  if (renamed.replaced + renamed.keptEdited + renamed.carriedRemoved + renamed.failed > 0) {
    log.Log("FactoryPresets: renamed presets (replaced=%d keptEdited=%d carriedRemoved=%d failed=%d)",
            renamed.replaced, renamed.keptEdited, renamed.carriedRemoved, renamed.failed);
  }

  nlohmann::json newState = nlohmann::json::object();
  int32_t copied = 0, kept = 0, removed = 0, tagged = 0, tagFailed = 0;
  for (const FactoryPresetEntry& entry : presets) {
    const std::string key(entry.path);
    fs::path file;
    if (!FactoryFilePath(rootFolder, entry.path, file)) continue;
    if (ObjectExists(file)) {
      newState[key] = "validated";
      ++kept;
      if (IsRegularFileNoFollow(file)) {
        const int carried = CarryFactoryTags(file, entry.json);
        if (carried > 0) ++tagged;
        if (carried < 0) ++tagFailed;
      }
      continue;
    }
    const std::string was = GetSyncStateValue(oldState, key);
    if (was == "validated" || was == "removed") {
      newState[key] = "removed";
      ++removed;
      continue;
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Nothing is recorded for a file that could not be written whole, so
    // the next sync tries again.
    if (!CreateFactoryFile(file, entry.json)) continue;
    newState[key] = "validated";
    ++copied;
    if (inputs.afterFileWritten) inputs.afterFileWritten(entry.path);
    const auto carry = renamed.carriedTags.find(key);
    if (carry != renamed.carriedTags.end()) {
      std::string error;
      if (!WritePresetTags(file, carry->second, error)) {
        log.Log("FactoryPresets: carrying tags to %s failed (%s)", key.c_str(), error.c_str());
      }
    }
  }

  // Replaced atomically, so a crash never leaves a truncated state file.
  std::error_code ec;
  if (!ReplaceFileAtomically(stateFile, DumpJsonPretty(newState), ec)) {
    log.Log("FactoryPresets: state save failed (%s)", ErrorCodeText(ec).c_str());
  }
  log.Log("FactoryPresets: synced (copied=%d kept=%d removed=%d tagged=%d tagFailed=%d) -> %s", copied, kept,
          removed, tagged, tagFailed, PathToUtf8String(stateFile).c_str());
  RenameFactoryPathsInPreferences(rootFolder, renames);
}

}  // namespace qrvn
