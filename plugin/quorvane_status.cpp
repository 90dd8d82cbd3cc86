// The status object the page's preset bar and Performance panel show (the
// Performance side and the link), and the patch reference the page's bank
// state keeps. UI thread only.
#include <array>
#include <mutex>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "library/library_paths.h"
#include "platform/json_text.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Turns the Performance, the receiving unit and the link into one JSON object for the page, and
// finds the path of the current voice. BuildPerformanceStateJson reads the guarded parts in a
// single locked block so that they agree with each other, then adds the library path and link
// fields after releasing it. The helpers take no lock themselves and work on the record they are
// given. Details such as parts and common settings are written only while a Performance is active.
constexpr std::string_view kBuiltinInitVoice = "builtin:init";

// Takes the full array by its length, so padding spaces are kept and no terminating zero is
// needed.
std::string NameText(const HardwareName& name) { return std::string(name.data(), name.size()); }

// The name the page shows for a Performance: the built-in's or the file's
// display name, else the record's own 10 characters as they stand.
std::string PerformanceDisplayName(const std::string& path, const PerformanceRecord& record) {
  // Built-ins are looked up first because their path is a name in the built-in table and need not
  // exist as a file.
  if (const auto builtin = FindBuiltinPerformance(path)) {
    return PresetDisplayName(fs::path(std::string(builtin->name)));
  }
  if (!path.empty()) return PresetDisplayName(Utf8ToPath(path));
  return NameText(record.pced.name);
}

// Describes one part, which must be a valid index since the arrays are not range-checked here. The
// source name comes from the built-in voice, then the file path, then the hardware name if there
// is no path. The mute flag is derived, being true exactly when the output equals kOutputOff.
json PartObject(const PerformanceRecord& record, int32_t part, bool vmemReceived) {
  const PcedPart& p = record.pced.parts[static_cast<size_t>(part)];
  const PartSource& source = record.sources[static_cast<size_t>(part)];
  const std::string sourcePath(PartSourcePath(source));
  std::string sourceName;
  if (sourcePath == kBuiltinInitVoice) {
    sourceName = "Init";
  } else if (!sourcePath.empty()) {
    sourceName = PresetDisplayName(Utf8ToPath(sourcePath));
  } else {
    sourceName = std::string(PartSourceHardwareName(source));
  }
  json values = json::array();
  for (const int32_t v : record.voices[static_cast<size_t>(part)].values) values.push_back(v);
  json selectable = json::array();
  // Before the unit's voice bank has arrived the list stays empty, so it offers no voice numbers;
  // afterwards it runs from 0 to kVmemVoiceCount - 1.
  if (vmemReceived) {
    for (int32_t i = 0; i < kVmemVoiceCount; ++i) selectable.push_back(i);
  }
  return {{"maxNotes", p.maxNotes},
          {"voiceNumber", p.voiceNumber},
          {"receiveChannel", p.receiveChannel},
          {"lowNote", p.lowNote},
          {"highNote", p.highNote},
          {"detune", p.detune},
          {"noteShift", p.noteShift},
          {"volume", p.volume},
          {"output", p.output},
          {"mute", p.output == kOutputOff},
          {"lfoSelect", p.lfoSelect},
          {"microTune", p.microTune != 0},
          {"pan", PerformancePartPan(record, part)},
          {"lfoOwn", record.lfoOwn[static_cast<size_t>(part)]},
          {"sourcePath", sourcePath},
          {"sourceName", sourceName},
          {"edited", source.edited},
          {"values", std::move(values)},
          {"selectableVoices", std::move(selectable)}};
}

json CommonObject(const PerformanceRecord& record) {
  std::array<uint8_t, kEffectDataSize> effect{};
  json effectData = json::array();
  // A record that passed its checks always encodes; the raw values stand in otherwise.
  if (!EncodeEffectData(record.effectData, effect.data())) effect = record.effectData.values;
  for (const uint8_t b : effect) effectData.push_back(b);
  // Null marks a tuning table that is absent, which the page could not tell from a real table if
  // zeros were sent.
  json octave = nullptr;
  if (record.tuning.octavePresent) octave = record.tuning.octave;
  json full = nullptr;
  if (record.tuning.fullPresent) full = record.tuning.full;
  return {{"microTuneTable", record.pced.microTuneTable},
          {"assignMode", record.pced.assignMode},
          {"effectSelect", record.pced.effectSelect},
          {"microTuneKey", record.pced.microTuneKey},
          {"effectData", std::move(effectData)},
          {"microTuneOctave", std::move(octave)},
          {"microTuneFull", std::move(full)},
          {"programTable", record.programTable}};
}

json EditableParameters() {
  json list = json::array();
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    // The exclusions are literal positions in the voice parameter order, so a change to that order
    // has to be carried over here.
    if (i != 94 && i != 97 && i != 98 && i != 102) list.push_back(i);
  }
  return list;
}

}  // namespace

// ---- Status object -------------------------------------------------------------

void Quorvane::BuildPerformanceStateJson(json& object) {
  QRVN_CHECK_UI();
  const int32_t polyphony = GetPolyphonyVoices();
  std::string path;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    const bool active = mPerformance.On();
    // Counts as dormant only when nothing is active, so the two flags are never true together even
    // if a parked record still exists.
    const bool dormant = !active && mPerformance.HasDormant();
    object["performanceActive"] = active;
    // Sent as text because a large 64-bit number can lose digits when read as a double.
    // ApplyPerformanceEdit compares the same decimal form, so the string can be handed back
    // unchanged.
    object["performanceGeneration"] = std::to_string(mPerformance.Generation());
    object["polyphony"] = polyphony;
    object["performanceOverCapacity"] =
        active && !MaxNotesFitPolyphony(mPerformance.Active().pced.parts, polyphony);
    object["performanceDormant"] = dormant;
    // Effect edits are tracked apart from the record's own dirty flag, and they count only while a
    // Performance is active.
    object["performanceDirty"] = mPerformance.Dirty() || (active && mPatch.PerformanceEffectsEdited());
    const bool vmemReceived = mUnit.VoiceBankLocked().valid;
    object["hardwareVmemReceived"] = vmemReceived;
    object["hardwarePmemReceived"] = mUnit.PerformanceBankLocked().valid;
    object["hardwareBasicChannel"] = mUnit.SetupLocked().basicReceiveChannel;
    if (dormant) object["performanceDormantName"] = PerformanceDisplayName(mPerformance.Path(), mPerformance.Dormant());
    // Copied so that the path can still be used after the lock is released.
    path = mPerformance.Path();
    if (active) {
      // This reference is valid only under the lock, so everything taken from the record is turned
      // into JSON before the block ends.
      const PerformanceRecord& r = mPerformance.Active();
      object["performanceName"] = PerformanceDisplayName(mPerformance.Path(), r);
      object["performanceMultiTimbral"] = r.multiTimbral;
      object["performanceSolo"] = mPerformance.SoloPart();
      json parts = json::array();
      for (int32_t part = 0; part < kPerformancePartCount; ++part) {
        parts.push_back(PartObject(r, part, vmemReceived));
      }
      object["performanceParts"] = std::move(parts);
      object["performanceCommon"] = CommonObject(r);
      object["performanceEditableParameters"] = EditableParameters();
    }
  }
  // The library reference asks the file system, so it is made outside the lock.
  object.erase("performancePath");
  if (const auto builtin = FindBuiltinPerformance(path)) {
    object["performancePath"] = std::string(builtin->name);
  } else if (!path.empty()) {
    // A file is reported relative to the performances directory, unlike a built-in, which goes by
    // its name alone.
    object["performancePath"] = PresetActions::GetPerformanceRelativePath(Utf8ToPath(path), GetLibraryRoot().performancesDir);
  }
  // A port that is selected but not open is reported as an empty string, so a name here means that
  // direction of the link is open.
  object["hardwareOutPort"] = mLink.LinkOutOpen() ? mLink.GetSelectedLinkOutPort() : std::string();
  object["hardwareInPort"] = mLink.LinkInOpen() ? mLink.GetSelectedLinkInPort() : std::string();
  object["hardwareMode"] = mLink.GetHardwareMode() == kHardwareModeSingle        ? "single"
                           : mLink.GetHardwareMode() == kHardwareModePerformance ? "performance"
                                                                       : "unknown";
  // Readings below -99 go out as null; -99 itself is still sent as a number.
  if (mLink.GetHardwareMasterTune() < -99) {
    object["hardwareMasterTune"] = nullptr;
  } else {
    object["hardwareMasterTune"] = mLink.GetHardwareMasterTune();
  }
}

// ---- Patch reference -----------------------------------------------------------

std::string Quorvane::GetCurrentVoicePath() const {
  QRVN_CHECK_UI();
  // The live path wins, and the saved bank JSON is parsed only when there is none.
  if (!mPatch.CurrentVoicePath().empty()) return mPatch.CurrentVoicePath();
  const std::string text = mSavedState.GetBankStateJson();
  if (text.empty()) return {};
  const json state = ParseJsonText(text);
  // Each level is checked before the next is read, so unusable text gives an empty path:
  // {"patch":{"path":"a/b"}} yields a/b, while [] or an object without patch yields nothing.
  if (state.is_discarded() || !state.is_object()) return {};
  const auto patch = state.find("patch");
  if (patch == state.end() || !patch->is_object()) return {};
  return JsonStringMember(*patch, "path", "");
}

}  // namespace qrvn
