// TX81Z SysEx files and the library: imports into voice and Performance
// documents, and exports of a 32-voice bank, the single voice or the loaded
// Performance as Standard MIDI Files.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "platform/logger.h"
#include "plugin/link/hardware_transfer.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "presets/sysex_import.h"
#include "presets/voice_document.h"
#include "tx81z/hardware_link.h"
#include "tx81z/hardware_send_plan.h"
#include "tx81z/sysex_classify.h"
#include "tx81z/sysex_file.h"
#include "tx81z/sysex_messages.h"
#include "tx81z/voice_formats.h"
#include "platform/json_text.h"

namespace qrvn {

namespace {

namespace fs = std::filesystem;

constexpr char kMidiExtension[] = ".mid";
const HardwareName kInitHardwareName = {'I', 'N', 'I', 'T', ' ', 'V', 'O', 'I', 'C', 'E'};

// Exports are Standard MIDI Files whatever extension was typed.
void ForceMidiExtension(fs::path& path) {
  if (PathToUtf8String(path.extension()) != kMidiExtension) path.replace_extension(kMidiExtension);
}

// A name the unit can hold as it is (at most 10 printable characters, blanks
// included) goes into the bank byte for byte, so a bank imported and
// exported again keeps its names; any other is made into one.
HardwareName BankVoiceName(std::string_view name) {
  const bool fits = name.size() <= static_cast<size_t>(kHardwareNameLength) &&
                    std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (!fits) return ToHardwareName(name, kInitHardwareName);
  HardwareName out = kBlankHardwareName;
  std::copy(name.begin(), name.end(), out.begin());
  return out;
}

// A folder chosen for an import lies in the library's own folder of its kind.
bool IsInsideLibraryFolder(const fs::path& folder, const fs::path& libraryFolder) {
  std::error_code ec;
  if (fs::equivalent(folder, libraryFolder, ec)) return true;
  fs::path relative;
  return GetPathInsideFolder(folder, libraryFolder, relative);
}

// How long an import's writing task waits for another import (of this
// user, in any program) to finish: a few hundred files at most, see
// kMaxImportVoices. It waits on its own thread and can be cancelled.
constexpr int kImportLockWaitMs = 20000;

// Imports of this user write one at a time, so a bank arrives whole and not
// mixed with another. The lock is a file of the user's own (mode 0600) in
// the application folder: nobody else can open it, so another user who can
// read the library cannot hold the imports up.
fs::path ImportLockPath() { return GetAppFolder() / "sysex-import.lock"; }

// Why a SysEx file request waits: one file task runs at a time.
std::string SysExFileBusyText(const SysExImportRun& running) {
  return running.hardwareDump ? "A SysEx file is still being read for the TX81Z; wait for it or cancel it first"
                              : "A SysEx file import is still running; wait for it or cancel it first";
}

const char* SourceFormatText(const SysExImportResult& result) {
  return result.sourceFormat == kSysExSourceHeaderless ? "raw" : "sysex";
}

// The most messages one dump of a file sends. A whole unit (its voice and
// Performance memories, tables and settings) is a handful of bulks; even
// 4096 of the largest take over an hour through a MIDI cable. A file of
// millions of tiny messages would hold the memory and the link for hours.
constexpr int64_t kMaxDumpMessages = 4096;

// A dump's reading: the file is read (bounded by its size before reading)
// and its messages walked one at a time; only the TX81Z ones are kept, so a
// file of millions of other messages costs no memory per message.
void ReadSysExDumpFile(SysExImportRun& run, SysExImportItem& item, const std::atomic<bool>& cancel) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(item.path, bytes, item.error, kMaxSysExFileBytes)) return;
  int64_t forUnit = 0;
  ForEachSysExMessage(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t size) {
    ++run.dumpFound;
    const SysExKind kind = ClassifySysEx(message, static_cast<int32_t>(size)).kind;
    if (kind != SysExKind::None && kind != SysExKind::Unsupported && ++forUnit <= kMaxDumpMessages) {
      run.dumpMessages.emplace_back(message, message + size);
    }
    return !cancel.load(std::memory_order_relaxed);
  });
  if (run.dumpFound == 0) {
    item.error = "No SysEx messages were found in the file";
  } else if (forUnit == 0) {
    item.error = "The file holds " + std::to_string(run.dumpFound) + " SysEx message(s), but none for a TX81Z";
  } else if (forUnit > kMaxDumpMessages) {
    item.error = "The file holds " + std::to_string(forUnit) + " TX81Z messages; one transfer sends at most " +
                 std::to_string(kMaxDumpMessages);
    run.dumpMessages.clear();
  }
}

// The reading task: each file is read (bounded by its size before reading)
// and its messages walked one at a time, keeping what an import can write.
void ReadSysExImportFiles(SysExImportRun& run, BackgroundTask::Progress& progress) {
  for (SysExImportItem& item : run.items) {
    if (progress.cancel.load(std::memory_order_relaxed)) return;
    if (run.hardwareDump) {
      ReadSysExDumpFile(run, item, progress.cancel);
      progress.done.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (ReadFileBytes(item.path, bytes, item.error, kMaxSysExFileBytes)) {
      item.result = ImportSysExData(bytes.data(), bytes.size(), kImportReadLimits, &progress.cancel);
      item.forVoices = run.takeVoices && !item.result.voices.empty();
      item.forPerformances = run.takePerformances && !item.result.performances.empty();
      if (!item.forVoices && !item.forPerformances) item.error = SysExImportError(run.what, item.result);
    }
    run.anyVoices = run.anyVoices || item.forVoices;
    run.anyPerformances = run.anyPerformances || item.forPerformances;
    const std::string pathText = PathToUtf8String(item.path);
    Logger::Instance().Log("SysEx: read '%s' (%s, %d voices, %d performances, %d rejected, %d values clamped)%s%s",
                           pathText.c_str(), SourceFormatText(item.result),
                           static_cast<int>(item.result.voices.size() + item.result.voicesBeyondLimit),
                           static_cast<int>(item.result.performances.size() + item.result.performancesBeyondLimit),
                           item.result.rejected, item.result.valuesClamped, item.error.empty() ? "" : ": ",
                           item.error.c_str());
    progress.done.fetch_add(1, std::memory_order_relaxed);
  }
}

// The documents the writing task may write, one step each.
int32_t SysExImportDocuments(const SysExImportRun& run) {
  int32_t documents = 0;
  for (const SysExImportItem& item : run.items) {
    if (item.forVoices) documents += static_cast<int32_t>(item.result.voices.size());
    if (item.forPerformances) documents += static_cast<int32_t>(item.result.performances.size());
  }
  return documents;
}

// The writing task: under the import lock, each file's voices and
// Performances go into their folders; each document is one step.
void WriteSysExImportFiles(SysExImportRun& run, BackgroundTask::Progress& progress) {
  std::error_code ec;
  fs::create_directories(ImportLockPath().parent_path(), ec);
  platform::ExclusiveFileLock lock;
  std::string unusable;
  if (!lock.LockPrivateFile(ImportLockPath(), kImportLockWaitMs, &progress.cancel, &unusable)) {
    if (progress.cancel.load(std::memory_order_relaxed)) return;
    // Something no import holds (left by a run as another user, or put
    // there) would refuse every import for good: say what it is.
    run.error = !unusable.empty()
                    ? "The import lock " + PathToUtf8String(ImportLockPath()) + " is " + unusable +
                          ", not a lock file this program can use: remove it"
                    : "Another import is still writing (lock file " + PathToUtf8String(ImportLockPath()) +
                          "); try again when it has finished";
    return;
  }
  SysExImportTally& tally = run.tally;
  tally.linkRoot = run.library.root;
  tally.beforeDocument = [&progress] {
    if (progress.cancel.load(std::memory_order_relaxed)) return false;
    progress.done.fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  run.folders.perFileSubfolders = run.items.size() > 1;
  std::vector<fs::path> cleaned;
  const auto clean = [&cleaned](const fs::path& folder) {
    if (std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) return;
    platform::RemoveStaleTempFiles(folder);
    cleaned.push_back(folder);
  };
  for (SysExImportItem& item : run.items) {
    bool flat = false;
    if (item.forVoices && !tally.stopped) {
      const auto& voices = item.result.voices;
      item.voiceBankFolders =
          ImportBankFolders(run.folders, item, run.voiceFolder, item.result.vmemBanks, UsedBanks(voices));
      const fs::path folder = ImportDestinationFolder(
          run.folders, item, run.voiceFolder, LooseCount(voices, !item.voiceBankFolders.empty()), flat);
      clean(folder);
      for (const fs::path& bank : item.voiceBankFolders) clean(bank);
      if (!WriteImportedVoices(item, folder, run.defaults, tally, run.error)) return;
    }
    if (item.forPerformances && !tally.stopped) {
      const auto& performances = item.result.performances;
      item.performanceBankFolders = ImportBankFolders(run.folders, item, run.performanceFolder,
                                                      item.result.pmemBanks, UsedBanks(performances));
      const fs::path folder =
          ImportDestinationFolder(run.folders, item, run.performanceFolder,
                                  LooseCount(performances, !item.performanceBankFolders.empty()), flat);
      clean(folder);
      for (const fs::path& bank : item.performanceBankFolders) clean(bank);
      if (!WriteImportedPerformances(item, folder, run.received, run.defaults, tally, run.error)) return;
    }
  }
}

}  // namespace

bool PresetActions::HandleSysExFileActions(const std::string& operation, const nlohmann::json& request) {
  if (operation == "importSysExFile") {
    ImportSysExFileAction(operation, request);
  } else if (operation == "cancelSysExImport") {
    CancelSysExImportAction(operation);
  } else if (operation == "exportVoiceBankFile") {
    ExportVoiceBankFileAction(operation, request);
  } else if (operation == "exportSysExFile") {
    ExportSysExFileAction(operation, request);
  } else if (operation == "dumpSysExFileToHardware") {
    DumpSysExFileToHardwareAction(operation, request);
  } else {
    return false;
  }
  return true;
}

void PresetActions::ImportSysExFileAction(const std::string& operation, const nlohmann::json& request) {
  if (mSysExImport != nullptr) {
    SendActionError(operation, SysExFileBusyText(*mSysExImport));
    return;
  }
  auto run = std::make_unique<SysExImportRun>();
  run->operation = operation;
  run->request = request;
  run->library = ActionLibrary();
  run->what = JsonStringMember(request, "what", "");
  run->takeVoices = run->what != "performances";
  run->takePerformances = run->what != "voices";

  std::vector<fs::path> paths;
  if (const auto list = request.find("paths"); list != request.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (entry.is_string()) AppendIfRegularFile(paths, entry.get_ref<const std::string&>());
    }
  }
  if (request.contains("path") && request["path"].is_string()) {
    AppendIfRegularFile(paths, request["path"].get_ref<const std::string&>());
  }
  if (paths.empty() && !ShowActionMultiOpenDialog(platform::DialogFileType::kSysEx, run->library.root, paths)) {
    SendActionCancelled(operation);
    return;
  }
  StartReadingSysExFiles(std::move(run), paths);
  SendSysExImportProgress();
}

void PresetActions::StartReadingSysExFiles(std::unique_ptr<SysExImportRun> run, const std::vector<fs::path>& paths) {
  run->items.reserve(paths.size());
  for (const fs::path& path : paths) {
    SysExImportItem item;
    item.path = path;
    item.sourceName = PresetDisplayName(path);
    run->items.push_back(std::move(item));
  }
  // The files are read and decoded on the task's thread: a large or hostile
  // file never holds up the UI thread, and each keeps only what its request
  // can use.
  SysExImportRun& r = *run;
  mSysExImport = std::move(run);
  mSysExImportTask.Start(static_cast<int32_t>(r.items.size()),
                         [&r](BackgroundTask::Progress& progress) { ReadSysExImportFiles(r, progress); });
}

void PresetActions::CancelSysExImportAction(const std::string& operation) {
  if (mSysExImport == nullptr) {
    SendActionError(operation, "No SysEx file import is running");
    return;
  }
  mSysExImportTask.Cancel();
  SendActionOk(operation);
}

void PresetActions::StepSysExImport() {
  // Inside an operation (a dialog's nested loop) the import goes on at a later tick.
  if (mSysExImport == nullptr || mPresetActionDepth > 0) return;
  if (!mSysExImportTask.Collect()) {
    SendSysExImportProgress();
    return;
  }
  // The folder dialogs make this step an operation of its own.
  RunAsPresetAction([this] {
    SysExImportRun& run = *mSysExImport;
    run.cancelled = run.cancelled || mSysExImportTask.Cancelled();
    if (run.hardwareDump) {
      StartSysExFileDump();
    } else if (run.phase == SysExImportRun::Phase::Reading && !run.cancelled) {
      ChooseSysExImportFolders();
    } else {
      FinishSysExImport();
    }
  });
}

void PresetActions::SendSysExImportProgress() {
  SysExImportRun& run = *mSysExImport;
  // The page's progress dialog is an import's; a dump's reading is answered
  // when its transfer has ended.
  if (run.hardwareDump) return;
  const int32_t done = mSysExImportTask.Done();
  const int32_t total = mSysExImportTask.Total();
  if (done == run.shownDone && total == run.shownTotal) return;
  run.shownDone = done;
  run.shownTotal = total;
  ActionReply reply = MakeActionReply("importSysExFileProgress", "ok", "");
  reply["phase"] = run.phase == SysExImportRun::Phase::Reading ? "reading" : "writing";
  reply["done"] = done;
  reply["total"] = total;
  reply["files"] = static_cast<int>(run.items.size());
  mHost.SendPresetActionResult(reply);
}

void PresetActions::ChooseSysExImportFolders() {
  SysExImportRun& run = *mSysExImport;
  const std::string operation = run.operation;
  // Every path out of here but the writing task's start ends the import.
  const auto end = [this] { mSysExImport.reset(); };
  const auto& items = run.items;
  if (!run.anyVoices && !run.anyPerformances) {
    std::string message;
    if (items.size() == 1) {
      message = items[0].error;
    } else {
      const std::string& what = run.what;
      const char* kind = what == "voices" ? "voice" : (what == "performances" ? "Performance" : "voice or Performance");
      message = "None of the " + std::to_string(items.size()) + " files held TX81Z " + kind + " data:";
      for (const auto& item : items) message += "\n" + item.sourceName + ": " + item.error;
    }
    end();
    SendActionError(operation, message);
    return;
  }

  const std::string description =
      items.size() == 1 ? "\"" + items[0].sourceName + "\"" : std::to_string(items.size()) + " files";
  // False, answered, when the user dismissed the picker or the folder cannot be made.
  const auto chooseFolder = [&](std::string_view key, const std::string& title, const fs::path& initial,
                                fs::path& folder) {
    const std::string r = ChooseImportFolder(run.request, key, title, initial, folder);
    if (r.empty()) return true;
    end();
    if (r == "cancelled") SendActionCancelled(operation);
    if (r == "error") SendActionError(operation, "The chosen folder could not be created");
    return false;
  };
  if (run.anyVoices && !chooseFolder("folder", "Choose the folder for the voices from " + description,
                                     run.library.voicesDir, run.voiceFolder)) {
    return;
  }
  if (run.anyPerformances && !chooseFolder(run.anyVoices ? "performanceFolder" : "folder",
                                           "Choose the folder for the Performances from " + description,
                                           run.library.performancesDir, run.performanceFolder)) {
    return;
  }

  run.defaults.effects = mHost.Patch().DefaultEffectsToJson();
  run.defaults.patchVolumeDb = mHost.Patch().PatchVolumeDefaultDb();
  run.received = mHost.ReceivedVoiceBank();
  run.phase = SysExImportRun::Phase::Writing;
  run.shownDone = run.shownTotal = -1;
  mSysExImportTask.Start(SysExImportDocuments(run),
                         [&run](BackgroundTask::Progress& progress) { WriteSysExImportFiles(run, progress); });
  SendSysExImportProgress();
}

void PresetActions::FinishSysExImport() {
  std::unique_ptr<SysExImportRun> finished = std::move(mSysExImport);
  SysExImportRun& run = *finished;
  const std::string& operation = run.operation;
  const auto& items = run.items;
  const SysExImportTally& tally = run.tally;
  const bool wroteAny = tally.voicesWritten > 0 || tally.performancesWritten > 0;
  if (run.cancelled) {
    Logger::Instance().Log("SysEx: import cancelled (%d voices, %d performances written before)",
                           tally.voicesWritten, tally.performancesWritten);
    ActionReply reply = MakeActionCancelled(operation);
    reply["voicesWritten"] = tally.voicesWritten;
    reply["performancesWritten"] = tally.performancesWritten;
    mHost.SendPresetActionResult(reply);
    if (wroteAny) SendPresetLibrarySnapshot();
    return;
  }
  if (!run.error.empty()) {
    SendActionError(operation, run.error);
    if (wroteAny) SendPresetLibrarySnapshot();
    return;
  }

  int32_t rejected = 0;
  nlohmann::json files = nlohmann::json::array();
  nlohmann::json kept = nlohmann::json::array();
  nlohmann::json replaced = nlohmann::json::array();
  // File names of one file's import, under its subfolder when it has one.
  const auto inSubfolder = [](const SysExImportItem& item, const std::vector<std::string>& names,
                              nlohmann::json& out) {
    for (const std::string& name : names) out.push_back(item.subfolder.empty() ? name : item.subfolder + "/" + name);
  };
  for (const SysExImportItem& item : items) {
    inSubfolder(item, item.kept, kept);
    inSubfolder(item, item.replaced, replaced);
    rejected += item.result.rejected;
    nlohmann::json file = {{"sourceName", item.sourceName},
                           {"voicesWritten", item.voicesWritten},
                           {"performancesWritten", item.performancesWritten},
                           {"subfolder", item.subfolder}};
    if (!item.bankSubfolders.empty()) file["bankSubfolders"] = item.bankSubfolders;
    if (!item.error.empty()) file["error"] = item.error;
    if (!item.kept.empty()) file["kept"] = item.kept;
    if (!item.replaced.empty()) file["replaced"] = item.replaced;
    if (!item.renamed.empty()) {
      nlohmann::json& renamed = file["renamed"] = nlohmann::json::array();
      for (const auto& [name, savedAs] : item.renamed) renamed.push_back({{"name", name}, {"savedAs", savedAs}});
    }
    files.push_back(std::move(file));
  }
  const bool outside =
      (run.anyVoices && !IsInsideLibraryFolder(run.voiceFolder, run.library.voicesDir)) ||
      (run.anyPerformances && !IsInsideLibraryFolder(run.performanceFolder, run.library.performancesDir));
  // What was left out is said in words too: a capped import is no silent loss.
  std::string note;
  if (tally.voicesLeftOut > 0 || tally.performancesLeftOut > 0) {
    note = "One import writes at most " + std::to_string(tally.maxVoices) + " voices and " +
           std::to_string(tally.maxPerformances) + " Performances; " + std::to_string(tally.voicesLeftOut) +
           " voices and " + std::to_string(tally.performancesLeftOut) + " Performances were left out";
  }
  if (!kept.empty()) {
    if (!note.empty()) note += ". ";
    note += "Write-protected files were kept: ";
    for (size_t i = 0; i < kept.size(); ++i) note += (i > 0 ? ", " : "") + kept[i].get<std::string>();
  }
  ActionReply reply = MakeActionReply(operation, "ok", note);
  reply["sourceName"] = items[0].sourceName;
  reply["voicesWritten"] = tally.voicesWritten;
  reply["performancesWritten"] = tally.performancesWritten;
  reply["unresolvedVoices"] = tally.unresolvedVoices;
  reply["voiceFolder"] = run.anyVoices ? PathToUtf8String(run.voiceFolder) : std::string();
  reply["performanceFolder"] = run.anyPerformances ? PathToUtf8String(run.performanceFolder) : std::string();
  reply["outsideLibrary"] = outside;
  reply["format"] = SourceFormatText(items[0].result);
  reply["duplicateVoices"] = tally.duplicateVoices;
  reply["rejected"] = rejected;
  reply["initVoicesLeftOut"] = tally.initVoicesLeftOut;
  reply["voicesLeftOut"] = tally.voicesLeftOut;
  reply["performancesLeftOut"] = tally.performancesLeftOut;
  reply["keptFiles"] = std::move(kept);
  // What the import wrote over, a user's own edit of a slot among them.
  reply["replacedFiles"] = std::move(replaced);
  reply["files"] = std::move(files);
  Logger::Instance().Log(
      "SysEx: imported %d file(s) -> %d voices, %d performances (%d part voices unresolved, %d identical duplicates, "
      "%d rejected, %d empty Init slots, %d voices and %d performances over the limit)",
      static_cast<int>(items.size()), tally.voicesWritten, tally.performancesWritten, tally.unresolvedVoices,
      tally.duplicateVoices, rejected, tally.initVoicesLeftOut, tally.voicesLeftOut, tally.performancesLeftOut);
  if (!note.empty()) Logger::Instance().Log("SysEx: %s", note.c_str());
  mHost.SendPresetActionResult(reply);
  SendPresetLibrarySnapshot();
}

void PresetActions::ExportVoiceBankFileAction(const std::string& operation, const nlohmann::json& request) {
  const LibraryRoot& library = ActionLibrary();
  const nlohmann::json* slots = nullptr;
  if (const auto it = request.find("slots"); it != request.end() && it->is_array()) slots = &*it;
  std::array<VoiceParams, kVmemVoiceCount> voices{};
  std::array<HardwareName, kVmemVoiceCount> names{};
  int32_t libraryVoices = 0;
  const nlohmann::json initDocument = ParseJsonText(kInitVoiceDocument);
  for (int32_t i = 0; i < kVmemVoiceCount; ++i) {
    std::string text;
    if (slots != nullptr && static_cast<size_t>(i) < slots->size() && (*slots)[static_cast<size_t>(i)].is_string()) {
      text = (*slots)[static_cast<size_t>(i)].get<std::string>();
    }
    const std::string prefix = NumberedFileName("I", i);
    nlohmann::json document = initDocument;
    std::string name = "Init";
    if (!text.empty() && text != "builtin:init") {
      fs::path path;
      std::string error;
      if (!ResolveLibraryRelativePath(text, library.voicesDir, path)) {
        SendActionError(operation, prefix + "Invalid voice path: " + text);
        return;
      }
      if (!ReadJsonFile(path, document, error)) {
        SendActionError(operation, prefix + error);
        return;
      }
      if (!IsVoiceDocument(document)) {
        SendActionError(operation, prefix + kNotAVoiceFileText + ": " + text);
        return;
      }
      // The voice's own name, not its file's: "I08 AC Piano.8.qvv" goes out
      // as "AC Piano.8". A document without one is named after its file.
      name = JsonStringMember(document, "name", PresetDisplayName(path));
      ++libraryVoices;
    }
    voices[static_cast<size_t>(i)] = VoiceValuesFromJson(JsonObjectMember(document, "voice"));
    names[static_cast<size_t>(i)] = BankVoiceName(name);
  }
  std::array<uint8_t, kVmemBankSize> image{};
  EncodeVmemBank(voices.data(), names.data(), image.data());
  SysExMessageList messages;
  PushSysExMessage(messages, BuildVmemBulk(0, image.data()));
  const std::vector<uint8_t> file = BuildSysExMidiFile(messages);

  fs::path path;
  if (!ChooseSaveTarget(request, "path", platform::DialogFileType::kMidiFile, library.root,
                        JsonStringMember(request, "name", "TX81Z Bank"), path)) {
    SendActionCancelled(operation);
    return;
  }
  ForceMidiExtension(path);
  std::string error;
  if (!WriteBytesFile(path, file, error)) {
    SendActionError(operation, error);
    return;
  }
  const std::string filePath = PathToUtf8String(path);
  Logger::Instance().Log("SysEx: wrote the I01-I32 bank (%d library voices, %d bytes) to '%s'", libraryVoices,
                         static_cast<int>(file.size()), filePath.c_str());
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["what"] = "bank";
  reply["filePath"] = filePath;
  reply["sysexMessages"] = 1;
  reply["voices"] = libraryVoices;
  mHost.SendPresetActionResult(reply);
}

void PresetActions::ExportSysExFileAction(const std::string& operation, const nlohmann::json& request) {
  const std::string what = JsonStringMember(request, "what", "");
  std::string name = JsonStringMember(request, "name", "Init");
  SysExMessageList messages;
  if (what == "voice") {
    for (auto& m : BuildVoiceEditBufferMessages(0, mHost.Patch().GetVoiceParams(), ToHardwareName(name, kInitHardwareName))) {
      PushSysExMessage(messages, std::move(m));
    }
  } else if (what == "performance") {
    const PerformanceSideCopy side = mHost.ReadPerformanceSide(true);
    const PerformanceRecord& record = side.record;
    const bool loaded = side.active || side.dormant;
    const std::string& sourcePath = side.path;
    if (!loaded) {
      SendActionError(operation, "No Performance is loaded");
      return;
    }
    if (!request.contains("name") && !sourcePath.empty()) name = PresetDisplayName(Utf8ToPath(sourcePath));
    HardwareSendPlan plan;
    std::string error;
    if (!EncodePerformanceForHardware(record, GetPartDisplayNames(record), HardwareSendOptions{}, nullptr, plan,
                                      error)) {
      SendActionError(operation, error);
      return;
    }
    PushSysExMessage(messages, BuildVmemBulk(0, plan.bankImage.data()));
    PushSysExMessage(messages, BuildPcedBulk(0, plan.pcedBlock.data()));
  } else {
    SendActionError(operation, "Unknown export target");
    return;
  }

  const LibraryRoot& library = ActionLibrary();
  fs::path path;
  if (!ChooseSaveTarget(request, "path", platform::DialogFileType::kMidiFile, library.root, name, path)) {
    SendActionCancelled(operation);
    return;
  }
  ForceMidiExtension(path);
  std::string error;
  if (!WriteBytesFile(path, BuildSysExMidiFile(messages), error)) {
    SendActionError(operation, error);
    return;
  }
  const std::string filePath = PathToUtf8String(path);
  Logger::Instance().Log("SysEx: exported %s to '%s' (%d messages)", what.c_str(), filePath.c_str(),
                         static_cast<int>(messages.size()));
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["what"] = what;
  reply["filePath"] = filePath;
  reply["sysexMessages"] = static_cast<int>(messages.size());
  mHost.SendPresetActionResult(reply);
}

void PresetActions::DumpSysExFileToHardwareAction(const std::string& operation, const nlohmann::json& request) {
  if (mLink.HasTransfer()) {
    SendActionError(operation, "A transfer to the TX81Z is still in progress");
    return;
  }
  if (mSysExImport != nullptr) {
    SendActionError(operation, SysExFileBusyText(*mSysExImport));
    return;
  }
  std::vector<fs::path> chosen;
  if (request.contains("path") && request["path"].is_string()) {
    AppendIfRegularFile(chosen, request["path"].get_ref<const std::string&>());
  }
  fs::path path;
  if (!chosen.empty()) {
    path = chosen.front();
  } else if (!ShowActionFileDialog(platform::DialogFileType::kSysEx, false, ActionLibrary().root, "", path)) {
    SendActionCancelled(operation);
    return;
  }
  auto run = std::make_unique<SysExImportRun>();
  run->operation = operation;
  run->request = request;
  run->hardwareDump = true;
  StartReadingSysExFiles(std::move(run), {path});
}

void PresetActions::StartSysExFileDump() {
  std::unique_ptr<SysExImportRun> finished = std::move(mSysExImport);
  SysExImportRun& run = *finished;
  const std::string& operation = run.operation;
  const SysExImportItem& item = run.items.front();
  if (run.cancelled) {
    SendActionCancelled(operation);
    return;
  }
  if (!item.error.empty()) {
    SendActionError(operation, item.error);
    return;
  }
  // Another transfer may have begun while the file was read.
  if (mLink.HasTransfer()) {
    SendActionError(operation, "A transfer to the TX81Z is still in progress");
    return;
  }
  const int kept = static_cast<int>(run.dumpMessages.size());
  ActionReply reply = MakeActionOk(operation);
  reply["sourceName"] = item.sourceName;
  auto transfer =
      mLink.MakeMemoryDumpTransfer(operation, mLink.GetHardwareChannel(), std::move(run.dumpMessages), std::move(reply));
  const bool protectOff = transfer->reply["memoryProtectOff"].get<bool>();
  const std::string pathText = PathToUtf8String(item.path);
  Logger::Instance().Log("SysEx: dumping '%s' to the TX81Z (%d messages%s)", pathText.c_str(), kept,
                         protectOff ? ", memory protect off first" : "");
  mLink.StartTransfer(std::move(transfer));
}

}  // namespace qrvn
