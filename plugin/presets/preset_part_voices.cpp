// Voices moved between the parts of the active Performance, the library and
// the single-voice editor.
#include <mutex>
#include <string>

#include "editor/protocol/action_args.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "platform/file_dialogs.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "presets/preset_lists.h"
#include "presets/voice_document.h"
#include "tx81z/performance_edit.h"

namespace qrvn {

namespace {

namespace fs = std::filesystem;

// Carries voices into a part of the active Performance, from the library or from the live single
// voice, and out of a part, into a voice file or the single-voice editor. HandlePartVoiceActions
// checks the part number once and chooses the direction by operation name. Changes to the
// Performance are not made here directly: they go to the host as a PerformanceEdit together with a
// generation. Both ways out work on a copy of the Performance side taken at their start.
constexpr char kBuiltinInitVoicePath[] = "builtin:init";

// "part" as an integer 0..7 (a text, a fraction or anything else is refused).
bool ReadPartArg(const nlohmann::json& request, int32_t& part) {
  // The check comes first, so the fallback of -1 below is not what a caller gets on success. On
  // refusal the caller's variable is left as it was.
  if (!ActionArgIntInRange(request, "part", kPerformancePartCount - 1)) return false;
  part = ActionArgInt(request, "part", -1);
  return true;
}

// The edit that puts a voice and where it came from into a part; a source
// text too long for the record is not kept.
PerformanceEdit MakePartVoiceEdit(int32_t part, const VoiceParams& voice, const std::string& source) {
  PerformanceEdit edit;
  edit.kind = static_cast<int32_t>(PerformanceEditKind::PartVoiceAndSource);
  edit.part = part;
  edit.index = -1;
  edit.value = 0;
  edit.voice = voice;
  // Marks the voice member as filled. The edit made in SavePartVoiceAction carries only a source
  // and does not set this.
  edit.hasVoice = true;
  StorePartSourcePath(edit.source, source);
  return edit;
}

}  // namespace

bool PresetActions::HandlePartVoiceActions(const std::string& operation, const nlohmann::json& request) {
  const bool load = operation == "loadPartVoice";
  const bool capture = operation == "capturePartVoice";
  const bool save = operation == "savePartVoice";
  const bool editInSingle = operation == "editPartVoiceInSingle";
  // False means the operation belongs to another group. Past this point the result is true even
  // for a bad part, because the error has been answered.
  if (!load && !capture && !save && !editInSingle) return false;
  int32_t part = -1;
  if (!ReadPartArg(request, part)) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid part"));
  } else if (load || capture) {
    PutVoiceIntoPartAction(operation, request, part, load);
  } else if (save) {
    SavePartVoiceAction(operation, request, part);
  } else {
    EditPartVoiceInSingleAction(operation, part);
  }
  return true;
}

void PresetActions::PutVoiceIntoPartAction(const std::string& operation, const nlohmann::json& request, int32_t part,
                                      bool fromLibrary) {
  VoiceParams voice = kInitVoiceParams;
  std::string source;
  if (fromLibrary) {
    source = JsonStringMember(request, "path", "");
    nlohmann::json document;
    // The built-in voice has no file, so its document is parsed from a constant and then passes
    // the same check and conversion as one read from disk.
    if (source == kBuiltinInitVoicePath) {
      document = ParseJsonText(kInitVoiceDocument);
    } else {
      fs::path path;
      std::string error;
      // The path is resolved against the voices folder before anything is read, and a path that
      // does not resolve ends the action with the part unchanged.
      if (!ResolveLibraryRelativePath(source, ActionLibrary().voicesDir, path)) {
        mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid voice path"));
        return;
      }
      if (!ReadJsonFile(path, document, error)) {
        mHost.SendPresetActionResult(MakeActionReply(operation, "error", error));
        return;
      }
    }
    // A file can be valid JSON and still hold something else, so the kind is checked before values
    // are taken from it.
    if (!IsVoiceDocument(document)) {
      mHost.SendPresetActionResult(MakeActionReply(operation, "error", kNotAVoiceFileText));
      return;
    }
    voice = VoiceValuesFromJson(JsonObjectMember(document, "voice"));
  } else {
    // A capture takes the live values of the single voice. The source path sent by the page is
    // only recorded with them; no file is opened for it.
    voice = mHost.Patch().GetVoiceParams();
    source = JsonStringMember(request, "sourcePath", "");
  }
  // The generation comes from the page, or is empty if it sent none. The "ok" below says that the
  // edit was queued.
  const int32_t r =
      mHost.ApplyPerformanceEdit(MakePartVoiceEdit(part, voice, source), JsonStringMember(request, "generation", ""));
  if (r == kEditQueueFull) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Performance edit queue is full"));
  } else if (r != kEditQueued) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Stale or unsupported Performance edit"));
  } else {
    Logger::Instance().Log("Performance: %s part=%d source='%s'", operation.c_str(), part, source.c_str());
    mHost.SendPresetActionResult(MakeActionReply(operation, "ok", ""));
  }
}

void PresetActions::SavePartVoiceAction(const std::string& operation, const nlohmann::json& request, int32_t part) {
  // Voice and generation come from one copy, so they belong to the same Performance. The record is
  // indexed only when a Performance is active.
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  const VoiceParams voice = side.active ? side.record.voices[static_cast<size_t>(part)] : kInitVoiceParams;
  const std::string generation = side.active ? std::to_string(side.generation) : std::string();
  if (!side.active) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "No Performance is active"));
    return;
  }
  const LibraryRoot& library = ActionLibrary();
  fs::path path;
  // Always asked: the request names no target of its own.
  if (!ShowActionFileDialog(platform::DialogFileType::kVoice, true, library.voicesDir,
                            JsonStringMember(request, "defaultName", "Voice"), path)) {
    SendActionCancelled(operation);
    return;
  }
  // The extension is settled before the write and before the display name and file reference are
  // derived, so all of them work from the final path.
  EnsurePresetExtension(path, true);
  std::string error;
  // The name inside the document comes from the file name the user chose, not from the part.
  if (!WritePresetDocument(path, mHost.Patch().MakeVoiceDocumentFromValues(voice, PresetDisplayName(path)), error,
                           library.root)) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", error));
    return;
  }
  const nlohmann::json fileRef = MakePresetFileRef(path, library.voicesDir);
  // The part now names the saved file; a file outside the library (or a path
  // too long to keep) leaves it without a source.
  PerformanceEdit edit;
  edit.kind = static_cast<int32_t>(PerformanceEditKind::PartSourceOnly);
  edit.part = part;
  edit.index = -1;
  const bool external = fileRef.value("isExternal", false);
  if (!external) StorePartSourcePath(edit.source, fileRef.value("path", std::string()));
  // The generation was copied before the dialog opened, so this edit still refers to the
  // Performance the voice came from, even if another became active meanwhile. The file is already
  // written, so the reply is "ok" whatever the queue answers.
  mHost.ApplyPerformanceEdit(edit, generation);
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["fileRef"] = fileRef;
  mHost.SendPresetActionResult(reply);
  // The library may have gained a file, so the page gets fresh lists after the reply.
  SendPresetLibrarySnapshot();
}

void PresetActions::EditPartVoiceInSingleAction(const std::string& operation, int32_t part) {
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  // Voice and source are copied out before SelectSingle below leaves the Performance.
  const VoiceParams voice = side.active ? side.record.voices[static_cast<size_t>(part)] : kInitVoiceParams;
  const std::string source =
      side.active ? std::string(PartSourcePath(side.record.sources[static_cast<size_t>(part)])) : std::string();
  if (!side.active) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "No Performance is active"));
    return;
  }
  // The order matters: the fade starts first, then the mode changes, sounding voices are told to
  // stop, and only then do the new values arrive.
  mHost.StartOutputFade(0.04);
  // Gathers what both SelectSingle and SetVoiceParams applied, so the reply gives the page the
  // values of the whole change.
  AppliedValues values = nlohmann::json::object();
  mHost.SelectSingle(&values);
  mHost.Patch().RequestAllVoicesOff();
  mHost.Patch().SetVoiceParams(voice, values);

  // Parts count from 0 but are shown from 1: part 0 becomes "Inst 1" and part 7 "Inst 8".
  const std::string instName = "Inst " + std::to_string(part + 1);
  const fs::path& voicesDir = ActionLibrary().voicesDir;
  nlohmann::json fileRef;
  fs::path file;
  if (source == kBuiltinInitVoicePath) {
    mHost.Patch().SetCurrentVoiceName("Init");
    fileRef = MakeBuiltinInitVoiceItem();
  } else if (!source.empty() && ResolveLibraryRelativePath(source, voicesDir, file)) {
    // The file supplies only the name and reference. The sound was already set from the part's own
    // record and may differ from what the file holds.
    mHost.Patch().SetCurrentVoiceName(PresetDisplayName(file));
    fileRef = MakePresetFileRef(file, voicesDir);
  } else {
    // The path came from a Performance file: one that does not stay inside
    // the voice library names nothing, like a part without a source.
    mHost.Patch().SetCurrentVoiceName(instName);
    fileRef = {{"name", instName}, {"path", nullptr}};
  }
  mHost.SendVoiceEditBuffer("part voice edited in Single");
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["fileRef"] = fileRef;
  reply["values"] = values;
  mHost.SendPresetActionResult(reply);
  SendPresetLibrarySnapshot();
}

}  // namespace qrvn
