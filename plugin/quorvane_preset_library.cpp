// The library side of the preset actions: the library snapshot and the
// status object the page's browser and preset bar show, the browser's own
// operations (folder, refresh, scope, browser state, tags) and stepping
// through the presets from mapped controllers. UI thread only.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <mutex>

#include "editor/action_args.h"
#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "library/preset_scan.h"
#include "library/preset_summary_cache.h"
#include "library/preset_tags.h"
#include "platform/json_text.h"
#include "platform/shell_open.h"
#include "plugin/logger.h"
#include "plugin/quorvane.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/preset_lists.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Stands in the place of a file path for the built-in voice. PartObject shows it as Init, and
// setTags refuses it because there is no file to write to.
constexpr std::string_view kBuiltinInitVoice = "builtin:init";

// Uses the steady clock, so a change of the system time cannot distort the logged durations. The
// result keeps fractions of a millisecond.
double MillisecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The factory presets go into the library once per process, from whichever
// instance first finds the library readable; until then the sync stays due.
void SyncFactoryPresetsOnce(const fs::path& root) {
  // Function statics are shared by all instances in the process. The lock is held during the sync
  // itself, so a second instance waits until the files are in place before it goes on to list the
  // library.
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (done) return;
  FactoryPresets::Sync(root);
  done = true;
}

// Builds the string from the array's size and not from a terminator, so a name that fills the
// whole field is read correctly and trailing padding is kept.
std::string NameText(const HardwareName& name) { return std::string(name.data(), name.size()); }

// The name the page shows for a Performance: the built-in's or the file's
// display name, else the record's own 10 characters as they stand.
std::string PerformanceDisplayName(const std::string& path, const PerformanceRecord& record) {
  // The built-in names are tried first because they are not files, and their path must not be
  // treated as one.
  if (const auto builtin = FindBuiltinPerformance(path)) {
    return PresetDisplayName(fs::path(std::string(builtin->name)));
  }
  if (!path.empty()) return PresetDisplayName(Utf8ToPath(path));
  return NameText(record.pced.name);
}

// Describes one part for the page. The index is used unchecked in several arrays, so it has to lie
// from 0 to kPerformancePartCount - 1, as the loop in BuildPerformanceStateJson ensures.
json PartObject(const PerformanceRecord& record, int32_t part, bool vmemReceived) {
  const PcedPart& p = record.pced.parts[static_cast<size_t>(part)];
  const PartSource& source = record.sources[static_cast<size_t>(part)];
  const std::string sourcePath(PartSourcePath(source));
  std::string sourceName;
  // The name comes from the first source that applies: the built-in voice, then the file, then the
  // name held for a part with an empty path.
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
  // Stays an empty array until a voice bank has been received, so the page has no bank voices to
  // offer before then. Afterwards it holds each index from 0 to kVmemVoiceCount - 1.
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
  // A tuning table that is not present is sent as null, which the page can tell apart from a table
  // that is present and holds zeros.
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

// Lists the voice parameter indices the page may edit in a Performance. The four excluded below
// leave gaps, so a position in the list is not the parameter index: position 94 holds 95.
json EditableParameters() {
  json list = json::array();
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    if (i != 94 && i != 97 && i != 98 && i != 102) list.push_back(i);
  }
  return list;
}

}  // namespace

// ---- Status object -------------------------------------------------------------

void Quorvane::BuildPerformanceStateJson(json& object) {
  // Adds the current state to an object the caller supplies and leaves its unrelated members in
  // place. That lets the small status message and the full library snapshot share it.
  const int32_t polyphony = GetPolyphonyVoices();
  std::string path;
  {
    // One lock spans all the Performance fields, so the flags, generation, name and parts sent to
    // the page describe the same state.
    std::lock_guard<StateMutex> lock(mStateMutex);
    const bool active = mPerformanceOn;
    const bool dormant = !active && mHasDormantPerformance;
    object["performanceActive"] = active;
    // Sent as text, the form in which ApplyPerformanceEdit takes a generation back. It also avoids
    // rounding where a reader holds JSON numbers as doubles.
    object["performanceGeneration"] = std::to_string(mPerformanceGeneration);
    object["polyphony"] = polyphony;
    // Compares the parts' note limits with the polyphony read above. It is false while no
    // Performance is active, whatever the dormant one would need.
    object["performanceOverCapacity"] =
        active && !MaxNotesFitPolyphony(mActivePerformance.pced.parts, polyphony);
    object["performanceDormant"] = dormant;
    // Edited effects count only while the Performance is active. With the record unedited and the
    // effects edited, this is true in Performance mode and false once a single is selected.
    object["performanceDirty"] = mPerformanceDirty || (active && mPerformanceEffectsEdited.load());
    object["hardwareVmemReceived"] = mReceivedVmemBank.valid;
    object["hardwarePmemReceived"] = mReceivedPmemBank.valid;
    object["hardwareBasicChannel"] = mSystemSetup.basicReceiveChannel;
    if (dormant) object["performanceDormantName"] = PerformanceDisplayName(mPerformancePath, mDormantPerformance);
    // Copied so that the path can still be used after the lock is released.
    path = mPerformancePath;
    if (active) {
      const PerformanceRecord& r = mActivePerformance;
      object["performanceName"] = PerformanceDisplayName(mPerformancePath, r);
      object["performanceMultiTimbral"] = r.multiTimbral;
      object["performanceSolo"] = mSoloPart.load(std::memory_order_relaxed);
      json parts = json::array();
      for (int32_t part = 0; part < kPerformancePartCount; ++part) {
        parts.push_back(PartObject(r, part, mReceivedVmemBank.valid));
      }
      object["performanceParts"] = std::move(parts);
      object["performanceCommon"] = CommonObject(r);
      object["performanceEditableParameters"] = EditableParameters();
    }
  }
  // The library reference asks the file system, so it is made outside the lock.
  object.erase("performancePath");
  // The page gets a built-in's own name, and a path relative to the performances folder for a
  // file. With an empty path the member stays absent, because the erase above also removed any
  // earlier value.
  if (const auto builtin = FindBuiltinPerformance(path)) {
    object["performancePath"] = std::string(builtin->name);
  } else if (!path.empty()) {
    object["performancePath"] = GetPerformanceRelativePath(Utf8ToPath(path), GetLibraryRoot().performancesDir);
  }
  // A selected port is named only while it is open. An empty string therefore means not connected,
  // even if a port has been chosen.
  object["hardwareOutPort"] = mLink.LinkOutOpen() ? mLink.GetSelectedLinkOutPort() : std::string();
  object["hardwareInPort"] = mLink.LinkInOpen() ? mLink.GetSelectedLinkInPort() : std::string();
  object["hardwareMode"] = mLink.GetHardwareMode() == kHardwareModeSingle        ? "single"
                           : mLink.GetHardwareMode() == kHardwareModePerformance ? "performance"
                                                                       : "unknown";
  // Values below -99 mean that no tuning is known and are sent as null. So -100 becomes null,
  // while -99 is still sent as a number.
  if (mLink.GetHardwareMasterTune() < -99) {
    object["hardwareMasterTune"] = nullptr;
  } else {
    object["hardwareMasterTune"] = mLink.GetHardwareMasterTune();
  }
}

// Uses the same message tag as the full snapshot but carries no voice or performance lists, so it
// can be sent without scanning the library.
void Quorvane::SendPresetLibraryStatus() {
  json object = json::object();
  BuildPerformanceStateJson(object);
  SendJsonMessage(kMsgTagPresetLibrary, object);
}

// ---- Library snapshot ------------------------------------------------------------

void Quorvane::SendPresetLibrarySnapshot() {
  // Scans the library, sends it to the page together with the current state, and refreshes the
  // entry lists StepPreset walks through. An unreadable root does not stop the message; the page
  // still gets it, with the error added.
  const auto t0 = std::chrono::steady_clock::now();
  const LibraryRoot root = GetLibraryRoot();
  // Opening the folder is only a test of access. The error_code form reports a failure without
  // throwing, and the iterator is gone at the end of its block.
  std::error_code probe;
  { fs::directory_iterator it(root.root, probe); }
  std::string detail;
  if (probe) {
    detail = ErrorCodeText(probe);
    Logger::Instance().Log("PresetLibrary access error: %s (%d) root=%s", detail.c_str(), probe.value(),
                           PathToUtf8(root.root).c_str());
  }
  const auto t1 = std::chrono::steady_clock::now();
  // Skipped when the root cannot be read, which keeps the once-only flag unset so that a later
  // snapshot can try again.
  if (!probe) SyncFactoryPresetsOnce(root.root);
  const double factorySyncMs = MillisecondsSince(t1);

  const auto t2 = std::chrono::steady_clock::now();
  const bool tags = mIncludeTags;
  const std::vector<PresetScanEntry> voices = ListVoiceFiles(root.voicesDir, tags);
  const std::vector<PresetScanEntry> performances = ListPerformanceFiles(root, tags);
  size_t filesRead = 0;
  std::vector<OptionalSummary> voiceSummaries;
  std::vector<OptionalSummary> performanceSummaries;
  // Summaries are built only once tags have been asked for. Until then no preset is opened for
  // them, and the lists below are given a null pointer.
  if (tags) {
    std::vector<OptionalSummary> all = BuildPresetSummaries(voices, performances, &filesRead);
    // The combined result holds the voices first and then the performances. With 3 voices and 2
    // performances, the first 3 entries go to the voices and the other 2 to the performances. The
    // min keeps the split inside the vector should fewer entries come back.
    const auto split = all.begin() + static_cast<std::ptrdiff_t>(std::min(voices.size(), all.size()));
    voiceSummaries.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(split));
    performanceSummaries.assign(std::make_move_iterator(split), std::make_move_iterator(all.end()));
  }
  const FactoryPresetIndex& factory = GetFactoryPresetIndex();
  json voiceList = BuildPresetListJson(voices, tags ? &voiceSummaries : nullptr, factory.voices);
  // Added after the scanned files, so the built-in voice is in the list even when the folder is
  // empty or unreadable. The logged voice count includes it.
  voiceList.push_back(MakeBuiltinInitVoiceItem());
  json performanceList =
      BuildPresetListJson(performances, tags ? &performanceSummaries : nullptr, factory.performances);
  AppendBuiltinPerformances(performanceList);
  const double scanMs = MillisecondsSince(t2);
  const size_t voiceCount = voiceList.size();
  const size_t performanceCount = performanceList.size();
  // Has to happen before the lists are moved into the message below, which leaves them without
  // their contents. The two counts above are taken early for the same reason.
  ParsePresetListEntries(mVoiceEntries, voiceList);
  ParsePresetListEntries(mPerformanceEntries, performanceList);

  json message = {{"presetRoot", PathToUtf8(root.root)},
                  {"voices", std::move(voiceList)},
                  {"performances", std::move(performanceList)}};
  if (probe) {
    message["accessError"] = true;
    message["accessErrorDetail"] = detail;
  }
  BuildPerformanceStateJson(message);

  const auto t3 = std::chrono::steady_clock::now();
  std::string text = DumpJsonCompact(message);
  SendArbitraryMsgFromDelegate(kMsgTagPresetLibrary, static_cast<int>(text.size()), text.data());
  const double sendMs = MillisecondsSince(t3);
  Logger::Instance().Log(
      "PresetLibrary snapshot: %zu voices + %zu performances, %zu bytes json, %.1f ms (factorySync %.1f / scan %.1f, "
      "tags %s, %zu files read / send %.1f)",
      voiceCount, performanceCount, text.size(), MillisecondsSince(t0), factorySyncMs, scanMs, tags ? "on" : "off",
      filesRead, sendMs);
  // Moved only now, since sending and logging both still read the text. The member then holds
  // exactly what the page was last sent.
  mLibrarySnapshotJson = std::move(text);
}

// ---- Browser operations -----------------------------------------------------------

bool Quorvane::HandleLibraryActions(const std::string& operation, const json& request) {
  // The return value tells whether the operation belongs here, not whether it succeeded: a refused
  // setTags also returns true. Any kind other than performance is taken as voice.
  if (operation == "setNavScope") {
    std::vector<std::string>& scope =
        JsonStringMember(request, "kind", "") == "performance" ? mPerformanceNavScope : mVoiceNavScope;
    // Cleared before the request is read, so a missing or malformed path list leaves an empty
    // scope and not the previous one. Entries that are not strings are skipped.
    scope.clear();
    const auto paths = request.find("paths");
    if (paths != request.end() && paths->is_array()) {
      for (const auto& p : *paths) {
        if (p.is_string()) scope.push_back(p.get<std::string>());
      }
    }
    return true;
  }
  if (operation == "setBrowserState") {
    const auto state = request.find("state");
    // Anything but an object resets the stored browser state to null.
    mBrowserState = (state != request.end() && state->is_object()) ? *state : json(nullptr);
    return true;
  }
  if (operation == "openLibraryFolder") {
    platform::ShellOpenPath(PathToUtf8(GetLibraryRoot().root));
    return true;
  }
  if (operation == "refreshLibrary") {
    // Only ever switches tags on. A later refresh without the argument keeps them, so the page
    // need not repeat it.
    if (ActionArgBool(request, "includeTags", false)) mIncludeTags = true;
    SendPresetLibrarySnapshot();
    return true;
  }
  if (operation == "setTags") {
    const bool isPerformance = JsonStringMember(request, "kind", "") == "performance";
    const std::string path = JsonStringMember(request, "path", "");
    // Sends the error and returns true, so each check below can answer the page and leave in one
    // statement.
    const auto refuse = [&](const std::string& message) {
      ReplyPresetActionError(operation, isPerformance, path, message);
      return true;
    };
    constexpr const char* kCannotTag = "This preset cannot be tagged";
    if (path.empty() || path == kBuiltinInitVoice) return refuse(kCannotTag);
    if (isPerformance && FindBuiltinPerformance(path)) return refuse(kCannotTag);
    fs::path file;
    const fs::path& base = isPerformance ? mActionLibrary.performancesDir : mActionLibrary.voicesDir;
    // The path comes from the page and is resolved against the folder for its kind. A path that
    // does not resolve is refused before anything is opened.
    if (!ResolveLibraryRelativePath(path, base, file)) return refuse(kCannotTag);
    // The extension must match the kind, so a voice file named in a performance request is
    // refused, and the other way round. Upper case extensions pass because the comparison uses the
    // lower case form.
    if (LowerCaseExtension(file) != (isPerformance ? ".qvp" : ".qvv")) return refuse(kCannotTag);
    if (!IsExistingRegularFile(file)) return refuse("Failed to read file: " + PathToUtf8(file));
    // A link is the user's own: the tags go into the file it leads to, which
    // must lie inside the library; the link itself stays a link.
    std::error_code ec;
    // Resolves links and relative steps to the real file, so the test below judges where the write
    // would land. The relative path it yields is not needed further.
    const fs::path target = fs::canonical(file, ec);
    fs::path inside;
    if (ec || !GetPathInsideFolder(target, mActionLibrary.root, inside)) return refuse(kCannotTag);
    // Stays without a value when the request holds no tag array. That is kept apart from an empty
    // list, and the reply repeats the difference as null or an empty array.
    std::optional<TagList> tags;
    const auto list = request.find("tags");
    if (list != request.end() && list->is_array()) tags = ParseTagList(*list);
    std::string error;
    if (!WritePresetTags(target, tags, error)) return refuse(error);
    // Dropped only after the write succeeded, so the next snapshot reads the new tags. When a link
    // was followed, the file may be cached under either path, so both entries go.
    GetPresetSummaryCache().Invalidate(file);
    if (target != file) GetPresetSummaryCache().Invalidate(target);
    ActionReply reply = MakeActionOk(operation);
    reply["presetKind"] = isPerformance ? "performance" : "voice";
    reply["path"] = path;
    reply["tags"] = tags ? json(*tags) : json(nullptr);
    SendPresetActionResult(reply);
    return true;
  }
  return false;
}

// ---- Navigation ----------------------------------------------------------------

std::string Quorvane::GetCurrentVoicePath() const {
  // The path set directly wins. Otherwise it is taken from the patch entry of the saved bank
  // state, and text that is empty, unreadable or of another shape gives an empty path.
  if (!mCurrentVoicePath.empty()) return mCurrentVoicePath;
  const std::string text = GetBankStateJson();
  if (text.empty()) return {};
  const json state = ParseJsonText(text);
  if (state.is_discarded() || !state.is_object()) return {};
  const auto patch = state.find("patch");
  if (patch == state.end() || !patch->is_object()) return {};
  return JsonStringMember(*patch, "path", "");
}

std::string Quorvane::GetPerformanceRelativePath(const fs::path& file, const fs::path& performancesDir) {
  return JsonStringMember(MakePresetFileRef(file, performancesDir), "path", "");
}

// Changes only the patch entry of a bank state that already exists; empty or unreadable text is
// left as it is. The lock spans reading, changing and writing back, so an update made in between
// cannot be lost.
void Quorvane::StoreBankStatePatch(const json& fileRef) {
  std::lock_guard<std::mutex> lock(mBankStateMutex);
  if (mBankStateJson.empty()) return;
  json state = ParseJsonText(mBankStateJson);
  if (state.is_discarded() || !state.is_object()) return;
  state["patch"] = fileRef;
  mBankStateJson = DumpJsonCompact(state);
}

// Moves from the current preset to another within the scope the browser last set, among voices or
// performances depending on the mode.
void Quorvane::StepPreset(int32_t steps) {
  bool active = false;
  std::string performancePath;
  {
    std::lock_guard<StateMutex> lock(mStateMutex);
    // Mode and path are read under one lock, so a switch in between cannot pair the path of one
    // state with the mode of another.
    active = mPerformanceOn;
    performancePath = mPerformancePath;
  }
  if (mVoiceEntries.empty() || mPerformanceEntries.empty()) {
    // Lets stepping work before any snapshot has filled the lists, for instance when the page has
    // not been opened. Both are rebuilt if either is empty.
    BuildPresetListEntries(GetLibraryRoot(), mVoiceEntries, mPerformanceEntries);
  }
  std::string next;
  std::string operation;
  if (!active) {
    const std::string current = GetCurrentVoicePath();
    // Without a current preset there is no position to step from, so nothing happens. The
    // Performance branch does the same.
    if (current.empty()) return;
    next = NextPresetInNavScope(mVoiceNavScope, mVoiceEntries, current, steps);
    operation = "loadVoice";
  } else {
    if (performancePath.empty()) return;
    const auto builtin = FindBuiltinPerformance(performancePath);
    // The entries hold built-in names and library-relative paths, so the stored path is brought
    // into that form before it is looked up.
    const std::string current = builtin ? std::string(builtin->name)
                                        : GetPerformanceRelativePath(Utf8ToPath(performancePath),
                                                                     GetLibraryRoot().performancesDir);
    next = NextPresetInNavScope(mPerformanceNavScope, mPerformanceEntries, current, steps);
    operation = "loadPerformance";
  }
  if (next.empty()) return;
  // Goes through the same entry as a request from the page, as text such as
  // {"operation":"loadVoice","path":"..."}, so stepping needs no loading code of its own.
  HandlePresetAction(DumpJsonCompact(json{{"operation", operation}, {"path", next}}));
}

}  // namespace qrvn
