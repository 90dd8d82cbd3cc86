#pragma once
// The editor page's preferences ("preferences.json") and, for the standalone
// app, the hardware link's remembered port names ("standalone-midi.json").
// The page owns the preference keys; the plug-in keeps the object as text,
// merges the page's changes into the file and reads only "knobMode".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "editor/protocol/editor_sender.h"

namespace qrvn {

// How MIDI-mapped controllers take over a parameter.
inline constexpr int32_t kKnobModeJump = 0;
inline constexpr int32_t kKnobModePickup = 1;
inline constexpr int32_t kKnobModeScaling = 2;

// "ja" when the user's locale name begins with "ja" in any letter case, else "en".
std::string GetOsUiLanguage();
// GetAppFolder() / "preferences.json".
std::filesystem::path GetPreferencesPath();
// GetAppFolder() / "standalone-midi.json".
std::filesystem::path GetStandaloneMidiPath();

// The knob mode a preference text asks for: "jump" 0, "pickup" 1, anything
// else (or no such string, or no object) 2. Exact and case-sensitive.
int32_t KnobModeFromPrefs(std::string_view prefsJson);

// The page's preference object as compact JSON text (`mUIPrefsJson`).
class UIPrefs {
 public:
  explicit UIPrefs(EditorLogSink log) : mLog(std::move(log)) {}

  // Reads the file; a missing file seeds {"lang": <OS language>} in memory
  // only; an unreadable one keeps the current text.
  void Load();
  // Merges a page payload (changed keys; null removes a key) into the file
  // and the text. A payload that is not a JSON object changes nothing.
  // Its member "listEdits" changes one entry of a list key at a time, merged
  // into what the file holds then (another editor may have changed the list
  // since this page read it): [{"key", "add": path} | {"key", "remove": path}
  // | {"key", "front": path, "limit": n}] for the keys of kEditableLists.
  // True when list edits were applied: the page is then sent the whole text.
  bool Save(std::string_view payload);
  // Reads the file again when it changed since this object last read or
  // wrote it (another editor saved); true when the text changed.
  bool ReloadIfChanged();
  // An empty UIPrefs message: forget the text (nothing is written).
  void Clear() { mUIPrefsJson.clear(); }

  const std::string& Text() const { return mUIPrefsJson; }

 private:
  void Log(const std::string& line) const {
    if (mLog) mLog(line);
  }
  void RememberStamp();
  EditorLogSink mLog;
  std::string mUIPrefsJson;
  int64_t mFileMtimeNs = -1;  // the file as last read or written (-1: none)
  uint64_t mFileSize = 0;
};

// The list keys a "listEdits" entry may change.
inline constexpr std::string_view kEditableLists[] = {"favoriteVoices", "favoritePerformances", "recentVoices",
                                                      "recentPerformances"};

// The standalone app's link-port names.
struct StandaloneLinkPorts {
  std::string pendingRestoreIn;   // names the next timer tick opens
  std::string pendingRestoreOut;
  bool restorePending = false;
  std::string savedIn;  // names last read from or written to the file
  std::string savedOut;
};

// Reads the file into ports; nothing at all when it does not exist.
void LoadStandaloneMidi(const std::filesystem::path& path, StandaloneLinkPorts& ports, const EditorLogSink& log);
// Writes {"in": savedIn, "out": savedOut}; a failure is logged only.
void SaveStandaloneMidi(const std::filesystem::path& path, const StandaloneLinkPorts& ports,
                        const EditorLogSink& log);

}  // namespace qrvn
