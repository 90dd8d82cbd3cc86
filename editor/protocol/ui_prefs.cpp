/*
 * Keeps the editor's preferences as compact JSON text in memory and in step with a file in the
 * application folder, and stores the standalone MIDI port names in a second file. Load fills the
 * memory copy from disk or seeds a language, Save merges a patch from the page into the file, and
 * ReloadIfChanged picks up changes made elsewhere. These three share a remembered file stamp,
 * which tells an outside change from the object's own writes.
 */
#include "editor/protocol/ui_prefs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <nlohmann/json.hpp>

#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/user_locale.h"

namespace qrvn {

namespace fs = std::filesystem;

std::string GetOsUiLanguage() {
  const std::string name = platform::UserLocaleName();
  // Only the first two letters count, in either case, so "ja-JP" gives "ja"; an empty or
  // one-letter name gives "en".
  const bool ja = name.size() >= 2 && (name[0] == 'j' || name[0] == 'J') && (name[1] == 'a' || name[1] == 'A');
  return ja ? "ja" : "en";
}

fs::path GetPreferencesPath() { return GetAppFolder() / "preferences.json"; }
fs::path GetStandaloneMidiPath() { return GetAppFolder() / "standalone-midi.json"; }

// Empty text, a parse failure, a missing key, a value that is not a string and an unknown word all
// end in the scaling mode. The words are matched exactly, including case.
int32_t KnobModeFromPrefs(std::string_view prefsJson) {
  if (prefsJson.empty()) return kKnobModeScaling;
  const nlohmann::json j = ParseJsonText(prefsJson);
  if (j.is_discarded() || !j.is_object()) return kKnobModeScaling;
  const auto it = j.find("knobMode");
  if (it == j.end() || !it->is_string()) return kKnobModeScaling;
  const std::string& mode = it->get_ref<const std::string&>();
  if (mode == "jump") return kKnobModeJump;
  if (mode == "pickup") return kKnobModePickup;
  return kKnobModeScaling;
}

namespace {

// Applies one list edit to the object; false when the edit is malformed.
bool ApplyListEdit(nlohmann::json& prefs, const nlohmann::json& edit) {
  if (!edit.is_object()) return false;
  const std::string key = JsonStringMember(edit, "key", "");
  // Only the listed keys may be edited this way; another key rejects the edit before anything is
  // touched.
  if (std::find(std::begin(kEditableLists), std::end(kEditableLists), key) == std::end(kEditableLists)) return false;
  // Works on a copy, and a missing or non-array value counts as an empty list. The preferences
  // change only at the end, once the edit has proved valid.
  nlohmann::json list = prefs.contains(key) && prefs[key].is_array() ? prefs[key] : nlohmann::json::array();
  // Drops every copy of the path but keeps items that are not strings.
  const auto without = [&](const std::string& path) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : list)
      if (!(item.is_string() && item.get_ref<const std::string&>() == path)) out.push_back(item);
    return out;
  };
  // The first non-empty member decides, in the order add, remove, front. Adding moves an existing
  // entry to the end: adding a to [a, b, c] gives [b, c, a].
  if (const std::string add = JsonStringMember(edit, "add", ""); !add.empty()) {
    list = without(add);
    list.push_back(add);
  } else if (const std::string remove = JsonStringMember(edit, "remove", ""); !remove.empty()) {
    // Removing a path that is not in the list still counts as an applied edit.
    list = without(remove);
  } else if (const std::string front = JsonStringMember(edit, "front", ""); !front.empty()) {
    nlohmann::json rest = without(front);
    list = nlohmann::json::array({front});
    const auto limit = edit.find("limit");
    // A limit that is missing, negative or not an integer means no limit.
    const size_t max = limit != edit.end() && limit->is_number_unsigned() ? limit->get<size_t>() : SIZE_MAX;
    // The front entry is already in the list and counts towards the limit: front c with limit 2 on
    // [a, b, c] gives [c, a].
    for (auto& item : rest)
      if (list.size() < max) list.push_back(std::move(item));
  } else {
    return false;
  }
  prefs[key] = std::move(list);
  return true;
}

}  // namespace

void UIPrefs::RememberStamp() {
  platform::FileStamp stamp;
  if (platform::GetFileStamp(GetPreferencesPath(), stamp)) {
    mFileMtimeNs = stamp.mtimeNs;
    mFileSize = stamp.size;
  } else {
    // Marks the file as absent, so one that appears later normally differs and gets loaded.
    mFileMtimeNs = -1;
    mFileSize = 0;
  }
}

void UIPrefs::Load() {
  const fs::path path = GetPreferencesPath();
  const std::string shown = PathToUtf8String(path);
  std::error_code ec;
  // Taken before reading, so a write that lands during the read still shows up as a change at the
  // next check. A file that fails to load is likewise not read again until its stamp changes.
  RememberStamp();
  if (fs::exists(fs::status(path, ec))) {
    if (auto value = ReadJsonObjectFile(path, kMaxSettingsFileBytes)) {
      mUIPrefsJson = DumpJsonCompact(*value);
      Log("UIPrefs: loaded " + std::to_string(mUIPrefsJson.size()) + " bytes from " + shown);
    } else {
      Log("UIPrefs: load failed, keeping " + std::to_string(mUIPrefsJson.size()) + " bytes in memory (" + shown +
          ")");
    }
    return;
  }
  // The seed lives in memory only; nothing is written here.
  const std::string lang = GetOsUiLanguage();
  mUIPrefsJson = DumpJsonCompact(nlohmann::json{{"lang", lang}});
  Log("UIPrefs: " + shown + " not found, seeding lang=" + lang + " from OS locale");
}

// A missing file returns false and leaves the memory copy alone. True means the content differs,
// not just the stamp: since both sides are compact text, a file that only gained whitespace
// reports no change.
bool UIPrefs::ReloadIfChanged() {
  platform::FileStamp stamp;
  if (!platform::GetFileStamp(GetPreferencesPath(), stamp) || !stamp.isRegularFile) return false;
  if (stamp.mtimeNs == mFileMtimeNs && stamp.size == mFileSize) return false;
  const std::string before = mUIPrefsJson;
  Load();
  return mUIPrefsJson != before;
}

// Returns whether at least one list edit was applied, not whether the write succeeded; a patch of
// plain keys alone returns false.
bool UIPrefs::Save(std::string_view payload) {
  nlohmann::json patch = ParseJsonText(payload);
  if (patch.is_discarded() || !patch.is_object()) {
    Log("UIPrefs: ignoring malformed payload (" + std::to_string(payload.size()) + " bytes)");
    return false;
  }
  nlohmann::json edits = nlohmann::json::array();
  if (const auto it = patch.find("listEdits"); it != patch.end()) {
    if (it->is_array()) edits = std::move(*it);
    // Removed even when it is not an array, so that the instruction itself is not stored as a
    // preference.
    patch.erase(it);
  }
  nlohmann::json defaults = nlohmann::json::object();
  if (!mUIPrefsJson.empty()) {
    nlohmann::json current = ParseJsonText(mUIPrefsJson);
    if (!current.is_discarded() && current.is_object()) defaults = std::move(current);
  }
  const fs::path path = GetPreferencesPath();
  // The merge starts from the file's object, or from what is in memory when
  // there is no file yet (the seeded language must not be lost on the first
  // change). The file helper starts a missing file empty, so the in-memory
  // object goes in with the patch.
  std::error_code ec;
  const bool haveFile = fs::exists(fs::status(path, ec));
  const nlohmann::json effectivePatch = haveFile ? patch : MergeJsonPatch(defaults, patch);
  nlohmann::json merged;
  std::string error;
  int32_t applied = 0;
  const bool ok = MergeSaveJsonFile(path, effectivePatch, defaults, merged, error, [&](nlohmann::json& prefs) {
    // Malformed edits are skipped one by one and the others still apply, in the order given.
    for (const auto& edit : edits) applied += ApplyListEdit(prefs, edit) ? 1 : 0;
  });
  mUIPrefsJson = DumpJsonCompact(merged);
  // Must follow the write, or ReloadIfChanged would take this save for an outside change.
  RememberStamp();
  if (ok) {
    const std::string lists = applied > 0 ? " and " + std::to_string(applied) + " list edit(s)" : "";
    Log("UIPrefs: saved " + std::to_string(patch.size()) + " key(s)" + lists + ", " +
        std::to_string(mUIPrefsJson.size()) + " bytes to " + PathToUtf8String(path));
  } else {
    Log("UIPrefs: save failed (" + error + ")");
  }
  return applied > 0;
}

// A missing file is normal and leaves ports untouched without a log line; an unreadable one leaves
// them untouched too.
void LoadStandaloneMidi(const fs::path& path, StandaloneLinkPorts& ports, const EditorLogSink& log) {
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return;
  nlohmann::json value;
  std::string error;
  if (!ReadJsonFile(path, value, error, kMaxSettingsFileBytes) || !value.is_object()) {
    if (log) log("StandaloneMidi: load failed/invalid (" + error + ")");
    return;
  }
  const std::string in = JsonStringMember(value, "in", "");
  const std::string out = JsonStringMember(value, "out", "");
  ports.savedIn = in;
  ports.savedOut = out;
  // One name is enough to request a restore; with both empty the pending fields keep their values.
  if (!in.empty() || !out.empty()) {
    ports.pendingRestoreIn = in;
    ports.pendingRestoreOut = out;
    ports.restorePending = true;
    if (log) log("StandaloneMidi: restore pending in='" + in + "' out='" + out + "'");
  }
}

// Writes the saved names, not the pending ones; a failure is only logged, if there is a sink.
void SaveStandaloneMidi(const fs::path& path, const StandaloneLinkPorts& ports, const EditorLogSink& log) {
  const nlohmann::json object = {{"in", ports.savedIn}, {"out", ports.savedOut}};
  std::string error;
  if (!WriteJsonFile(path, object, error) && log) log("StandaloneMidi: save failed (" + error + ")");
}

}  // namespace qrvn
