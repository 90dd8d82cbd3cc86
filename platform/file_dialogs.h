#pragma once
// The Open, Save, multi-Open and folder dialogs the program asks the user
// with whenever a request does not name its file. One process-wide back end
// shows them: the GTK chooser in the standalone application, a scripted fake
// in tests, and none (every dialog answers "cancelled") when headless.
// UI thread only.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrvn::platform {

// The numbers are the ones the callers pass.
enum class DialogFileType : int {
  kPerformance = 0,
  kVoice = 1,
  kSysEx = 2,
  kMidiFile = 3,
  kMidiMap = 4,
  kOctaveTuning = 5,
  kFullTuning = 6,
  kChordTable = 7,
  kProgramTable = 8,
};

struct DialogFilter {
  std::string label;
  std::string pattern;  // ";"-separated globs
  friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

// The type's own filter, then "All Files (*.*)" where the type offers it;
// "All Files (*.*)" alone for numbers outside 0..8.
std::vector<DialogFilter> GetDialogFilters(DialogFileType type);
// The default extension without its dot ("qvm"), empty for unknown types.
std::string DialogDefaultExtension(DialogFileType type);
// name (or "Init" when empty) with the type's extension appended unless it
// already ends in it, in any letter case.
std::string DefaultDialogFileName(DialogFileType type, std::string_view name);

enum class DialogKind { kOpen, kSave, kMultiOpen, kFolder };

// Everything a back end needs to show one dialog.
struct DialogRequest {
  DialogKind kind = DialogKind::kOpen;
  void* owner = nullptr;  // the editor's parent window, null when closed
  DialogFileType type = DialogFileType::kPerformance;
  std::vector<DialogFilter> filters;
  std::string defaultExtension;  // appended by the chooser to a typed name without one
  std::filesystem::path initialFolder;  // empty: the back end chooses
  std::string fileName;  // proposed name, empty for none
  std::string title;     // folder dialogs
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen paths; empty when the user cancelled or nothing could be shown.
  virtual std::vector<std::filesystem::path> Show(const DialogRequest& request) = 0;
};

// Installs the back end (not owned); null restores the headless one.
void SetDialogBackend(DialogBackend* backend);

// Open dialog, or Save dialog when save is set; true with the chosen path.
bool ShowFileDialog(void* owner, DialogFileType type, bool save, const std::filesystem::path& initialFolder,
                    std::string_view defaultName, std::filesystem::path& chosen);
// Several files; chosen is cleared, then filled in path order; true when not empty.
bool ShowMultiOpenDialog(void* owner, DialogFileType type, const std::filesystem::path& initialFolder,
                         std::vector<std::filesystem::path>& chosen);
bool ShowFolderDialog(void* owner, const std::filesystem::path& initialFolder, std::string_view title,
                      std::filesystem::path& chosen);

}  // namespace qrvn::platform
