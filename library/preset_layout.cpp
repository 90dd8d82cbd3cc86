/*
 * Moves the files of an older library layout to their current places and maps old preset keys in
 * the same way. Migrate merges the two legacy folders first, then sorts the loose entries of the
 * root; both routes end in MoveItem, which recurses where folders meet and adds to one counter
 * passed by reference. MigratePerformanceJsonFiles looks only below the Performances folder, so it
 * finds files from the legacy folder only if Migrate has run before it. MigrateLegacyPresetKey
 * works on text alone and does not look at the disk.
 */
#include "library/preset_layout.h"

#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "platform/files.h"
#include "platform/logger.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

// A folder that may not be read counts as empty instead of raising an error.
constexpr auto kListOptions = fs::directory_options::skip_permission_denied;

// The folder's entries, read whole before anything moves. A folder whose
// listing fails part-way is skipped (logged) rather than half-migrated.
std::optional<std::vector<fs::path>> ListEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, kListOptions, ec);
  if (ec) return entries;  // a folder that cannot be listed has no entries
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // complete; only ec shows that entries are lacking.
  if (ec) {
    Logger::Instance().Log("PresetLayout: listing %s stopped (%s)", PathToUtf8String(folder).c_str(),
                           ErrorCodeText(ec).c_str());
    return std::nullopt;
  }
  return entries;
}

fs::file_type StatusType(const fs::path& path, bool& unknown) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // ec can be set for a path that is simply missing, so that case is told apart by its type;
  // unknown means that the status could not be read.
  unknown = ec && st.type() != fs::file_type::not_found;
  return st.type();
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool HasExtension(const fs::path& path, std::string_view ext) { return LowerCaseExtension(path) == ext; }

void RemoveIfEmpty(const fs::path& folder) {
  std::error_code ec;
  // A folder that still holds entries, such as files left behind by a name conflict, stays.
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

// Walks a tree without entering links to folders; an error ends the walk, and
// so does a visitor that answers false.
template <typename Visit>
void WalkTree(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, kListOptions, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (!visit(it->path())) return;
  }
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool StringEndsWith(std::string_view text, std::string_view ending) { return text.ends_with(ending); }

// Any failure to get a size or read a file counts as different. MoveItem deletes its source when
// this returns true, so doubt must end in false. Sizes are compared first, which spares reading
// files that cannot match.
bool FilesHaveSameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const uintmax_t sizeA = fs::file_size(a, ec);
  if (ec) return false;
  const uintmax_t sizeB = fs::file_size(b, ec);
  if (ec || sizeA != sizeB) return false;
  std::vector<uint8_t> bytesA;
  std::vector<uint8_t> bytesB;
  std::string error;
  if (!ReadFileBytes(a, bytesA, error) || !ReadFileBytes(b, bytesB, error)) return false;
  return bytesA == bytesB;
}

bool FolderHoldsVoiceFiles(const fs::path& folder) {
  bool found = false;
  WalkTree(folder, [&](const fs::path& entry) {
    found = IsRegularFile(entry) && HasExtension(entry, ".qvv");
    // Stopping at the first hit also keeps found true; a further visit would overwrite it.
    return !found;
  });
  return found;
}

// A free target name takes the whole item by a rename. Two regular files are compared, two folders
// are merged, and any other pairing, such as a file meeting a folder, leaves the source where it
// is and uncounted.
void PresetLayout::MoveItem(const fs::path& source, const fs::path& destFolder, int32_t& moved) {
  // source must not end in a separator: its filename would be empty and target would be destFolder
  // itself.
  const fs::path target = destFolder / source.filename();
  bool targetUnknown = false;
  const fs::file_type targetType = StatusType(target, targetUnknown);
  // StatusType follows links, so a dangling link standing at target also reads as not_found; the
  // rename decides whether the name is really free.
  if (targetType == fs::file_type::not_found || targetUnknown) {
    std::error_code ec;
    fs::create_directories(destFolder, ec);
    // Never replaces: a name taken meanwhile (or unknown above) makes this fail.
    if (platform::RenameNoReplace(source, target, ec)) {
      ++moved;
      Logger::Instance().Log("PresetLayout: moved %s to %s", PathToUtf8String(source).c_str(),
                             PathToUtf8String(target).c_str());
    } else {
      Logger::Instance().Log("PresetLayout: rename failed %s (%s)", PathToUtf8String(source).c_str(),
                             ErrorCodeText(ec).c_str());
    }
    return;
  }
  bool sourceUnknown = false;
  const fs::file_type sourceType = StatusType(source, sourceUnknown);
  if (sourceType == fs::file_type::regular && targetType == fs::file_type::regular) {
    // Files that differ both stay, and the source is not counted, so a later run meets the same
    // conflict again.
    if (FilesHaveSameContent(source, target)) {
      std::error_code ec;
      if (fs::remove(source, ec))
        Logger::Instance().Log("PresetLayout: removed %s (the same as %s)", PathToUtf8String(source).c_str(),
                               PathToUtf8String(target).c_str());
      ++moved;
    }
    return;
  }
  if (sourceType == fs::file_type::directory && targetType == fs::file_type::directory) {
    const std::optional<std::vector<fs::path>> entries = ListEntries(source);
    if (!entries) return;
    // The entries go into target, not destFolder, which keeps the nesting. If Voice/Bass meets
    // Voices/Bass, "a.qvv" moves to Voices/Bass/a.qvv, while a "b.qvv" that differs from the one
    // there stays and keeps Voice/Bass in existence.
    for (const fs::path& entry : *entries) MoveItem(entry, target, moved);
    RemoveIfEmpty(source);
  }
}

void MergeLegacyFolderInto(const fs::path& legacy, const fs::path& dest, std::string_view destName, int32_t& moved) {
  if (!IsFolder(legacy)) return;
  const std::optional<std::vector<fs::path>> entries = ListEntries(legacy);
  if (!entries) return;
  for (const fs::path& entry : *entries) {
    // A folder inside the legacy one that already bears the new name is unwrapped: Voice/Voices/x
    // goes to Voices/x, not Voices/Voices/x. A plain file of that name stays, because the
    // recursive call returns at once for anything but a folder.
    if (entry.filename() == destName) {
      MergeLegacyFolderInto(entry, dest, destName, moved);
    } else {
      PresetLayout::MoveItem(entry, dest, moved);
    }
  }
  RemoveIfEmpty(legacy);
}

void PresetLayout::Migrate(const LibraryRoot& root) {
  int32_t moved = 0;
  MergeLegacyFolderInto(root.root / "Voice", root.voicesDir, "Voices", moved);
  MergeLegacyFolderInto(root.root / "Performance", root.performancesDir, "Performances", moved);
  const std::optional<std::vector<fs::path>> entries = ListEntries(root.root);
  // A listing that failed part-way gives an empty list, so nothing loose in the root moves in this
  // run.
  for (const fs::path& entry : entries.value_or(std::vector<fs::path>{})) {
    // Only what the old layout kept in the root moves: the current layout's
    // own folders (Tunings holds tables, and a stray voice among them does
    // not make it a voice folder) and the legacy folders merged above stay.
    const fs::path name = entry.filename();
    if (name == root.voicesDir.filename() || name == root.performancesDir.filename() ||
        name == root.tuningsDir.filename() || name == "Voice" || name == "Performance")
      continue;
    if (!IsFolder(entry)) {
      if (HasExtension(entry, ".qvv")) MoveItem(entry, root.voicesDir, moved);
    } else if (FolderHoldsVoiceFiles(entry)) {
      // The folder moves as a whole, together with whatever else it holds; a folder without a
      // voice file at any depth stays in the root.
      MoveItem(entry, root.voicesDir, moved);
    }
  }
  if (moved > 0) Logger::Instance().Log("PresetLayout: moved %d item(s) into Voices/ and Performances/", moved);
}

void MigratePerformanceJsonFiles(const LibraryRoot& root, const PerformanceDocumentTest& isPerformance) {
  bool unknown = false;
  const fs::file_type type = StatusType(root.performancesDir, unknown);
  if (type == fs::file_type::not_found || unknown) return;
  // The paths are collected before any rename, so the walk does not run over a folder that is
  // changing.
  std::vector<fs::path> files;
  WalkTree(root.performancesDir, [&](const fs::path& entry) {
    if (IsRegularFile(entry) && HasExtension(entry, ".json")) files.push_back(entry);
    return true;
  });
  int32_t count = 0;
  for (const fs::path& file : files) {
    nlohmann::json value;
    std::string error;
    // An empty isPerformance is tested before the call, since calling an empty std::function
    // throws; without a test no file is renamed.
    if (!ReadJsonFile(file, value, error) || !isPerformance || !isPerformance(value)) continue;
    fs::path target = file;
    // Only the last extension is replaced: "Live.v2.json" becomes "Live.v2.qvp".
    target.replace_extension(".qvp");
    std::error_code ec;
    // symlink_status makes a dangling link count as a taken name too; the ".json" file then keeps
    // its name without a log entry.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (platform::RenameNoReplace(file, target, ec)) {
      ++count;
    } else {
      Logger::Instance().Log("Performances: rename failed %s (%s)", PathToUtf8String(file).c_str(),
                             ErrorCodeText(ec).c_str());
    }
  }
  if (count > 0) Logger::Instance().Log("Performances: migrated %d file(s) from .json to .qvp", count);
}

// Keys already in the current layout come back unchanged, so applying this twice gives the same
// result as once.
std::string MigrateLegacyPresetKey(std::string_view key) {
  if (key.starts_with("Voices/")) return std::string(key);
  // 6 is the length of "Voice/": "Voice/Bass/a.qvv" becomes "Voices/Bass/a.qvv".
  if (key.starts_with("Voice/")) return "Voices/" + std::string(key.substr(6));
  for (const std::string_view prefix : {std::string_view("Performances/"), std::string_view("Performance/")}) {
    // A key that is nothing but the prefix names no preset and falls through to be returned as it
    // is.
    if (!key.starts_with(prefix) || key.size() == prefix.size()) continue;
    std::string rest(key.substr(prefix.size()));
    // Applies under the current prefix as well: both "Performance/Set.json" and
    // "Performances/Set.json" become "Performances/Set.qvp".
    if (StringEndsWith(rest, ".json")) rest.replace(rest.size() - 5, 5, ".qvp");
    return "Performances/" + rest;
  }
  // Matches the voices that lay loose in the root: "Bass/a.qvv" becomes "Voices/Bass/a.qvv".
  if (StringEndsWith(key, ".qvv")) return "Voices/" + std::string(key);
  return std::string(key);
}

}  // namespace qrvn
