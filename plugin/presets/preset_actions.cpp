// The page's preset operations: the frame every operation shares (parsing,
// the adoption of the audio thread's selection, the guard during a TX81Z
// read, the library folders, the unsupported operation), the dialogs the
// operations ask with and the choice of their targets. The operations live
// in groups (quorvane_preset_<group>.cpp), asked in turn below.
#include <mutex>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {
// The operations that also run while a Performance is read from the TX81Z,
// before the library folders are built ("refreshLibrary" runs after them).
bool RunsBeforeGuard(const std::string& operation) {
  return operation == "cancelHardwarePerformanceRead" || operation == "cancelSysExImport" || operation == "setNavScope" ||
         operation == "setBrowserState" || operation == "captureSnapshot" || operation == "discardSnapshot" ||
         operation == "openLibraryFolder";
}

// Counts one running action for as long as it lives.
class ActionDepth {
 public:
  explicit ActionDepth(int32_t& depth) : mDepth(depth) { ++mDepth; }
  ~ActionDepth() { --mDepth; }
  ActionDepth(const ActionDepth&) = delete;
  ActionDepth& operator=(const ActionDepth&) = delete;

 private:
  int32_t& mDepth;
};
}  // namespace

PresetActions::PresetActions(PresetActionsHost& host) : mHost(host), mLink(host.Link()) {}

void PresetActions::HandlePresetAction(std::string_view text) {
  // A dialog's nested loop may deliver another request (or a preset step)
  // while an operation waits for the user: it runs after the current one, so
  // no operation ever sees another half done.
  if (mPresetActionDepth > 0) {
    mDeferredPresetActions.emplace_back(text);
    return;
  }
  RunAsPresetAction([this, text] { RunPresetAction(text); });
}

void PresetActions::RunAsPresetAction(const std::function<void()>& step) {
  ActionDepth depth(mPresetActionDepth);
  step();
  while (!mDeferredPresetActions.empty()) {
    const std::string next = std::move(mDeferredPresetActions.front());
    mDeferredPresetActions.pop_front();
    RunPresetAction(next);
  }
}

int32_t PresetActions::CollectPresetSteps(int32_t steps) {
  if (mPresetActionDepth > 0) {
    mDeferredPresetSteps += steps;
    return 0;
  }
  steps += mDeferredPresetSteps;
  mDeferredPresetSteps = 0;
  return steps;
}

void PresetActions::RunPresetAction(std::string_view text) {
  mHost.AdoptAudioSelection();
  const nlohmann::json request = ParseJsonText(text);
  if (request.is_discarded() || !request.is_object()) {
    mHost.SendPresetActionResult(MakeActionReply("unknown", "error", "Failed to parse preset action JSON"));
    return;
  }
  const std::string operation = JsonStringMember(request, "operation", "");

  const auto runGroups = [&]() {
    // Each group answers its own operations; the other half of the
    // operations joins this chain with one line per group.
    return HandleLibraryActions(operation, request) || HandleSnapshotActions(operation, request) ||
           HandleVoicePerformanceActions(operation, request) || HandlePerformanceEditActions(operation, request) ||
           HandleTableActions(operation, request) || HandlePartVoiceActions(operation, request) ||
           HandleSysExFileActions(operation, request) || HandleHardwareActions(operation, request);
  };

  if (RunsBeforeGuard(operation)) {
    if (runGroups()) return;
  }
  if (mLink.HasReadSession() && operation != "refreshLibrary") {
    SendActionError(operation, "A Performance import from the TX81Z is in progress.");
    return;
  }
  // Every later operation works inside these folders, so they exist from here on.
  mActionLibrary = GetLibraryRoot();
  if (!RunsBeforeGuard(operation) && runGroups()) return;

  const std::string name = operation.empty() ? "unknown" : operation;
  Logger::Instance().Log("HandlePresetAction: unsupported operation '%s'", name.c_str());
  SendActionError(name, "Unsupported preset action: " + name);
}

// ---- Dialogs and targets ---------------------------------------------------------

bool PresetActions::ShowActionFileDialog(platform::DialogFileType type, bool save, const fs::path& initialFolder,
                                    std::string_view defaultName, fs::path& chosen) {
  return platform::ShowFileDialog(mHost.DialogOwner(), type, save, initialFolder, defaultName, chosen);
}

bool PresetActions::ShowActionMultiOpenDialog(platform::DialogFileType type, const fs::path& initialFolder,
                                         std::vector<fs::path>& chosen) {
  return platform::ShowMultiOpenDialog(mHost.DialogOwner(), type, initialFolder, chosen);
}

bool PresetActions::ShowActionFolderDialog(const fs::path& initialFolder, std::string_view title, fs::path& chosen) {
  return platform::ShowFolderDialog(mHost.DialogOwner(), initialFolder, title, chosen);
}

bool PresetActions::ChooseSaveTarget(const nlohmann::json& request, std::string_view key, platform::DialogFileType type,
                                const fs::path& initialFolder, std::string_view defaultName, fs::path& target) {
  // A page may name where to write only inside the library; any other path
  // is a question for the user.
  if (ResolveLibraryTargetPath(JsonStringMember(request, key, ""), mActionLibrary.root, target)) return true;
  return ShowActionFileDialog(type, true, initialFolder, defaultName, target);
}

std::string PresetActions::ChooseImportFolder(const nlohmann::json& request, std::string_view key, std::string_view title,
                                         const fs::path& initialFolder, fs::path& folder) {
  if (!ResolveLibraryTargetPath(JsonStringMember(request, key, ""), mActionLibrary.root, folder)) {
    if (!ShowActionFolderDialog(initialFolder, title, folder)) return "cancelled";
  }
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows in the test below
  return fs::is_directory(folder, ec) ? "" : "error";
}

}  // namespace qrvn
