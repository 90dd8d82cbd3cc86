// The voice and Performance operations: switching between Single and
// Performance mode, loading a voice or Performance from the library or the
// program, and saving the current sound. UI thread only; mStateMutex is held
// only for the short reads and writes, never across a dialog, a file or a reply.
#include <mutex>

#include "library/factory_renames.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "library/preset_tags.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/preset_lists.h"
#include "presets/voice_document.h"

namespace qrvn {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
// In seconds, so 40 ms; used for the switch in both directions.
constexpr double kModeChangeFadeSeconds = 0.04;
// A reserved path that LoadVoiceAction recognises before it resolves anything against the voices
// folder. ApplyLoadedVoice compares with it again to choose the reason given with the edit buffer.
constexpr const char* kInitVoicePath = "builtin:init";
constexpr const char* kReadOnlyInitialize = "Initialize is read-only. Save in another folder.";
constexpr const char* kNoValidPerformance = "No valid Performance is loaded";

// Gives the reply a "values" member that is an object in every case: a null or other non-object
// value becomes {}.
ActionReply WithValues(ActionReply reply, AppliedValues values) {
  reply["values"] = values.is_object() ? std::move(values) : json::object();
  return reply;
}

// The target lies in the reserved folder of the built-in Performances.
bool IsInsideInitializeFolder(const fs::path& target, const fs::path& performancesDir) {
  // The comparison is on the path text alone, so it also works for a target that does not exist
  // yet. Normalising first resolves "..": "A/../B/x" under the Performances folder is judged as
  // "B/x".
  const std::string rel = PathToUtf8(target.lexically_normal().lexically_relative(performancesDir.lexically_normal()));
  const std::string prefix = std::string(kBuiltinInitFolder);
  // The separator belongs to the match, so a folder whose name merely starts with the reserved
  // name is not caught. Both separators are tried because the relative path keeps the platform's
  // own.
  return rel.starts_with(prefix + "/") || rel.starts_with(prefix + "\\");
}
}  // namespace

// True means the operation was recognised, even when the action answered with an error or a
// cancellation.
bool PresetActions::HandleVoicePerformanceActions(const std::string& operation, const json& request) {
  if (operation == "selectSingle") {
    SelectSingleAction(operation);
  } else if (operation == "selectPerformance") {
    SelectPerformanceAction(operation);
  } else if (operation == "loadVoice") {
    LoadVoiceAction(operation, request);
  } else if (operation == "loadPerformance") {
    LoadPerformanceAction(operation, request);
  } else if (operation == "saveVoice") {
    SaveVoiceAction(operation, request);
  } else if (operation == "savePerformance") {
    SavePerformanceAction(operation, request);
  } else {
    return false;
  }
  return true;
}

// ---- Mode switches

void PresetActions::SelectSingleAction(const std::string& operation) {
  AppliedValues values = json::object();
  // When no Performance is active there is nothing to leave: no fade and no edit buffer, but still
  // an ok reply with empty values.
  if (mHost.ReadPerformanceSide(false).active) {
    // The fade is requested before the mode changes, so that the switch falls under it.
    mHost.StartOutputFade(kModeChangeFadeSeconds);
    mHost.SelectSingle(&values);
    mHost.SendVoiceEditBuffer("Single selected");
  }
  mHost.SendPresetActionResult(WithValues(MakeActionOk(operation), std::move(values)));
}

void PresetActions::SelectPerformanceAction(const std::string& operation) {
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  // With neither an active nor a dormant Performance, the built-in one is made dormant first, so
  // that the next call has something to reactivate.
  if (!side.active && !side.dormant) mHost.LoadEmbeddedInitPerformance();
  const bool reactivated = mHost.ReactivateDormantPerformance(kModeChangeFadeSeconds);
  AppliedValues values = json::object();
  // The parked effects are exchanged only when a dormant Performance really became active.
  // Otherwise the reply is still ok, with empty values and the effects left alone.
  if (reactivated) {
    mHost.Patch().SwapParkedEffects(true, &values);
    mHost.SendPerformanceEditBuffer("Performance selected");
  }
  mHost.SendPresetActionResult(WithValues(MakeActionOk(operation), std::move(values)));
}

// ---- Loading

void PresetActions::LoadVoiceAction(const std::string& operation, const json& request) {
  const std::string path = JsonStringMember(request, "path", "");
  json document;
  json fileRef;
  std::string voiceName;
  if (path == kInitVoicePath) {
    try {
      // This json::parse throws on bad text, so the error is caught here and turned into a reply.
      document = json::parse(kInitVoiceDocument);
    } catch (const std::exception& e) {
      SendActionError(operation, std::string("Embedded Init.qvv parse failed: ") + e.what());
      return;
    }
    if (!IsVoiceDocument(document)) {
      SendActionError(operation, "Embedded Init.qvv is not a Quorvane voice document");
      return;
    }
    voiceName = "Init";
    fileRef = MakeBuiltinInitVoiceItem();
  } else {
    fs::path file;
    // The path in the request is relative to the voices folder; one that does not resolve is
    // refused before any file is read.
    if (!ResolveLibraryRelativePath(path, mActionLibrary.voicesDir, file)) {
      SendActionError(operation, "Invalid patch path");
      return;
    }
    std::string error;
    if (!ReadJsonFile(file, document, error)) {
      SendActionError(operation, error);
      return;
    }
    if (!IsVoiceDocument(document)) {
      SendActionError(operation, kNotAVoiceFileText);
      return;
    }
    voiceName = JsonStringMember(document, "name", "");
    // The document's own name wins, and the file's name stands in when it is missing or empty. The
    // fileRef below takes the file's name regardless: a voice named "Brass" in a file "Brass 2"
    // loads as "Brass" and is listed as "Brass 2".
    if (voiceName.empty()) voiceName = PresetDisplayName(file);
    fileRef = {{"name", PresetDisplayName(file)}, {"path", path}};
  }
  ApplyLoadedVoice(operation, document, voiceName, std::move(fileRef), path);
}

// The common end of LoadVoiceAction and LoadEmbeddedPreset. It has no error reply, so callers must
// have checked the document with IsVoiceDocument first.
void PresetActions::ApplyLoadedVoice(const std::string& operation, const json& document, const std::string& voiceName,
                                     json fileRef, const std::string& path) {
  AppliedValues values = json::object();
  mHost.Patch().ApplyVoiceDocument(document, values);
  mHost.Patch().SetCurrentVoiceName(voiceName);
  // Sent after the document and the name are in place, because the call passes only a reason and
  // no sound data.
  mHost.SendVoiceEditBuffer(path == kInitVoicePath ? "Init voice loaded" : "voice loaded");
  mHost.Patch().SetCurrentVoicePath(path);
  // Must come before fileRef is moved into the reply.
  mHost.StoreBankStatePatch(fileRef);
  ActionReply reply = MakeActionOk(operation);
  reply["fileRef"] = std::move(fileRef);
  mHost.SendPresetActionResult(WithValues(std::move(reply), std::move(values)));
}

// Takes the Performance from one of three sources: a built-in path, a path in the library, or,
// when the path is empty, a file the user picks. Each is parsed into a local record first, so a
// failure on the way leaves the current Performance as it was.
void PresetActions::LoadPerformanceAction(const std::string& operation, const json& request) {
  const std::string path = JsonStringMember(request, "path", "");
  PerformanceRecord record;
  json document;
  json fileRef;
  std::string sourceName;
  // Built-in paths are looked up first, so they do not reach the library resolver or the disk.
  if (const auto builtin = FindBuiltinPerformance(path)) {
    document = ParseJsonText(builtin->document);
    if (document.is_discarded() || !PerformanceFromJson(document, record)) {
      SendActionError(operation, "Invalid embedded Performance");
      return;
    }
    sourceName = std::string(builtin->name);
    fileRef = MakeBuiltinPerformanceItem(*builtin);
  } else {
    fs::path file;
    if (!path.empty()) {
      if (!ResolveLibraryRelativePath(path, mActionLibrary.performancesDir, file)) {
        SendActionError(operation, "Invalid performance path");
        return;
      }
    } else if (!ShowActionFileDialog(platform::DialogFileType::kPerformance, false, mActionLibrary.performancesDir,
                                     "", file)) {
      SendActionCancelled(operation);
      return;
    }
    std::string error;
    if (!ReadJsonFile(file, document, error)) {
      SendActionError(operation, error.empty() ? "Failed to read Performance state" : error);
      return;
    }
    if (!PerformanceFromJson(document, record)) {
      SendActionError(operation, "Invalid or incomplete Performance state");
      return;
    }
    // Changes the record only; the document goes on as it was read.
    RenameFactoryPathsInPerformance(record, mActionLibrary.root);
    // A file's source name is its full path, while a built-in Performance passes its bare name.
    sourceName = PathToUtf8(file);
    fileRef = MakePresetFileRef(file, mActionLibrary.performancesDir);
  }
  ApplyLoadedPerformance(operation, record, document, sourceName, std::move(fileRef));
}

// Needs both forms of the Performance: the record for the Performance itself, the document for the
// effects and Patch Volume stored beside it.
void PresetActions::ApplyLoadedPerformance(const std::string& operation, const PerformanceRecord& record,
                                           const json& document, const std::string& sourceName, json fileRef) {
  AppliedValues values = json::object();
  mHost.LoadPerformanceDocument(record, document, sourceName, values);
  mHost.SendPerformanceEditBuffer("Performance loaded");
  ActionReply reply = MakeActionOk(operation);
  reply["fileRef"] = std::move(fileRef);
  mHost.SendPresetActionResult(WithValues(std::move(reply), std::move(values)));
}

// Loads a preset from text in memory and answers as the matching load operation would. A document
// that fails its check is dropped without a reply.
void PresetActions::LoadEmbeddedPreset(const FactoryPresetEntry& entry) {
  // Nothing is loaded while the link has a read session open.
  if (mLink.HasReadSession()) return;
  // Refreshed here because the rename and the source path below are worked out from it.
  mActionLibrary = GetLibraryRoot();
  std::string_view path = entry.path;
  const bool voice = path.starts_with("Voices/");
  // Drops the first folder: "Voices/Bass/Slap.qvv" becomes "Bass/Slap.qvv", and the name below
  // "Slap". Without a slash, find gives npos, npos + 1 wraps to 0 and nothing is removed.
  path.remove_prefix(path.find('/') + 1);
  std::string_view name = path.substr(path.rfind('/') + 1);
  name = name.substr(0, name.rfind('.'));
  const json document = ParseJsonText(entry.json);
  const json fileRef = {{"name", std::string(name)}, {"path", std::string(path)}};
  if (voice) {
    if (!IsVoiceDocument(document)) return;
    ApplyLoadedVoice("loadVoice", document, JsonStringMember(document, "name", std::string(name)), fileRef,
                     std::string(path));
    return;
  }
  PerformanceRecord record;
  if (document.is_discarded() || !PerformanceFromJson(document, record)) return;
  RenameFactoryPathsInPerformance(record, mActionLibrary.root);
  // The text came from memory, but the source name is built as a full path under the Performances
  // folder, the form a Performance loaded from a file has.
  ApplyLoadedPerformance("loadPerformance", record, document,
                         PathToUtf8(mActionLibrary.performancesDir / Utf8ToPath(std::string(path))), fileRef);
}

// ---- Saving

void PresetActions::SaveVoiceAction(const std::string& operation, const json& request) {
  fs::path target;
  if (!ChooseSaveTarget(request, "path", platform::DialogFileType::kVoice, mActionLibrary.voicesDir,
                        JsonStringMember(request, "defaultName", "Init"), target)) {
    SendActionCancelled(operation);
    return;
  }
  // Comes before the name is taken from the target, so that the document's name, the file and the
  // fileRef agree.
  EnsurePresetExtension(target, true);
  std::string error;
  if (!WritePresetDocument(target, mHost.Patch().MakeVoiceDocument(PresetDisplayName(target)), error,
                           mActionLibrary.root)) {
    SendActionError(operation, error);
    return;
  }
  json fileRef = MakePresetFileRef(target, mActionLibrary.voicesDir);
  // The current voice path moves to the new file only once the write has succeeded.
  mHost.Patch().SetCurrentVoicePath(JsonStringMember(fileRef, "path", ""));
  ActionReply reply = MakeActionOk(operation);
  reply["fileRef"] = std::move(fileRef);
  mHost.SendPresetActionResult(reply);
  // Sent after the write, so that the page's library list can include the new file.
  SendPresetLibrarySnapshot();
}

// Works on a copy of the record, dormant or active. The live Performance gets its new name and
// saved mark only after the file is written, so a cancelled or failed save leaves it unchanged.
void PresetActions::SavePerformanceAction(const std::string& operation, const json& request) {
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  PerformanceRecord copy = side.record;
  const bool have = side.active || side.dormant;
  // A trial conversion whose result is thrown away: it shows before the dialog opens whether the
  // record can be written at all.
  json probe;
  if (!have || !PerformanceToJson(copy, probe)) {
    SendActionError(operation, kNoValidPerformance);
    return;
  }
  if (!MaxNotesFitPolyphony(copy.pced.parts, mHost.GetPolyphonyVoices())) {
    SendActionError(operation, "The Performance assigns more voices than the Polyphony setting allows");
    return;
  }
  // Checks the path the request names; the chosen target is checked again below, because the
  // dialog can still lead into the reserved folder.
  if (FindBuiltinPerformance(JsonStringMember(request, "path", ""))) {
    SendActionError(operation, kReadOnlyInitialize);
    return;
  }
  fs::path target;
  if (!ChooseSaveTarget(request, "path", platform::DialogFileType::kPerformance, mActionLibrary.performancesDir,
                        JsonStringMember(request, "defaultName", "Init"), target)) {
    SendActionCancelled(operation);
    return;
  }
  if (IsInsideInitializeFolder(target, mActionLibrary.performancesDir)) {
    SendActionError(operation, kReadOnlyInitialize);
    return;
  }
  EnsurePresetExtension(target, false);
  const HardwareName name = CutToHardwareName(PresetDisplayName(target), copy.pced.name);
  copy.pced.name = name;
  json document;
  // Converted anew because the name changed after the trial conversion.
  if (!PerformanceToJson(copy, document)) {
    SendActionError(operation, kNoValidPerformance);
    return;
  }
  EffectValues effects{};
  double patchVolumeDb = 0.0;
  // Effects and Patch Volume come from the host, not the record, so they are added to the finished
  // document.
  mHost.PerformanceEffectsToSave(effects, patchVolumeDb);
  document["effects"] = EffectValuesToJson(effects);
  document["patch"] = MakePatchJson(patchVolumeDb);
  std::string error;
  if (!WritePresetDocument(target, std::move(document), error, mActionLibrary.root)) {
    SendActionError(operation, error.empty() ? "Failed to save Performance state" : error);
    return;
  }
  // The rename is part of the save: its edits come first, so the saved
  // Performance is clean whatever name it took.
  mHost.SetPerformanceName(std::string_view(name.data(), name.size()));
  mHost.MarkPerformanceSaved(PathToUtf8(target));
  ActionReply reply = MakeActionOk(operation);
  reply["fileRef"] = MakePresetFileRef(target, mActionLibrary.performancesDir);
  mHost.SendPresetActionResult(reply);
  SendPresetLibrarySnapshot();
}

}  // namespace qrvn
