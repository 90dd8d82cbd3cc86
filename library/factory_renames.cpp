/*
 * Turns a JSON list of renamed factory documents into records and applies them to the library in
 * two stages. ApplyFactoryRenames comes first: it deletes old files whose content hash is listed,
 * notes deletions in the sync state and returns the tags still to be written. The path functions
 * then rewrite stored paths, judging by which of the two files is on disk, so they have an effect
 * only after the new documents have been written. Overloads without a rename list use the built-in
 * one, which is parsed once and shared.
 */
#include "library/factory_renames.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>

#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "tx81z/performance_record.h"

namespace qrvn {

namespace fs = std::filesystem;

// With no entries here, the preference and Performance overloads that use this list return at
// once, while RenamePresetPathList still drops repeats.
const std::string_view kFactoryRenamesJson = "{\n  \"renames\": []\n}\n";

namespace {

// Status errors other than absence count as "exists" only where the caller
// says so; these two follow links like the platform's status.
bool PathExists(const fs::path& path) {
  std::error_code ec;
  // A link whose target is gone counts as absent, because status follows it.
  return fs::exists(fs::status(path, ec));
}

// The byte count in front keeps text from being mistaken for structure: "ab" becomes s2:ab, and a
// string holding brackets or markers stays unambiguous.
void AppendString(std::string_view text, std::string& out) {
  out += 's';
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void AppendNumber(double x, std::string& out) {
  // Out-of-range values, infinities and NaN all take the smallest 64-bit
  // value's text, so converting never leaves the defined range.
  const double scaled = std::floor(x * 1000000.0 + 0.5);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  int64_t n = INT64_MIN;
  // The upper bound is exclusive because 2^63 is one more than int64_t can hold. NaN fails both
  // comparisons and keeps the preset value.
  if (scaled >= -kLimit && scaled < kLimit) n = static_cast<int64_t>(scaled);
  out += 'n';
  out += std::to_string(n);
  out += ';';
}

// Reads a regular file (not followed through a link); false for anything else
// or a hard read error.
bool ReadRegularFileText(const fs::path& path, std::string& text) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a link is refused here before
  // ReadFileText would follow it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ReadFileText(path, text);
}

}  // namespace

// Unusable entries are skipped one by one, and an unusable root gives an empty list. An entry
// without "sounds" is kept: its old file is never deleted, but stored paths can still follow it.
// The order is preserved, since MapRenamedPresetPath lets the first usable match decide.
std::vector<FactoryRename> ParseFactoryRenames(std::string_view text) {
  std::vector<FactoryRename> list;
  const nlohmann::json root = ParseJsonText(text);
  if (root.is_discarded() || !root.is_object()) return list;
  const auto renames = root.find("renames");
  if (renames == root.end() || !renames->is_array()) return list;
  for (const auto& element : *renames) {
    if (!element.is_object()) continue;
    const std::string from = JsonStringMember(element, "from", "");
    const std::string to = JsonStringMember(element, "to", "");
    const auto fromIt = element.find("from");
    const auto toIt = element.find("to");
    if (fromIt == element.end() || toIt == element.end() || !fromIt->is_string() || !toIt->is_string()) continue;
    if (from.empty() || to.empty() || from == to) continue;
    FactoryRename rename;
    rename.from = from;
    rename.to = to;
    const auto sounds = element.find("sounds");
    if (sounds != element.end() && sounds->is_array()) {
      for (const auto& s : *sounds) {
        if (s.is_string()) rename.sounds.push_back(s.get<std::string>());
      }
    }
    const auto tags = element.find("tags");
    // Without an array the tags stay unset, which makes ApplyFactoryRenames carry over whatever
    // tag list the old file holds.
    if (tags != element.end() && tags->is_array()) rename.tags = ParseTagList(*tags);
    list.push_back(std::move(rename));
  }
  return list;
}

const std::vector<FactoryRename>& GetFactoryRenames() {
  static const std::vector<FactoryRename> renames = ParseFactoryRenames(kFactoryRenamesJson);
  return renames;
}

std::string GetSyncStateValue(const nlohmann::json& state, std::string_view key) {
  if (!state.is_object()) return {};
  const auto it = state.find(key);
  if (it == state.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Each kind of value has its own marker and containers are closed, so different structures give
// different texts. {"b":[true,null],"a":1} becomes {s1:an1000000;s1:b[tz]}. Changing this format
// changes the fingerprints, and those listed in the renames would no longer match.
void AppendSoundFingerprintText(const nlohmann::json& value, std::string& out, bool top) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += 'z';
      break;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? 't' : 'f';
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers and floats share one path, so 5 and 5.0 give the same text.
      AppendNumber(value.get<double>(), out);
      break;
    case nlohmann::json::value_t::string:
      AppendString(value.get_ref<const std::string&>(), out);
      break;
    case nlohmann::json::value_t::array:
      out += '[';
      for (const auto& element : value) AppendSoundFingerprintText(element, out, false);
      out += ']';
      break;
    case nlohmann::json::value_t::object:
      // nlohmann keeps object keys in byte order already.
      out += '{';
      for (const auto& [key, member] : value.items()) {
        // Nested calls pass false for top, so a deeper member called "meta" still counts.
        if (top && (key == "meta" || key == "createdWith")) continue;
        AppendString(key, out);
        AppendSoundFingerprintText(member, out, false);
      }
      out += '}';
      break;
    default:
      break;
  }
}

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise be
    // sign-extended and flip the upper bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string SoundFingerprint(const nlohmann::json& document) {
  std::string text;
  AppendSoundFingerprintText(document, text, true);
  // Sixteen digits and the terminating zero. Leading zeros are kept because fingerprints are
  // compared as strings.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, Fnv1a64(text));
  return hex;
}

TagList SortedTagList(const TagList& tags) {
  TagList sorted = tags;
  std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned
  // unique removes only neighbouring repeats, so the sort has to come first.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

// Each rename raises at most one counter. Deleting an old file leaves the state as it is; only a
// deletion carried over to the new name is written there.
FactoryRenameStats ApplyFactoryRenames(const fs::path& root, const std::vector<FactoryRename>& renames,
                                       nlohmann::json& state, const FactoryPathTest& isFactory) {
  FactoryRenameStats stats;
  if (!state.is_object()) state = nlohmann::json::object();
  for (const FactoryRename& rename : renames) {
    // Calling an empty std::function would throw, so without a test nothing is renamed.
    if (!isFactory || !isFactory(rename.to)) continue;
    const fs::path oldPath = root / Utf8ToPath(rename.from);
    const fs::path newPath = root / Utf8ToPath(rename.to);
    if (!PathExists(oldPath)) {
      const std::string was = GetSyncStateValue(state, rename.from);
      // A recorded old path with no file means it was deleted. An entry already present for the
      // new path wins, so a second run neither overwrites nor counts it again.
      if ((was == "validated" || was == "removed") && GetSyncStateValue(state, rename.to).empty()) {
        state[rename.to] = "removed";
        ++stats.carriedRemoved;
      }
      continue;
    }
    // The tags carried over are those the file holds when it goes: a tag
    // edit of another program waits until it is gone.
    platform::TargetFileLock lock;
    lock.Lock(oldPath);
    std::string text;
    // Links, folders, unreadable files and files over the reader's size limit end up here and stay
    // in place.
    if (!ReadRegularFileText(oldPath, text)) {
      ++stats.keptEdited;
      continue;
    }
    const nlohmann::json document = ParseJsonText(text);
    if (document.is_discarded() ||
        std::find(rename.sounds.begin(), rename.sounds.end(), SoundFingerprint(document)) == rename.sounds.end()) {
      ++stats.keptEdited;
      continue;
    }
    const std::optional<TagList> userTags = GetDocumentTagList(document);
    // A new file that already exists keeps its own tags.
    if (userTags && !PathExists(newPath)) {
      // Compared regardless of order and repeats: with {"Bass"} intended, a file tagged {"Bass"}
      // carries nothing, while {"Bass", "Live"} carries both.
      if (!rename.tags || SortedTagList(*rename.tags) != SortedTagList(*userTags)) {
        stats.carriedTags[rename.to] = *userTags;
      }
    }
    std::error_code ec;
    // remove also returns false, without an error, when the file has vanished meanwhile; that
    // counts as failed too, and the tags noted above are withdrawn.
    if (fs::remove(oldPath, ec) && !ec) {
      ++stats.replaced;
    } else {
      stats.carriedTags.erase(rename.to);
      ++stats.failed;
    }
  }
  return stats;
}

// For tree "Voices", "A/Old.json" is looked up as "Voices/A/Old.json"; a rename to
// "Voices/A/New.json" returns "A/New.json". Renames leading out of the tree are passed over, since
// the result must stay relative to it. Chains are not followed, and no value means the path stays
// as it is.
std::optional<std::string> MapRenamedPresetPath(std::string_view path, std::string_view tree, const fs::path& root,
                                                const std::vector<FactoryRename>& renames) {
  const std::string prefix = std::string(tree) + "/";
  const std::string full = prefix + std::string(path);
  for (const FactoryRename& rename : renames) {
    if (rename.from != full || !std::string_view(rename.to).starts_with(prefix)) continue;
    // While the old file is there, for instance because it was edited, the stored path still leads
    // to it.
    if (PathExists(root / Utf8ToPath(rename.from))) return std::nullopt;
    if (!PathExists(root / Utf8ToPath(rename.to))) return std::nullopt;
    return rename.to.substr(prefix.size());
  }
  return std::nullopt;
}

// The first occurrence keeps its position: with Old renamed to New, [Old, X, New] becomes [New,
// X]. Repeats present beforehand are dropped too and count as a change.
bool RenamePresetPathList(std::vector<std::string>& list, std::string_view tree, const fs::path& root,
                          const std::vector<FactoryRename>& renames) {
  std::vector<std::string> renamed;
  bool changed = false;
  for (const std::string& path : list) {
    std::string value = path;
    if (std::optional<std::string> mapped = MapRenamedPresetPath(path, tree, root, renames)) {
      value = std::move(*mapped);
      changed = true;
    }
    if (std::find(renamed.begin(), renamed.end(), value) != renamed.end()) {
      changed = true;
      continue;
    }
    renamed.push_back(std::move(value));
  }
  if (changed) list = std::move(renamed);
  return changed;
}

bool RenamePresetPathList(std::vector<std::string>& list, std::string_view tree, const fs::path& root) {
  return RenamePresetPathList(list, tree, root, GetFactoryRenames());
}

// Only lists that changed go into the patch, so the merge leaves other settings alone. A missing
// or unreadable file is not created.
void RenameFactoryPathsInPreferences(const fs::path& root, const std::vector<FactoryRename>& renames) {
  if (renames.empty()) return;
  const fs::path file = GetAppFolder() / "preferences.json";
  const std::optional<nlohmann::json> prefs = ReadJsonObjectFile(file, kMaxSettingsFileBytes);
  if (!prefs) return;
  static constexpr std::pair<const char*, const char*> kLists[] = {{"favoriteVoices", "Voices"},
                                                                   {"recentVoices", "Voices"},
                                                                   {"favoritePerformances", "Performances"},
                                                                   {"recentPerformances", "Performances"}};
  nlohmann::json patch = nlohmann::json::object();
  for (const auto& [key, tree] : kLists) {
    const auto it = prefs->find(key);
    if (it == prefs->end() || !it->is_array()) continue;
    // Converting a non-string element would throw, so a mixed list is left whole.
    if (!std::all_of(it->begin(), it->end(), [](const nlohmann::json& v) { return v.is_string(); })) continue;
    std::vector<std::string> list = it->get<std::vector<std::string>>();
    if (RenamePresetPathList(list, tree, root, renames)) patch[key] = list;
  }
  if (patch.empty()) return;
  nlohmann::json merged;
  std::string error;
  // The file is read again under its lock; the copy read above serves only as the fallback if it
  // has become unreadable.
  if (MergeSaveJsonFile(file, patch, *prefs, merged, error)) {
    Logger::Instance().Log("FactoryPresets: renamed paths in %zu preference list(s)", patch.size());
  } else {
    Logger::Instance().Log("FactoryPresets: renamed paths in preferences not saved (%s)", error.c_str());
  }
}

void RenameFactoryPathsInPreferences(const fs::path& root) {
  RenameFactoryPathsInPreferences(root, GetFactoryRenames());
}

void RenameFactoryPathsInPerformance(PerformanceRecord& record, const fs::path& root,
                                     const std::vector<FactoryRename>& renames) {
  if (renames.empty()) return;
  for (PartSource& source : record.sources) {
    const std::string_view path = PartSourcePath(source);
    if (path.empty()) continue;
    const std::optional<std::string> renamed = MapRenamedPresetPath(path, "Voices", root, renames);
    // A path that does not fit the field keeps the old one.
    if (renamed && renamed->size() < static_cast<std::size_t>(kPartSourcePathSize)) {
      // Clearing the field first keeps the tail of a longer old path from remaining behind a
      // shorter new one.
      source.path.fill('\0');
      StorePartSourcePath(source, *renamed);
    }
  }
}

void RenameFactoryPathsInPerformance(PerformanceRecord& record, const fs::path& root) {
  RenameFactoryPathsInPerformance(record, root, GetFactoryRenames());
}

}  // namespace qrvn
