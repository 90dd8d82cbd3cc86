// The library side of the preset actions: the library snapshot and the
// status object the page's browser and preset bar show, the browser's own
// operations (folder, refresh, scope, browser state, tags) and stepping
// through the presets from mapped controllers. UI thread only.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <mutex>

#include "editor/protocol/action_args.h"
#include "editor/protocol/msg_tags.h"
#include "library/factory_presets.h"
#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/path_text.h"
#include "library/preset_names.h"
#include "library/preset_scan.h"
#include "library/preset_summary_cache.h"
#include "library/preset_tags.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/shell_open.h"
#include "platform/logger.h"
#include "plugin/performance/performance_handoff.h"
#include "plugin/presets/preset_actions.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"
#include "presets/preset_lists.h"
#include "tx81z/performance_formats.h"

namespace qrvn {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Answers the page's requests about the preset library and steps through presets. A snapshot lists
// the preset files, adds the built-in items, parses both lists into mVoiceEntries and
// mPerformanceEntries, and sends the JSON to the page, keeping the same text in
// mLibrarySnapshotJson. StepPreset moves through those entries within the scope that setNavScope
// stored, then hands the preset it lands on to HandlePresetAction as a load request. Setting tags
// rewrites one file and drops its cached summary, but sends no new snapshot.
constexpr std::string_view kBuiltinInitVoice = "builtin:init";

// The steady clock only moves forward, so a change of the system time cannot distort the durations
// in the log.
double MillisecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The factory presets go into the library once per process, from whichever
// instance first finds the library readable; until then the sync stays due,
// and so it does while documents could not be written (a full disk): each
// listing tries again until the set is whole. Gives the last sync's result.
FactorySyncResult SyncFactoryPresetsOnce(const fs::path& root) {
  // These statics are shared by every instance in the process. The lock is held through the whole
  // sync, so a second instance asking meanwhile waits and then gets the finished result instead of
  // writing the same files.
  static std::mutex mutex;
  static bool done = false;
  static FactorySyncResult last;
  std::lock_guard<std::mutex> lock(mutex);
  if (done) return last;
  last = FactoryPresets::Sync(root);
  // What writers killed in an earlier run left in the program's own folders
  // goes now (the library's folders are cleaned by every scan).
  platform::RemoveStaleTempFiles(GetAppFolder());
  // This stands before done is set, so the cleaning is repeated with each new attempt while the
  // factory set is incomplete.
  platform::RemoveStaleTempFiles(GetPresetSummaryCachePath().parent_path());
  // Only a complete result ends the attempts. An incomplete one is still returned, so the snapshot
  // can report it, and the next call syncs again.
  done = last.Complete();
  return last;
}

}  // namespace

// ---- Library snapshot ------------------------------------------------------------

void PresetActions::SendPresetLibrarySnapshot() {
  const auto t0 = std::chrono::steady_clock::now();
  const LibraryRoot root = GetLibraryRoot();
  // Opening the folder with an error code tests access without throwing. The inner braces close
  // the iterator at once, since only the code is wanted.
  std::error_code probe;
  { fs::directory_iterator it(root.root, probe); }
  std::string detail;
  if (probe) {
    detail = ErrorCodeText(probe);
    Logger::Instance().Log("PresetLibrary access error: %s (%d) root=%s", detail.c_str(), probe.value(),
                           PathToUtf8(root.root).c_str());
  }
  const auto t1 = std::chrono::steady_clock::now();
  // An unreadable root skips the sync and does not touch its done flag, so a later snapshot with a
  // readable root still makes the attempt.
  const FactorySyncResult factorySync = probe ? FactorySyncResult{} : SyncFactoryPresetsOnce(root.root);
  const double factorySyncMs = MillisecondsSince(t1);

  const auto t2 = std::chrono::steady_clock::now();
  // Without tags no summaries are built: the list builders get null instead of a summary list, and
  // filesRead stays 0 in the log.
  const bool tags = mIncludeTags;
  const std::vector<PresetScanEntry> voices = ListVoiceFiles(root.voicesDir, tags);
  const std::vector<PresetScanEntry> performances = ListPerformanceFiles(root, tags);
  size_t filesRead = 0;
  std::vector<OptionalSummary> voiceSummaries;
  std::vector<OptionalSummary> performanceSummaries;
  if (tags) {
    // One call covers both kinds, voices first, so the result is cut at the voice count. With 3
    // voices and 2 performances, summaries 0 to 2 go to the voices and 3 to 4 to the performances.
    // The min keeps the cut inside the vector should fewer come back.
    std::vector<OptionalSummary> all = BuildPresetSummaries(voices, performances, &filesRead);
    const auto split = all.begin() + static_cast<std::ptrdiff_t>(std::min(voices.size(), all.size()));
    voiceSummaries.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(split));
    performanceSummaries.assign(std::make_move_iterator(split), std::make_move_iterator(all.end()));
  }
  const FactoryPresetIndex& factory = GetFactoryPresetIndex();
  json voiceList = BuildPresetListJson(voices, tags ? &voiceSummaries : nullptr, factory.voices);
  // The built-in items join before the lists are parsed, so stepping can reach them like files,
  // and the counts in the log include them.
  voiceList.push_back(MakeBuiltinInitVoiceItem());
  json performanceList =
      BuildPresetListJson(performances, tags ? &performanceSummaries : nullptr, factory.performances);
  AppendBuiltinPerformances(performanceList);
  const double scanMs = MillisecondsSince(t2);
  // The counts and the parsed entries must be taken here, because building the message moves both
  // lists away.
  const size_t voiceCount = voiceList.size();
  const size_t performanceCount = performanceList.size();
  ParsePresetListEntries(mVoiceEntries, voiceList);
  ParsePresetListEntries(mPerformanceEntries, performanceList);

  json message = {{"presetRoot", PathToUtf8(root.root)},
                  {"voices", std::move(voiceList)},
                  {"performances", std::move(performanceList)}};
  // A failed probe does not stop the snapshot: the page still gets its message, with the reason
  // beside whatever the lists hold.
  if (probe) {
    message["accessError"] = true;
    message["accessErrorDetail"] = detail;
  }
  if (!factorySync.Complete())
    message["factorySetIncomplete"] = {{"notWritten", factorySync.notWritten}, {"reason", factorySync.reason}};
  // The host adds its members to the same object, so this has to come before the message is turned
  // into text.
  mHost.BuildPerformanceStateJson(message);

  const auto t3 = std::chrono::steady_clock::now();
  std::string text = DumpJsonCompact(message);
  mHost.SendPageText(kMsgTagPresetLibrary, text);
  const double sendMs = MillisecondsSince(t3);
  Logger::Instance().Log(
      "PresetLibrary snapshot: %zu voices + %zu performances, %zu bytes json, %.1f ms (factorySync %.1f / scan %.1f, "
      "tags %s, %zu files read / send %.1f)",
      voiceCount, performanceCount, text.size(), MillisecondsSince(t0), factorySyncMs, scanMs, tags ? "on" : "off",
      filesRead, sendMs);
  // The text is moved only now, because the sending and the size in the log still needed it.
  mLibrarySnapshotJson = std::move(text);
}

// ---- Browser operations -----------------------------------------------------------

bool PresetActions::HandleLibraryActions(const std::string& operation, const json& request) {
  // The new scope replaces the old one completely. A request without a "paths" array leaves it
  // empty, entries that are not strings are skipped, and any kind other than "performance" means
  // voices.
  if (operation == "setNavScope") {
    std::vector<std::string>& scope =
        JsonStringMember(request, "kind", "") == "performance" ? mPerformanceNavScope : mVoiceNavScope;
    scope.clear();
    const auto paths = request.find("paths");
    if (paths != request.end() && paths->is_array()) {
      for (const auto& p : *paths) {
        if (p.is_string()) scope.push_back(p.get<std::string>());
      }
    }
    return true;
  }
  // A state that is absent or not an object is stored as null, so mBrowserState is set to either
  // an object or null here.
  if (operation == "setBrowserState") {
    const auto state = request.find("state");
    mBrowserState = (state != request.end() && state->is_object()) ? *state : json(nullptr);
    return true;
  }
  if (operation == "openLibraryFolder") {
    platform::ShellOpenPath(PathToUtf8(GetLibraryRoot().root));
    return true;
  }
  if (operation == "refreshLibrary") {
    // The flag is only ever switched on here: a later refresh without "includeTags" keeps sending
    // tags.
    if (ActionArgBool(request, "includeTags", false)) mIncludeTags = true;
    SendPresetLibrarySnapshot();
    return true;
  }
  if (operation == "setTags") {
    const bool isPerformance = JsonStringMember(request, "kind", "") == "performance";
    const std::string path = JsonStringMember(request, "path", "");
    // Returns true because a refused request has still been handled; the error itself goes out in
    // the reply.
    const auto refuse = [&](const std::string& message) {
      ReplyPresetActionError(operation, isPerformance, path, message);
      return true;
    };
    constexpr const char* kCannotTag = "This preset cannot be tagged";
    // Built-in presets are named by an identifier and have no file that could take tags, so they
    // are turned away before the path is resolved.
    if (path.empty() || path == kBuiltinInitVoice) return refuse(kCannotTag);
    if (isPerformance && FindBuiltinPerformance(path)) return refuse(kCannotTag);
    fs::path file;
    const fs::path& base = isPerformance ? mActionLibrary.performancesDir : mActionLibrary.voicesDir;
    if (!ResolveLibraryRelativePath(path, base, file)) return refuse(kCannotTag);
    // The extension has to fit the kind in the request, so a voice file is not written as a
    // Performance. It is compared in lower case, so ".QVV" passes for a voice.
    if (LowerCaseExtension(file) != (isPerformance ? ".qvp" : ".qvv")) return refuse(kCannotTag);
    if (!IsExistingRegularFile(file)) return refuse("Failed to read file: " + PathToUtf8(file));
    // A link is the user's own: the tags go into the file it leads to, which
    // must lie inside the library; the link itself stays a link.
    std::error_code ec;
    const fs::path target = fs::canonical(file, ec);
    fs::path inside;
    if (ec || !GetPathInsideFolder(target, mActionLibrary.root, inside)) return refuse(kCannotTag);
    // If "tags" is absent or not an array, this stays without a value; the writer receives it that
    // way and the reply carries null.
    std::optional<TagList> tags;
    const auto list = request.find("tags");
    if (list != request.end() && list->is_array()) tags = ParseTagList(*list);
    std::string error;
    if (!WritePresetTags(target, tags, error)) return refuse(error);
    // This follows a successful write. When a link was followed, both paths are dropped, so that
    // neither name of the file keeps a summary from before the write.
    GetPresetSummaryCache().Invalidate(file);
    if (target != file) GetPresetSummaryCache().Invalidate(target);
    ActionReply reply = MakeActionOk(operation);
    reply["presetKind"] = isPerformance ? "performance" : "voice";
    reply["path"] = path;
    reply["tags"] = tags ? json(*tags) : json(nullptr);
    mHost.SendPresetActionResult(reply);
    return true;
  }
  return false;
}

// ---- Navigation ----------------------------------------------------------------

std::string PresetActions::GetPerformanceRelativePath(const fs::path& file, const fs::path& performancesDir) {
  return JsonStringMember(MakePresetFileRef(file, performancesDir), "path", "");
}

void PresetActions::StepPreset(int32_t steps) {
  const PerformanceSideCopy side = mHost.ReadPerformanceSide(false);
  const bool active = side.active;
  const std::string& performancePath = side.path;
  // Stepping can come before any snapshot has filled the lists, so they are built on demand. One
  // empty list is enough to rebuild both; otherwise the entries of the last snapshot are used.
  if (mVoiceEntries.empty() || mPerformanceEntries.empty()) {
    BuildPresetListEntries(GetLibraryRoot(), mVoiceEntries, mPerformanceEntries);
  }
  std::string next;
  std::string operation;
  if (!active) {
    const std::string current = mHost.GetCurrentVoicePath();
    // Without a current path there is no place to step from, so nothing happens. The Performance
    // branch does the same.
    if (current.empty()) return;
    next = NextPresetInNavScope(mVoiceNavScope, mVoiceEntries, current, steps);
    operation = "loadVoice";
  } else {
    if (performancePath.empty()) return;
    // A built-in Performance is looked up by its name. For any other, the stored file path is
    // first made relative to the performances folder.
    const auto builtin = FindBuiltinPerformance(performancePath);
    const std::string current = builtin ? std::string(builtin->name)
                                        : GetPerformanceRelativePath(Utf8ToPath(performancePath),
                                                                     GetLibraryRoot().performancesDir);
    next = NextPresetInNavScope(mPerformanceNavScope, mPerformanceEntries, current, steps);
    operation = "loadPerformance";
  }
  if (next.empty()) return;
  // The step is sent as request text, such as operation "loadVoice" with a path, so it runs
  // through the same handler as other preset actions.
  HandlePresetAction(DumpJsonCompact(json{{"operation", operation}, {"path", next}}));
}

}  // namespace qrvn
