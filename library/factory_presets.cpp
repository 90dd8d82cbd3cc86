#include "library/factory_presets.h"

#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "library/preset_names.h"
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
bool CreateFactoryFile(const fs::path& target, std::string_view text, std::error_code& ec) {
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

// The state file keeps one record per library: the record of the library
// synced last as plain members (the form every release reads), that
// library's path under kLibraryKey, and the records of other libraries under
// kOtherLibrariesKey by path. A file of the older form (plain members and no
// kLibraryKey) does not say which library its record was made for; such a
// record waits under kUnclaimedKey for a library that is in use.
constexpr const char* kLibraryKey = "library";
constexpr const char* kOtherLibrariesKey = "otherLibraries";
constexpr const char* kUnclaimedKey = "unclaimedRecord";

bool IsRecordKey(const std::string& key) {
  return key != kLibraryKey && key != kOtherLibrariesKey && key != kUnclaimedKey;
}

// A record with its keys in the current layout; a later key that maps to the
// same key replaces the earlier one.
nlohmann::json MigratedRecord(const nlohmann::json& members) {
  nlohmann::json record = nlohmann::json::object();
  if (!members.is_object()) return record;
  for (const auto& [key, value] : members.items()) {
    if (IsRecordKey(key)) record[MigrateLegacyPresetKey(key)] = value;
  }
  return record;
}

struct StoredRecords {
  std::map<std::string, nlohmann::json> byLibrary;
  std::optional<nlohmann::json> unclaimed;
};

StoredRecords ReadStoredRecords(const nlohmann::json& file) {
  StoredRecords records;
  if (!file.is_object()) return records;
  const auto others = file.find(kOtherLibrariesKey);
  if (others != file.end() && others->is_object()) {
    for (const auto& [library, record] : others->items()) records.byLibrary[library] = MigratedRecord(record);
  }
  const auto library = file.find(kLibraryKey);
  if (library != file.end() && library->is_string()) {
    records.byLibrary[library->get<std::string>()] = MigratedRecord(file);
  } else {
    // The older form: its plain members are a record of an unknown library.
    nlohmann::json legacy = MigratedRecord(file);
    if (!legacy.empty()) records.unclaimed = std::move(legacy);
  }
  const auto unclaimed = file.find(kUnclaimedKey);
  if (!records.unclaimed && unclaimed != file.end() && unclaimed->is_object())
    records.unclaimed = MigratedRecord(*unclaimed);
  return records;
}

// The library holds a voice or Performance document of its own or of the
// factory's: it is in use, not a library met for the first time.
bool LibraryInUse(const fs::path& root) {
  for (const char* folder : {"Voices", "Performances"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root / folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string ext = LowerCaseExtension(it->path());
      std::error_code typeEc;
      if ((ext == ".qvv" || ext == ".qvp") && it->is_regular_file(typeEc)) return true;
    }
  }
  return false;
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

FactorySyncResult FactoryPresets::Sync(const fs::path& rootFolder, const FactorySyncInputs& inputs) {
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

  // The record of this library, by its path: a record made for another
  // library (the Documents folder moved, a second user's library) says
  // nothing about what was deleted here.
  const std::string library = PathToUtf8String(rootFolder.lexically_normal());
  std::string storedText;
  StoredRecords records;
  {
    nlohmann::json read;
    std::string ignored;
    std::error_code ec;
    if (fs::exists(stateFile, ec) && ReadFileText(stateFile, storedText, kMaxSettingsFileBytes)) {
      read = ParseJsonText(storedText);
      if (read.is_object()) records = ReadStoredRecords(read);
    }
  }
  nlohmann::json oldState = nlohmann::json::object();
  const auto own = records.byLibrary.find(library);
  if (own != records.byLibrary.end()) {
    oldState = std::move(own->second);
    records.byLibrary.erase(own);
  } else if (records.unclaimed && LibraryInUse(rootFolder)) {
    // A record of the older form is taken as the record of the first library
    // in use that meets it; a library met for the first time gets the factory set.
    log.Log("FactoryPresets: taking the record of an earlier version as the record of %s", library.c_str());
    oldState = std::move(*records.unclaimed);
    records.unclaimed.reset();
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
  FactorySyncResult result;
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
    if (!CreateFactoryFile(file, entry.json, ec)) {
      if (result.notWritten++ == 0) result.reason = ErrorCodeText(ec);
      continue;
    }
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

  newState[kLibraryKey] = library;
  if (!records.byLibrary.empty()) {
    nlohmann::json others = nlohmann::json::object();
    for (auto& [path, record] : records.byLibrary) others[path] = std::move(record);
    newState[kOtherLibrariesKey] = std::move(others);
  }
  if (records.unclaimed) newState[kUnclaimedKey] = std::move(*records.unclaimed);
  // Replaced atomically, so a crash never leaves a truncated state file; and
  // only when it changed.
  const std::string text = DumpJsonPretty(newState);
  std::error_code ec;
  if (text != storedText && !ReplaceFileAtomically(stateFile, text, ec)) {
    log.Log("FactoryPresets: state save failed (%s)", ErrorCodeText(ec).c_str());
  }
  log.Log("FactoryPresets: synced (copied=%d kept=%d removed=%d tagged=%d tagFailed=%d) -> %s", copied, kept,
          removed, tagged, tagFailed, PathToUtf8String(stateFile).c_str());
  if (result.notWritten > 0) {
    log.Log("FactoryPresets: the factory set is incomplete: %d document(s) could not be written (%s)",
            result.notWritten, result.reason.c_str());
  }
  RenameFactoryPathsInPreferences(rootFolder, renames);
  return result;
}

}  // namespace qrvn
