#pragma once
// PresetActions: the page's preset operations (PresetAction requests). The
// library snapshot and the browser's own state (navigation scopes, browser
// state, tags), voices and Performances loaded and saved, Performance edits,
// part voices, micro-tuning and Program Change tables, SysEx files, the
// exchanges with a real TX81Z and the restore point. The operations live in
// groups (preset_<group>.cpp), asked in turn by RunPresetAction.
//
// Threads. Everything here runs on the UI thread: page messages, the UI
// timer's preset steps and the link's replies. An operation may open a native
// dialog whose nested loop delivers further requests; they wait until the
// running one has finished (HandlePresetAction, CollectPresetSteps).
//
// The plug-in owns one and reaches back through PresetActionsHost; the sound,
// the Performance side and the link stay the plug-in's (the link and the
// patch state are seen through the calls of preset_parts.h only).
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/factory_presets.h"

#include "editor/protocol/action_reply.h"
#include "effects/effect_chain.h"
#include "library/library_root.h"
#include "platform/file_dialogs.h"
#include "plugin/presets/background_task.h"
#include "plugin/presets/preset_parts.h"
#include "plugin/presets/sysex_import_run.h"
#include "plugin/patch/sound_snapshot.h"
#include "presets/preset_lists.h"
#include "tx81z/performance_edit.h"
#include "tx81z/performance_formats.h"
#include "tx81z/performance_record.h"
#include "tx81z/voice_formats.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// What an operation reads of the Performance side, copied in one locked step.
struct PerformanceSideCopy {
  bool active = false;   // Performance mode on
  bool dormant = false;  // single mode with a dormant Performance kept
  std::string path;      // the source path of the active or dormant one
  uint64_t generation = 0;
  PerformanceRecord record{};  // the active one, else the dormant one
};

// The names shown for the eight parts, each padded to 10 characters.
std::array<HardwareName, kPerformancePartCount> GetPartDisplayNames(const PerformanceRecord& record);

// What the preset actions ask of the plug-in that owns them. Every call is
// made on the UI thread; none is made with the plug-in's state lock held
// (each takes it itself where it needs it).
class PresetActionsHost {
 public:
  // ---- The page
  virtual void SendPresetActionResult(const ActionReply& reply) = 0;
  virtual void SendJsonMessage(int32_t tag, const nlohmann::json& value) = 0;
  // A text already serialised, without the kit's length limit.
  virtual void SendPageText(int32_t tag, const std::string& text) = 0;
  // The Performance and link members of the status object.
  virtual void BuildPerformanceStateJson(nlohmann::json& object) = 0;
  // The window the native dialogs belong to (nullptr: none).
  virtual void* DialogOwner() const = 0;

  // ---- The hardware link (the plug-in's part, through what the actions use of it)
  virtual PresetLink& Link() = 0;
  virtual void SendVoiceEditBuffer(const char* reason) = 0;
  virtual void SendPerformanceEditBuffer(const char* reason) = 0;
  virtual void SendTableToHardware(std::string_view tableName, const char* reason) = 0;
  virtual void MirrorPerformanceEdit(const PerformanceEdit& edit) = 0;

  // ---- The single voice's sound: the patch state (the plug-in's part, through
  // what the actions use of it), the output fade, the polyphony and the patch
  // reference the page keeps
  virtual PresetPatch& Patch() = 0;
  virtual void StartOutputFade(double seconds) = 0;
  virtual int32_t GetPolyphonyVoices() const = 0;
  virtual std::string GetCurrentVoicePath() const = 0;
  virtual void StoreBankStatePatch(const nlohmann::json& fileRef) = 0;

  // ---- The Performance side
  // adoptAudioSelection: the audio thread's newest report is adopted first.
  virtual PerformanceSideCopy ReadPerformanceSide(bool adoptAudioSelection) = 0;
  virtual void AdoptAudioSelection() = 0;
  virtual void LoadPerformanceDocument(const PerformanceRecord& record, const nlohmann::json& document,
                                       const std::string& sourceName, AppliedValues& values) = 0;
  virtual void LoadEmbeddedInitPerformance() = 0;
  // The dormant Performance becomes the active one again (with an output
  // fade of fadeSeconds); false when there was none.
  virtual bool ReactivateDormantPerformance(double fadeSeconds) = 0;
  virtual void SelectSingle(AppliedValues* applied) = 0;
  // The effects and Patch Volume a saved Performance document keeps.
  virtual void PerformanceEffectsToSave(dsp::EffectValues& effects, double& patchVolumeDb) = 0;
  // The active Performance was saved to path: it is clean.
  virtual void MarkPerformanceSaved(const std::string& path) = 0;
  // A page edit of the active Performance, when generationText names it:
  // 0 queued, 1 rejected or stale, 2 queue full.
  virtual int32_t QueuePagePerformanceEdit(PerformanceEdit& edit, const std::string& generationText) = 0;
  virtual int32_t ApplyPerformanceEdit(PerformanceEdit edit, const std::string& generationText) = 0;
  virtual void SetPerformanceName(std::string_view name) = 0;
  virtual void SetSoloPart(int32_t part) = 0;
  // Changes a copy of the active Performance and publishes it as a new
  // generation; false (nothing changed) when no Performance is active.
  virtual bool ReplaceActivePerformanceTables(const std::function<void(PerformanceRecord&)>& change) = 0;
  // The universal bulk of one table of the active Performance; empty when none.
  virtual std::vector<uint8_t> TableBulk(std::string_view table, int32_t channel) = 0;
  // The unit's voice bank as the link received it (invalid until then).
  virtual VmemBank ReceivedVoiceBank() = 0;
  // The page's status object is due on the next UI tick.
  virtual void MarkStatusDirty() = 0;

 protected:
  ~PresetActionsHost() = default;
};

class PresetActions {
 public:
  explicit PresetActions(PresetActionsHost& host);

  // One PresetAction request (UTF-8 JSON). A request that arrives while
  // another runs (from a dialog's nested loop) waits until it has finished.
  void HandlePresetAction(std::string_view request);
  // The UI timer's summed preset steps: while an action runs they are kept
  // and 0 is returned; afterwards the kept ones are added.
  int32_t CollectPresetSteps(int32_t steps);
  // Moves the current preset by steps places and loads it.
  void StepPreset(int32_t steps);
  // A factory voice or Performance from the program's own table becomes the
  // sound as a load from the library does, answered to the page as one
  // (a Program Change selected it).
  void LoadEmbeddedPreset(const FactoryPresetEntry& entry);
  // The UI timer's part of a SysEx file import that runs in the background:
  // tells the page its progress, and when a phase has finished goes on with
  // the next (choosing the folders, writing) or answers.
  void StepSysExImport();
  // True from an import's start until its answer was sent.
  bool SysExImportRunning() const { return mSysExImport != nullptr; }
  // Preset steps wait for a running action to finish.
  bool HasDeferredPresetSteps() const { return mDeferredPresetSteps != 0; }
  void SendPresetLibrarySnapshot();

  const std::vector<PresetListEntry>& VoiceEntries() const { return mVoiceEntries; }
  const std::vector<PresetListEntry>& PerformanceEntries() const { return mPerformanceEntries; }
  const std::string& LibrarySnapshotJson() const { return mLibrarySnapshotJson; }
  const nlohmann::json& BrowserState() const { return mBrowserState; }
  static std::string GetPerformanceRelativePath(const std::filesystem::path& file,
                                                const std::filesystem::path& performancesDir);

 private:
  void RunPresetAction(std::string_view text);
  // Runs step as an operation: requests that a dialog of it lets in wait
  // until it has finished, then run.
  void RunAsPresetAction(const std::function<void()>& step);
  // The operation groups: each answers the request and returns true when the
  // operation is one of its own.
  bool HandleLibraryActions(const std::string& operation, const nlohmann::json& request);
  bool HandleSnapshotActions(const std::string& operation, const nlohmann::json& request);
  bool HandleVoicePerformanceActions(const std::string& operation, const nlohmann::json& request);
  bool HandlePerformanceEditActions(const std::string& operation, const nlohmann::json& request);
  bool HandleTableActions(const std::string& operation, const nlohmann::json& request);
  bool HandlePartVoiceActions(const std::string& operation, const nlohmann::json& request);
  bool HandleSysExFileActions(const std::string& operation, const nlohmann::json& request);
  bool HandleHardwareActions(const std::string& operation, const nlohmann::json& request);

  void SelectSingleAction(const std::string& operation);
  void SelectPerformanceAction(const std::string& operation);
  void LoadVoiceAction(const std::string& operation, const nlohmann::json& request);
  void LoadPerformanceAction(const std::string& operation, const nlohmann::json& request);
  // The steps after a voice or Performance document was read.
  void ApplyLoadedVoice(const std::string& operation, const nlohmann::json& document, const std::string& voiceName,
                        nlohmann::json fileRef, const std::string& path);
  void ApplyLoadedPerformance(const std::string& operation, const PerformanceRecord& record,
                              const nlohmann::json& document, const std::string& sourceName, nlohmann::json fileRef);
  void SaveVoiceAction(const std::string& operation, const nlohmann::json& request);
  void SavePerformanceAction(const std::string& operation, const nlohmann::json& request);
  void InitPerformanceTableAction(const std::string& operation, const nlohmann::json& request);
  void SaveTableFileAction(const std::string& operation, const nlohmann::json& request);
  void LoadTableFileAction(const std::string& operation, const nlohmann::json& request);
  void DumpTableToHardwareAction(const std::string& operation, const nlohmann::json& request);
  void PutVoiceIntoPartAction(const std::string& operation, const nlohmann::json& request, int32_t part,
                              bool fromLibrary);
  void SavePartVoiceAction(const std::string& operation, const nlohmann::json& request, int32_t part);
  void EditPartVoiceInSingleAction(const std::string& operation, int32_t part);
  void ImportSysExFileAction(const std::string& operation, const nlohmann::json& request);
  void CancelSysExImportAction(const std::string& operation);
  // Starts the reading task of an import or a dump over the given files.
  void StartReadingSysExFiles(std::unique_ptr<SysExImportRun> run, const std::vector<std::filesystem::path>& paths);
  // The steps of a running import on the UI thread (see StepSysExImport).
  void SendSysExImportProgress();
  void ChooseSysExImportFolders();
  void FinishSysExImport();
  void ExportVoiceBankFileAction(const std::string& operation, const nlohmann::json& request);
  void ExportSysExFileAction(const std::string& operation, const nlohmann::json& request);
  void DumpSysExFileToHardwareAction(const std::string& operation, const nlohmann::json& request);
  // When a dump's file has been read: its transfer starts, or it answers.
  void StartSysExFileDump();
  void SendPerformanceToHardwareAction(const std::string& operation, const nlohmann::json& request);
  void RequestHardwareDumpAction(const std::string& operation, const nlohmann::json& request);
  void DumpVoiceToHardwareAction(const std::string& operation, const nlohmann::json& request);
  void ImportFromHardwareAction(const std::string& operation, const nlohmann::json& request);
  // A request's "channel" when it is an integer 0..15, else the unit's.
  int32_t RequestChannel(const nlohmann::json& request);
  // The transport members of a reply and "inPort", the link's MIDI IN port
  // when it is open.
  void AddLinkPorts(ActionReply& reply) const;

  // The library folders of the request being handled: built, and the folders
  // created, before any operation that a TX81Z read refuses runs.
  const LibraryRoot& ActionLibrary() const { return mActionLibrary; }
  // Reply shapes, sent as PresetActionResult.
  void SendActionOk(const std::string& operation) { mHost.SendPresetActionResult(MakeActionOk(operation)); }
  void SendActionError(const std::string& operation, const std::string& message) {
    mHost.SendPresetActionResult(MakeActionError(operation, message));
  }
  void SendActionCancelled(const std::string& operation) {
    mHost.SendPresetActionResult(MakeActionCancelled(operation));
  }
  void ReplyPresetActionError(const std::string& operation, bool isPerformance, const std::string& path,
                              const std::string& message) {
    mHost.SendPresetActionResult(MakePresetActionError(operation, isPerformance, path, message));
  }
  // The native dialogs an operation asks with (never with the state lock
  // held); false when dismissed.
  bool ShowActionFileDialog(platform::DialogFileType type, bool save, const std::filesystem::path& initialFolder,
                            std::string_view defaultName, std::filesystem::path& chosen);
  bool ShowActionMultiOpenDialog(platform::DialogFileType type, const std::filesystem::path& initialFolder,
                                 std::vector<std::filesystem::path>& chosen);
  bool ShowActionFolderDialog(const std::filesystem::path& initialFolder, std::string_view title,
                              std::filesystem::path& chosen);
  // The file an operation writes: the request's key when it names an
  // absolute path inside the library, else the Save dialog. False when the
  // dialog was dismissed.
  bool ChooseSaveTarget(const nlohmann::json& request, std::string_view key, platform::DialogFileType type,
                        const std::filesystem::path& initialFolder, std::string_view defaultName,
                        std::filesystem::path& target);
  // The folder an import writes into: the request's key when it names an
  // absolute folder inside the library, else the folder dialog; the folder is
  // created. "" when it is a folder afterwards, "cancelled" or "error".
  std::string ChooseImportFolder(const nlohmann::json& request, std::string_view key, std::string_view title,
                                 const std::filesystem::path& initialFolder, std::filesystem::path& folder);

  PresetActionsHost& mHost;
  PresetLink& mLink;
  LibraryRoot mActionLibrary;
  int32_t mPresetActionDepth = 0;                  // > 0 while an action (and any dialog of it) runs
  std::deque<std::string> mDeferredPresetActions;  // requests that arrived meanwhile
  int32_t mDeferredPresetSteps = 0;                // preset steps that arrived meanwhile
  std::vector<std::string> mVoiceNavScope;
  std::vector<std::string> mPerformanceNavScope;
  nlohmann::json mBrowserState;  // null until the page sends one
  bool mIncludeTags = false;
  std::vector<PresetListEntry> mVoiceEntries;
  std::vector<PresetListEntry> mPerformanceEntries;
  std::string mLibrarySnapshotJson;
  // The running SysEx file import; its task is declared after it, so it is
  // joined before the run it works on goes.
  std::unique_ptr<SysExImportRun> mSysExImport;
  BackgroundTask mSysExImportTask;
};

}  // namespace qrvn
