// Feeds any bytes to the readers of the per-user files: the preset summary
// cache, the standalone program's settings.ini, the editor's preferences.json,
// window-state.json and the link-port file. Each reads the bytes as its file;
// what one reads must write and read back the same (after the writer's
// first normalisation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_settings.h"
#include "editor/protocol/ui_prefs.h"
#include "editor/protocol/window_state.h"
#include "library/library_root.h"
#include "library/preset_summary_cache.h"
#include "platform/json_text.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void SummaryCache(std::string_view text) {
  std::vector<qrvn::SummaryCacheFileEntry> entries;
  if (!qrvn::ReadSummaryCacheText(text, entries)) return;
  for (const auto& entry : entries) {
    std::string path;
    qrvn::FileStamp stamp;
    qrvn::OptionalSummary summary;
    const nlohmann::json written = qrvn::MakeSummaryCacheEntry(entry.path, entry.stamp, entry.summary);
    if (!qrvn::ParseSummaryCacheEntry(written, path, stamp, summary)) std::abort();
    if (!(qrvn::SummaryCacheFileEntry{path, stamp, summary} == entry)) std::abort();
  }
}

void Settings(const fs::path& folder, std::string_view bytes) {
  const fs::path path = folder / "settings.ini";
  WriteFile(path, bytes);
  qrvn::app::HostSettings read;
  if (!qrvn::app::ReadSettingsFile(path, read)) return;
  // The writer keeps each value on its line (a line break in a name becomes
  // a blank), so the first write may change a value; the next may not.
  qrvn::app::HostSettings written;
  if (!qrvn::app::WriteSettingsFile(path, read) || !qrvn::app::ReadSettingsFile(path, written)) std::abort();
  qrvn::app::HostSettings again;
  if (!qrvn::app::WriteSettingsFile(path, written) || !qrvn::app::ReadSettingsFile(path, again) ||
      !(again == written)) {
    std::abort();
  }
}

void Preferences(std::string_view bytes) {
  WriteFile(qrvn::GetPreferencesPath(), bytes);
  qrvn::UIPrefs prefs{nullptr};
  prefs.Load();
  qrvn::KnobModeFromPrefs(prefs.Text());
  // The page's change merged into what was read: the file stays one object.
  prefs.Save(R"({"knobMode":"jump"})");
  const nlohmann::json saved = qrvn::ParseJsonText(prefs.Text());
  if (!saved.is_object() || qrvn::KnobModeFromPrefs(prefs.Text()) != qrvn::kKnobModeJump) std::abort();
}

void WindowStateFile(const fs::path& folder, std::string_view bytes) {
  const fs::path path = folder / "window-state.json";
  WriteFile(path, bytes);
  qrvn::WindowState state;
  int width = 0, height = 0;
  std::string error;
  if (state.Load(path, width, height, error) == qrvn::WindowState::LoadResult::kSeeded &&
      (width < qrvn::kEditorMinWidth || height < qrvn::kEditorMinHeight || width > qrvn::kEditorMaxSize ||
       height > qrvn::kEditorMaxSize)) {
    std::abort();
  }
}

void LinkPorts(const fs::path& folder, std::string_view bytes) {
  const fs::path path = folder / "standalone-midi.json";
  WriteFile(path, bytes);
  qrvn::StandaloneLinkPorts ports;
  qrvn::LoadStandaloneMidi(path, ports, nullptr);
  qrvn::SaveStandaloneMidi(path, ports, nullptr);
  qrvn::StandaloneLinkPorts again;
  qrvn::LoadStandaloneMidi(path, again, nullptr);
  if (again.savedIn != ports.savedIn || again.savedOut != ports.savedOut) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const fs::path folder = [] {
    const fs::path f = qrvn::GetAppFolder() / "fuzz";
    fs::create_directories(f);
    return f;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SummaryCache(bytes);
  Settings(folder, bytes);
  Preferences(bytes);
  WindowStateFile(folder, bytes);
  LinkPorts(folder, bytes);
  return 0;
}
