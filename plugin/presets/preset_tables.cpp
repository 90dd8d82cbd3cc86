// The table editors' operations on the active Performance's tables: presets,
// table documents saved and loaded, and (once the link carries transfers) the
// dump to the unit.
#include <cmath>
#include <mutex>
#include <string>

#include "editor/protocol/action_args.h"
#include "engine/performance_engine.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "platform/file_dialogs.h"
#include "platform/logger.h"
#include "plugin/link/hardware_transfer.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "presets/table_document.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

namespace {

namespace fs = std::filesystem;

// FillTuningPreset treats a preset below 2 as plain equal temperament, and the request check lets
// through only -1 or 2..12, so presets 0, 1 and 13 are refused.
constexpr int32_t kFirstTuningPreset = 2;
constexpr int32_t kLastTuningPreset = 12;
constexpr int32_t kLastKey = 11;

// A JSON number read as an integer (a fraction cut toward zero), the default
// when absent. A member of another type, or a number far outside what any
// table request takes, is refused before it is converted.
bool ReadTableRequestInt(const nlohmann::json& request, std::string_view key, int32_t defaultValue, int32_t& out) {
  // A request that is not a JSON object counts as one without the member: it gives the default and
  // succeeds.
  if (!request.is_object() || !request.contains(key)) {
    out = defaultValue;
    return true;
  }
  double number = 0.0;
  // The range is checked before the cast, because converting a double that does not fit an int32_t
  // is undefined. Within it 2.9 becomes 2 and -1.9 becomes -1. On refusal out keeps what it held.
  if (!ActionArgNumberInRange(request, key, -1000.0, 1000.0, number)) return false;
  out = static_cast<int32_t>(std::trunc(number));
  return true;
}

// Equal temperament, then for presets 2..12 each entry moved to where the
// preset puts its key.
void FillTuningPreset(TuningTables& tables, int32_t kind, int32_t preset, int32_t key) {
  ResetTuningTable(tables, kind);
  if (preset < kFirstTuningPreset) return;
  const int32_t size = TuningTableSize(kind);
  for (int32_t i = 0; i < size; ++i) {
    // Entry i of the octave table is worked out at pitch i + 60, so entry 0 at 60 and entry 4 at
    // 64. In the full table the index is itself the pitch.
    const double pitch = kind == kTuningKindOctave ? i + 60 : i;
    // Table values count 64 steps to one unit of pitch, rounded to the nearest step: a pitch of
    // 61.25 becomes 3920. The limits are applied while the value is still signed, before the cast
    // to uint32_t.
    const long value = std::lround(ApplyMicroTuneTable(preset, pitch, key) * 64.0);
    const long clamped = std::clamp<long>(value, kTuningValueMin, kTuningValueMax);
    SetTuningEntry(tables, kind, i, static_cast<uint32_t>(clamped));
  }
}

// The default case also covers kTableKindNone, but SaveTableFileAction refuses that kind before it
// asks for a name.
const char* DefaultTableFileName(int32_t kind) {
  switch (kind) {
    case kTableKindOctave: return "Octave";
    case kTableKindFull: return "Full";
    case kTableKindChord: return "Chord";
    default: return "Program Change";
  }
}

// Works by adding the kind to the octave dialog's number, so it holds only while the octave kind
// is 0 and the dialog types follow in the same order as the table kinds. Reordering either enum
// breaks it.
platform::DialogFileType TableDialogType(int32_t kind) {
  return static_cast<platform::DialogFileType>(static_cast<int>(platform::DialogFileType::kOctaveTuning) + kind);
}

}  // namespace

// True means that the operation belongs here, not that it succeeded; failures go to the page as
// replies. False leaves the caller to try other handlers.
bool PresetActions::HandleTableActions(const std::string& operation, const nlohmann::json& request) {
  if (operation == "initPerformanceTable") {
    InitPerformanceTableAction(operation, request);
  } else if (operation == "saveTableFile") {
    SaveTableFileAction(operation, request);
  } else if (operation == "loadTableFile") {
    LoadTableFileAction(operation, request);
  } else if (operation == "dumpTableToHardware") {
    DumpTableToHardwareAction(operation, request);
  } else {
    return false;
  }
  return true;
}

void PresetActions::InitPerformanceTableAction(const std::string& operation, const nlohmann::json& request) {
  const std::string table = JsonStringMember(request, "table", "");
  int32_t preset = -1;
  int32_t key = 0;
  const int32_t kind = ParseTableKind(table);
  // The order of the tests matters: each ReadTableRequestInt fills its variable before the range
  // test that uses it. Chord tables are not accepted here. A program request has its preset and
  // key checked too, although InitProgramChangeTable takes neither.
  const bool valid = (kind == kTableKindOctave || kind == kTableKindFull || kind == kTableKindProgram) &&
                     ReadTableRequestInt(request, "preset", -1, preset) &&
                     ReadTableRequestInt(request, "key", 0, key) &&
                     (preset == -1 || (preset >= kFirstTuningPreset && preset <= kLastTuningPreset)) && key >= 0 &&
                     key <= kLastKey;
  if (!valid) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid table request"));
    return;
  }
  // The table is rewritten inside the host's callback, on the record the host passes in. A false
  // result is answered as no active Performance, and then nothing is logged or sent to the unit.
  if (!mHost.ReplaceActivePerformanceTables([&](PerformanceRecord& record) {
        if (kind == kTableKindProgram) {
          InitProgramChangeTable(record.programTable.data());
        } else {
          FillTuningPreset(record.tuning, kind == kTableKindOctave ? kTuningKindOctave : kTuningKindFull, preset,
                           key);
        }
      })) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "No Performance is active"));
    return;
  }
  Logger::Instance().Log("Performance: %s table initialised (preset %d, key %d)", table.c_str(), preset, key);
  // Only the table's name is passed, not its contents, so this comes after the replacement.
  mHost.SendTableToHardware(table, "table initialised");
  mHost.SendPresetActionResult(MakeActionReply(operation, "ok", ""));
}

void PresetActions::SaveTableFileAction(const std::string& operation, const nlohmann::json& request) {
  const std::string table = JsonStringMember(request, "table", "");
  const int32_t kind = ParseTableKind(table);
  if (kind == kTableKindNone) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid table request"));
    return;
  }
  nlohmann::json document;
  // Stays null when the document could be built, so both refusals share one exit below.
  const char* refusal = nullptr;
  // The document is built from this copy before the dialog opens. The user is not asked for a file
  // when there is nothing to save, and edits made while the dialog is open are not in the file.
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(true);
  if (!side.active) {
    refusal = "No Performance is active";
  } else if (!WriteTableFile(side.record, kind, "", document)) {
    refusal = "This table has not been received or edited yet";
  }
  if (refusal != nullptr) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", refusal));
    return;
  }
  fs::path path;
  if (!ChooseSaveTarget(request, "path", TableDialogType(kind), ActionLibrary().tuningsDir,
                        JsonStringMember(request, "name", DefaultTableFileName(kind)), path)) {
    SendActionCancelled(operation);
    return;
  }
  const std::string extension = TableKindExtension(kind);
  // The extension is settled before the name is taken from the path and before the file is
  // written, so a target chosen as "Scale.txt" is saved with the table kind's own extension.
  if (PathToUtf8String(path.extension()) != extension) path.replace_extension(extension);
  // The document was built with an empty name because its file was not yet chosen; the name now
  // comes from the final path.
  document["name"] = PresetDisplayName(path);
  std::string error;
  if (!WriteJsonFile(path, document, error)) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", error));
    return;
  }
  const std::string filePath = PathToUtf8String(path);
  Logger::Instance().Log("Performance: saved the %s table to '%s'", table.c_str(), filePath.c_str());
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["table"] = table;
  reply["filePath"] = filePath;
  mHost.SendPresetActionResult(reply);
}

void PresetActions::LoadTableFileAction(const std::string& operation, const nlohmann::json& request) {
  const std::string table = JsonStringMember(request, "table", "");
  const int32_t kind = ParseTableKind(table);
  if (kind == kTableKindNone) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "Invalid table request"));
    return;
  }
  fs::path path;
  const std::string text = JsonStringMember(request, "path", "");
  // Only an absolute path is used directly. An absent, unreadable or relative one opens the file
  // dialog instead of giving an error.
  if (!Utf8ToPath(text, path) || !path.is_absolute()) {
    if (!ShowActionFileDialog(TableDialogType(kind), false, ActionLibrary().tuningsDir, "", path)) {
      SendActionCancelled(operation);
      return;
    }
  }
  const std::string filePath = PathToUtf8String(path);
  nlohmann::json value;
  std::string error;
  TableDocument document;
  // The file is read and checked in full before the Performance is touched, so a bad file leaves
  // the current tables as they were. ReadTableFile runs only once the JSON has been read, and
  // whichever step fails supplies the error text.
  if (!ReadJsonFile(path, value, error) || !ReadTableFile(value, kind, document, error)) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", error));
    return;
  }
  if (!mHost.ReplaceActivePerformanceTables([&](PerformanceRecord& record) { ApplyTableToPerformance(document, record); })) {
    mHost.SendPresetActionResult(MakeActionReply(operation, "error", "No Performance is active"));
    return;
  }
  Logger::Instance().Log("Performance: loaded the %s table from '%s'", table.c_str(), filePath.c_str());
  mHost.SendTableToHardware(table, "table loaded from a file");
  ActionReply reply = MakeActionReply(operation, "ok", "");
  reply["table"] = table;
  reply["filePath"] = filePath;
  reply["name"] = document.name;
  mHost.SendPresetActionResult(reply);
}

void PresetActions::DumpTableToHardwareAction(const std::string& operation, const nlohmann::json& request) {
  // A new dump is refused while the link still has a transfer, before any table data is gathered.
  if (mLink.HasTransfer()) {
    SendActionError(operation, "A transfer to the TX81Z is still in progress");
    return;
  }
  const std::string table = JsonStringMember(request, "table", "");
  const int32_t channel = mLink.GetHardwareChannel();
  // The table name is passed on without ParseTableKind; an empty result is what counts as refusal
  // here.
  const std::vector<uint8_t> bulk = mHost.TableBulk(table, channel);
  if (bulk.empty()) {
    SendActionError(operation,
                    table == "program" ? "No Performance is active" : "This table has not been received or edited yet");
    return;
  }
  // No success reply is sent from this function: the reply is moved into the transfer, which
  // carries it from here on.
  ActionReply reply = MakeActionOk(operation);
  reply["table"] = table;
  std::vector<std::vector<uint8_t>> messages;
  messages.push_back(std::move(bulk));
  auto transfer = mLink.MakeMemoryDumpTransfer(operation, channel, std::move(messages), std::move(reply));
  // Read before StartTransfer takes the transfer away. The member must be a boolean by now, since
  // get<bool>() throws on another type, and this function does not set it itself.
  const bool protectOff = transfer->reply["memoryProtectOff"].get<bool>();
  Logger::Instance().Log("SysEx: dumping the %s table to the TX81Z%s", table.c_str(),
                         protectOff ? " (memory protect off first)" : "");
  mLink.StartTransfer(std::move(transfer));
}

}  // namespace qrvn
