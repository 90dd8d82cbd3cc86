/*
 * Turns a dialog file type into filters, a default extension and a proposed file name, and hands
 * them as one request to the current back end. The type-specific parts come from a single table; a
 * type outside it gets the all-files filter and no extension. The Show functions build a request,
 * ask whichever back end is set at that moment and reduce the returned paths to a bool and an
 * output argument. Until a back end is installed, the headless one answers with no paths, which
 * callers see as a cancel.
 */
#include "platform/file_dialogs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

namespace qrvn::platform {

namespace {

struct TypeRow {
  const char* label;
  const char* pattern;
  const char* extension;
  bool allFiles;
};

// Indexed by the numeric value of DialogFileType, so the row order must follow the enum: kMidiMap
// = 4 reads the fifth row, extension qvm.
constexpr std::array<TypeRow, 9> kTypes = {{
    {"Quorvane Performance (*.qvp)", "*.qvp", "qvp", false},
    {"Quorvane Voice (*.qvv)", "*.qvv", "qvv", true},
    {"TX81Z SysEx (*.syx;*.mid)", "*.syx;*.mid;*.midi", "syx", true},
    {"Standard MIDI File (*.mid)", "*.mid", "mid", false},
    {"Quorvane MIDI Map (*.qvm)", "*.qvm", "qvm", true},
    {"Octave tuning table (*.qvocttune)", "*.qvocttune", "qvocttune", true},
    {"Full keyboard tuning table (*.qvfulltune)", "*.qvfulltune", "qvfulltune", true},
    {"Chord table (*.qvchord)", "*.qvchord", "qvchord", true},
    {"Program Change table (*.qvpctable)", "*.qvpctable", "qvpctable", true},
}};

const TypeRow* Row(DialogFileType type) {
  const int i = static_cast<int>(type);
  return (i >= 0 && i < static_cast<int>(kTypes.size())) ? &kTypes[static_cast<size_t>(i)] : nullptr;
}

const DialogFilter kAllFiles{"All Files (*.*)", "*.*"};

// Without a display there is nobody to ask: every dialog is cancelled.
class HeadlessDialogs final : public DialogBackend {
 public:
  std::vector<std::filesystem::path> Show(const DialogRequest&) override { return {}; }
};

HeadlessDialogs gHeadless;
// Not owned: an installed back end must stay alive until another one or null is stored here.
std::atomic<DialogBackend*> gBackend{nullptr};

DialogBackend& Backend() {
  DialogBackend* b = gBackend.load();
  return b != nullptr ? *b : gHeadless;
}

DialogRequest MakeRequest(DialogKind kind, void* owner, DialogFileType type, const std::filesystem::path& folder) {
  DialogRequest r;
  r.kind = kind;
  r.owner = owner;
  r.type = type;
  r.filters = GetDialogFilters(type);
  r.defaultExtension = DialogDefaultExtension(type);
  r.initialFolder = folder;
  return r;
}

}  // namespace

std::vector<DialogFilter> GetDialogFilters(DialogFileType type) {
  const TypeRow* row = Row(type);
  if (row == nullptr) return {kAllFiles};
  std::vector<DialogFilter> filters{{row->label, row->pattern}};
  if (row->allFiles) filters.push_back(kAllFiles);
  return filters;
}

std::string DialogDefaultExtension(DialogFileType type) {
  const TypeRow* row = Row(type);
  return row != nullptr ? row->extension : "";
}

std::string DefaultDialogFileName(DialogFileType type, std::string_view name) {
  std::string result = name.empty() ? std::string("Init") : std::string(name);
  const std::string ext = DialogDefaultExtension(type);
  if (ext.empty()) return result;
  const std::string dotted = "." + ext;
  std::string lower = result;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes give where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The size test comes first so that the subtraction cannot wrap for short names. For kSysEx,
  // "Bank.SYX" stays as it is, while "Bank.mid" becomes "Bank.mid.syx".
  if (lower.size() < dotted.size() || lower.compare(lower.size() - dotted.size(), dotted.size(), dotted) != 0)
    result += dotted;
  return result;
}

void SetDialogBackend(DialogBackend* backend) { gBackend.store(backend); }

bool ShowFileDialog(void* owner, DialogFileType type, bool save, const std::filesystem::path& initialFolder,
                    std::string_view defaultName, std::filesystem::path& chosen) {
  DialogRequest r = MakeRequest(save ? DialogKind::kSave : DialogKind::kOpen, owner, type, initialFolder);
  // An open dialog without a default name proposes nothing; calling the helper anyway would
  // propose "Init" plus the extension.
  if (save || !defaultName.empty()) r.fileName = DefaultDialogFileName(type, defaultName);
  const auto paths = Backend().Show(r);
  // On a cancel chosen keeps the caller's value, unlike in ShowMultiOpenDialog, which clears it
  // first.
  if (paths.empty() || paths.front().empty()) return false;
  chosen = paths.front();
  return true;
}

bool ShowMultiOpenDialog(void* owner, DialogFileType type, const std::filesystem::path& initialFolder,
                         std::vector<std::filesystem::path>& chosen) {
  chosen.clear();
  for (auto& p : Backend().Show(MakeRequest(DialogKind::kMultiOpen, owner, type, initialFolder)))
    if (!p.empty()) chosen.push_back(std::move(p));
  std::sort(chosen.begin(), chosen.end());
  return !chosen.empty();
}

bool ShowFolderDialog(void* owner, const std::filesystem::path& initialFolder, std::string_view title,
                      std::filesystem::path& chosen) {
  // The value -1 matches no table row, so MakeRequest fills in the all-files filter, which is
  // cleared below.
  DialogRequest r = MakeRequest(DialogKind::kFolder, owner, static_cast<DialogFileType>(-1), initialFolder);
  r.filters.clear();
  r.defaultExtension.clear();
  r.title = std::string(title);
  const auto paths = Backend().Show(r);
  if (paths.empty() || paths.front().empty()) return false;
  chosen = paths.front();
  return true;
}

}  // namespace qrvn::platform
