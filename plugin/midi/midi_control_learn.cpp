// MIDI learn and MIDI maps on the UI thread: assigning and clearing CCs, the
// learn state the page shows, applying learn captures, and the ".qvm" map
// documents (export, import and the per-user default map).
#include <cmath>
#include <string>
#include <system_error>

#include "editor/protocol/msg_tags.h"
#include "library/file_helpers.h"
#include "library/library_root.h"
#include "platform/file_dialogs.h"
#include "platform/json_text.h"
#include "platform/logger.h"
#include "plugin/midi/midi_control.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

// The upper bound is exclusive. Action slots, field slots and learn captures go through this test,
// while SetParamCc applies its own range of 0..127.
bool IsStoredCc(int32_t cc) { return cc >= 0 && cc < kMaxMappableCc; }
bool IsActionTarget(int32_t t) { return t == kLearnTargetPresetPrev || t == kLearnTargetPresetNext; }
// The field index is the target minus kLearnTargetPerfFieldFirst, so the first target of the range
// is field 0.
bool IsPerfFieldTarget(int32_t t) {
  return t >= kLearnTargetPerfFieldFirst && t < kLearnTargetPerfFieldFirst + kNumPerfFieldTargets;
}
// A parameter target is the parameter index itself and needs no offset before SetParamCc.
bool IsParamTarget(int32_t t) { return t >= 0 && t < kNumMappableParams; }

fs::path DefaultMidiMapPath() { return GetAppFolder() / kDefaultMidiMapFileName; }

}  // namespace

// ---- Assignments -------------------------------------------------------------

void MidiControl::SetParamCc(int32_t index, int32_t cc) {
  if (!IsParamTarget(index)) return;
  // A cc outside 0..127 becomes -1, meaning none. The host gets a normalised value in which 0
  // stands for none: -1 gives 0/128 = 0, CC 7 gives 8/128 = 0.0625 and CC 127 gives 128/128 = 1.
  const int32_t c = (cc >= 0 && cc <= 127) ? cc : -1;
  // Through the host, which records it like a user edit; the change handler
  // updates the cache and resets the takeover.
  mHost.ControlSetParamFromUI(kParamCcMapFirst + index, (c + 1) / 128.0);
}

// Writes the plug-in's own table instead of going through the host as SetParamCc does. A cc that
// IsStoredCc rejects clears the slot, and the last value returns to -1 so that nothing kept under
// the old CC carries over to the new one.
void MidiControl::SetActionCc(int32_t index, int32_t cc) {
  if (index < 0 || index >= kNumActionTargets) return;
  mActionCc[static_cast<size_t>(index)].store(IsStoredCc(cc) ? cc : -1, std::memory_order_relaxed);
  mActionCcLast[static_cast<size_t>(index)].store(-1, std::memory_order_relaxed);
}

// Works like SetActionCc for a field slot. The takeover is reset on every call, even when the same
// CC is assigned again.
void MidiControl::SetPerformanceFieldCc(int32_t index, int32_t cc) {
  if (index < 0 || index >= kNumPerfFieldTargets) return;
  mPerfFieldCc[static_cast<size_t>(index)].store(IsStoredCc(cc) ? cc : -1, std::memory_order_relaxed);
  mPerfFieldTakeover[static_cast<size_t>(index)].Reset();
}

// Parameter CCs are cleared with normalised 0, the value SetParamCc sends for -1. The page is not
// told here, so a caller has to follow with SendMidiLearnState, as ImportMidiMap and the
// "clearAll" request do.
void MidiControl::ClearMidiMap() {
  for (int32_t i = kParamCcMapFirst; i <= kParamCcMapLast; ++i) mHost.ControlSetParamFromUI(i, 0.0);
  for (int32_t a = 0; a < kNumActionTargets; ++a) SetActionCc(a, -1);
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f) SetPerformanceFieldCc(f, -1);
}

// Each atomic slot is loaded on its own with relaxed ordering, so the copy is not one indivisible
// snapshot if a slot changes while the loops run.
MidiMapTables MidiControl::GetMidiMapTables() const {
  MidiMapTables t;
  for (int32_t i = 0; i < kNumMappableParams; ++i) t.params[static_cast<size_t>(i)] = GetCcMapEntry(i);
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    t.actions[static_cast<size_t>(a)] = mActionCc[static_cast<size_t>(a)].load(std::memory_order_relaxed);
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    t.fields[static_cast<size_t>(f)] = mPerfFieldCc[static_cast<size_t>(f)].load(std::memory_order_relaxed);
  return t;
}

// ---- Learn state and requests --------------------------------------------------

nlohmann::json MidiControl::BuildMidiLearnState() const {
  nlohmann::json assignments = nlohmann::json::object();
  for (int32_t i = 0; i < kNumMappableParams; ++i) {
    // The parameter's plain value is the CC number held as a double, hence the rounding. An
    // unassigned parameter holds -1, fails the range check and gets no entry.
    const double cc = kit::RoundHalfAway(mHost.ControlParam(kParamCcMapFirst + i)->Value());
    if (cc >= 0.0 && cc <= 127.0) assignments[std::to_string(i)] = static_cast<int32_t>(cc);
  }
  const MidiMapTables t = GetMidiMapTables();
  // Keys are learn target numbers written as text, so the three kinds share one object without
  // clashing: action 1 appears under kLearnTargetPresetPrev + 1.
  for (int32_t a = 0; a < kNumActionTargets; ++a)
    if (t.actions[static_cast<size_t>(a)] >= 0)
      assignments[std::to_string(kLearnTargetPresetPrev + a)] = t.actions[static_cast<size_t>(a)];
  for (int32_t f = 0; f < kNumPerfFieldTargets; ++f)
    if (t.fields[static_cast<size_t>(f)] >= 0)
      assignments[std::to_string(kLearnTargetPerfFieldFirst + f)] = t.fields[static_cast<size_t>(f)];
  const int32_t target = mMidiLearnTarget.load(std::memory_order_relaxed);
  nlohmann::json state = nlohmann::json::object();
  state["active"] = mMidiLearnActive.load(std::memory_order_relaxed);
  // The page gets null, not -1, when no target is selected.
  state["selectedParamIdx"] = target < 0 ? nlohmann::json(nullptr) : nlohmann::json(target);
  state["assignments"] = std::move(assignments);
  return state;
}

void MidiControl::SendMidiLearnState() { mHost.ControlSendToPage(kMsgTagMidiLearnState, BuildMidiLearnState()); }

void MidiControl::SendMidiLearnReply(const nlohmann::json& reply) {
  mHost.ControlSendToPage(kMsgTagMidiLearnActionResult, reply);
}

void MidiControl::HandleMidiLearnRequest(std::string_view payload) {
  const nlohmann::json request = ParseJsonText(payload);
  // The qrvn:: qualifier is needed because this member hides the free function of the same name. A
  // payload that is not a JSON object is ignored without a reply.
  if (request.is_object()) qrvn::HandleMidiLearnRequest(request, *this);
}

// Empties the capture queue and returns true when at least one capture reached a setter. Captures
// with an unusable CC or an unknown target are dropped and leave the selected target alone. If
// several name the same target, the last one stands.
bool MidiControl::ApplyLearnCaptures() {
  bool used = false;
  LearnCapture c;
  while (mLearnCaptureQueue.Pop(c)) {
    if (!IsStoredCc(c.cc)) continue;
    if (IsActionTarget(c.target)) {
      SetActionCc(c.target - kLearnTargetPresetPrev, c.cc);
    } else if (IsPerfFieldTarget(c.target)) {
      SetPerformanceFieldCc(c.target - kLearnTargetPerfFieldFirst, c.cc);
    } else if (IsParamTarget(c.target)) {
      SetParamCc(c.target, c.cc);
    } else {
      continue;
    }
    used = true;
  }
  // One deselection and one state message cover the whole batch, sent after the setters have run.
  if (used) {
    // Learn mode stays on so the user can pick the next target.
    mMidiLearnTarget.store(-1, std::memory_order_relaxed);
    SendMidiLearnState();
  }
  return used;
}

// ---- Map documents ---------------------------------------------------------------

bool MidiControl::WriteMidiMapFile(const fs::path& path, std::string& error) {
  // The mappable index doubles as the host's parameter index, so names are looked up without an
  // offset.
  const nlohmann::json doc =
      BuildMidiMapDocument(GetMidiMapTables(), [this](int32_t i) { return std::string(mHost.ControlParam(i)->GetName()); });
  std::string writerError;
  if (WriteJsonFile(path, doc, writerError)) return true;
  // The fallback text matters because MakeMidiMapReply leaves out an empty message, and the page
  // would then get an error without a reason.
  error = writerError.empty() ? "Failed to write file" : writerError;
  return false;
}

// Each way out sends exactly one "save" reply: cancel, error with a message, or ok with the path
// written.
void MidiControl::ExportMidiMap() {
  fs::path chosen;
  if (!platform::ShowFileDialog(nullptr, platform::DialogFileType::kMidiMap, true, GetLibraryRoot().root, "MidiMap",
                                chosen)) {
    SendMidiLearnReply(MakeMidiMapReply("save", "cancel", ""));
    return;
  }
  // A name typed without an extension gets one, so "Stage" becomes "Stage.qvm", while "Stage.json"
  // is kept as chosen.
  if (!chosen.has_extension()) chosen += kMidiMapExtension;
  std::string error;
  if (!WriteMidiMapFile(chosen, error)) {
    SendMidiLearnReply(MakeMidiMapReply("save", "error", error));
    return;
  }
  nlohmann::json reply = MakeMidiMapReply("save", "ok", "");
  reply["filePath"] = chosen.string();
  SendMidiLearnReply(reply);
}

void MidiControl::ImportMidiMap() {
  fs::path chosen;
  if (!platform::ShowFileDialog(nullptr, platform::DialogFileType::kMidiMap, false, GetLibraryRoot().root, "",
                                chosen)) {
    SendMidiLearnReply(MakeMidiMapReply("load", "cancel", ""));
    return;
  }
  nlohmann::json doc;
  std::string error;
  if (!ReadJsonFile(chosen, doc, error)) {
    SendMidiLearnReply(MakeMidiMapReply("load", "error", error.empty() ? "Failed to read file" : error));
    return;
  }
  // Both checks come before ClearMidiMap, so an unreadable or unrelated file leaves the current
  // assignments untouched.
  if (!IsMidiMapDocument(doc)) {
    SendMidiLearnReply(MakeMidiMapReply("load", "error", "Not a Quorvane MIDI map file (.qvm)"));
    return;
  }
  // Clearing first leaves targets the file does not mention unassigned. Pairs are applied in
  // document order, so the later of two entries for one target wins.
  ClearMidiMap();
  for (const auto& [index, cc] : ReadMidiMapParams(doc)) SetParamCc(index, cc);
  for (const auto& [index, cc] : ReadMidiMapActions(doc)) SetActionCc(index, cc);
  for (const auto& [index, cc] : ReadMidiMapPerformanceFields(doc)) SetPerformanceFieldCc(index, cc);
  SendMidiLearnState();
  nlohmann::json reply = MakeMidiMapReply("load", "ok", "");
  reply["filePath"] = chosen.string();
  SendMidiLearnReply(reply);
}

// Writes without a dialog to the fixed path that LoadDefaultMidiMap reads.
void MidiControl::SaveDefaultMidiMap() {
  const fs::path path = DefaultMidiMapPath();
  std::string error;
  if (!WriteMidiMapFile(path, error)) {
    SendMidiLearnReply(MakeMidiMapReply("setDefault", "error", error));
    return;
  }
  Logger::Instance().Log("MidiMap: saved default map to %s", path.string().c_str());
  nlohmann::json reply = MakeMidiMapReply("setDefault", "ok", "");
  reply["filePath"] = path.string();
  SendMidiLearnReply(reply);
}

// Sends nothing to the page: failures go to the log only, and a missing file is skipped silently
// because having no default map is normal. The current tables are not cleared first, so the file's
// entries are laid over them.
void MidiControl::LoadDefaultMidiMap() {
  const fs::path path = DefaultMidiMapPath();
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return;
  Logger& log = Logger::Instance();
  nlohmann::json doc;
  std::string error;
  if (!ReadJsonFile(path, doc, error)) {
    log.Log("MidiMap: default map load failed (%s)", error.c_str());
    return;
  }
  if (!IsMidiMapDocument(doc)) {
    log.Log("MidiMap: %s is not a MIDI map file, ignoring", path.string().c_str());
    return;
  }
  // No host is attached yet: the parameters are set directly.
  int32_t count = 0;
  for (const auto& [index, cc] : ReadMidiMapParams(doc)) {
    // Set takes the plain CC number, not the normalised (cc + 1) / 128 that SetParamCc sends.
    // ReadMidiMapParams has already limited both index and cc.
    mHost.ControlParam(kParamCcMapFirst + index)->Set(cc);
    ++count;
  }
  for (const auto& [index, cc] : ReadMidiMapActions(doc)) {
    SetActionCc(index, cc);
    ++count;
  }
  for (const auto& [index, cc] : ReadMidiMapPerformanceFields(doc)) {
    SetPerformanceFieldCc(index, cc);
    ++count;
  }
  // The count is of entries read, so two entries for one target count twice.
  log.Log("MidiMap: applied default map (%d assignments) from %s", count, path.string().c_str());
}

}  // namespace qrvn
