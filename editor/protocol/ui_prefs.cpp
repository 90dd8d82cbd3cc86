#include "editor/protocol/ui_prefs.h"

#include <nlohmann/json.hpp>

#include "library/file_helpers.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/json_text.h"
#include "platform/user_locale.h"

namespace qrvn {

namespace fs = std::filesystem;

std::string GetOsUiLanguage() {
  const std::string name = platform::UserLocaleName();
  const bool ja = name.size() >= 2 && (name[0] == 'j' || name[0] == 'J') && (name[1] == 'a' || name[1] == 'A');
  return ja ? "ja" : "en";
}

fs::path GetPreferencesPath() { return GetAppFolder() / "preferences.json"; }
fs::path GetStandaloneMidiPath() { return GetAppFolder() / "standalone-midi.json"; }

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

void UIPrefs::Load() {
  const fs::path path = GetPreferencesPath();
  const std::string shown = PathToUtf8String(path);
  std::error_code ec;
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
  const std::string lang = GetOsUiLanguage();
  mUIPrefsJson = DumpJsonCompact(nlohmann::json{{"lang", lang}});
  Log("UIPrefs: " + shown + " not found, seeding lang=" + lang + " from OS locale");
}

void UIPrefs::Save(std::string_view payload) {
  const nlohmann::json patch = ParseJsonText(payload);
  if (patch.is_discarded() || !patch.is_object()) {
    Log("UIPrefs: ignoring malformed payload (" + std::to_string(payload.size()) + " bytes)");
    return;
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
  const bool ok = MergeSaveJsonFile(path, effectivePatch, defaults, merged, error);
  mUIPrefsJson = DumpJsonCompact(merged);
  if (ok) {
    Log("UIPrefs: saved " + std::to_string(patch.size()) + " key(s), " + std::to_string(mUIPrefsJson.size()) +
        " bytes to " + PathToUtf8String(path));
  } else {
    Log("UIPrefs: save failed (" + error + ")");
  }
}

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
  if (!in.empty() || !out.empty()) {
    ports.pendingRestoreIn = in;
    ports.pendingRestoreOut = out;
    ports.restorePending = true;
    if (log) log("StandaloneMidi: restore pending in='" + in + "' out='" + out + "'");
  }
}

void SaveStandaloneMidi(const fs::path& path, const StandaloneLinkPorts& ports, const EditorLogSink& log) {
  const nlohmann::json object = {{"in", ports.savedIn}, {"out", ports.savedOut}};
  std::string error;
  if (!WriteJsonFile(path, object, error) && log) log("StandaloneMidi: save failed (" + error + ")");
}

}  // namespace qrvn
