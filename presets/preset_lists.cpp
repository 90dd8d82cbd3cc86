/*
 * Builds the browser lists as JSON, reduces such lists to plain entries and finds the path a
 * number of steps from the current one. Scanned files are sorted and decorated first and built-in
 * items are appended afterwards. BuildPresetListEntries sends its lists through the same JSON and
 * parser, so both forms follow one set of rules. Stepping compares paths and keeps no state
 * between calls: it tries the given scope and falls back to the current preset's folder.
 */
#include "presets/preset_lists.h"

#include <algorithm>

#include "library/factory_presets.h"
#include "library/library_paths.h"
#include "library/preset_names.h"
#include "library/path_text.h"

namespace qrvn {

namespace {
// FindBuiltinPerformance accepts the same text for Init SINGLE, so this path means a voice only in
// the voice list.
constexpr std::string_view kBuiltinInitVoicePath = "builtin:init";

// Byte order with A-Z folded to a-z, bytes unsigned, a prefix first.
bool FoldedLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return ca < cb;
  }
  // Reached when one text begins with the other. Texts that differ only in case are not less
  // either way, so the caller needs a further tie-break.
  return a.size() < b.size();
}

// ((g + s) mod n + n) mod n, without overflow for any 32-bit step.
size_t WrapIndex(size_t g, int32_t step, size_t n) {
  const int64_t m = static_cast<int64_t>(n);
  // The remainder keeps the sign of a negative step, hence the second round: index 0, step -1 and
  // 5 items give -1, then 4. n must not be 0; both callers return earlier for fewer than two
  // items.
  const int64_t t = ((static_cast<int64_t>(g) + step) % m + m) % m;
  return static_cast<size_t>(t);
}
}  // namespace

void DecoratePresetListItem(nlohmann::json& item, const PresetScanEntry& entry, const FactoryPathSet& factorySet,
                            const OptionalSummary* summary) {
  if (factorySet.count(entry.relativeName) != 0) item["isFactory"] = true;
  // A tag list that is present but empty is still written, which keeps it distinct from having no
  // tag list.
  if (summary != nullptr && summary->has_value() && (*summary)->hasTagList) {
    item["tags"] = (*summary)->tags;
  }
}

nlohmann::json BuildPresetListJson(const std::vector<PresetScanEntry>& entries,
                                   const std::vector<OptionalSummary>* summaries, const FactoryPathSet& factorySet) {
  // Indices are sorted instead of the entries, because summaries[i] belongs to entries[i] in the
  // original order.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::string compares char_traits<char>, which orders bytes as unsigned.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries[a].relativeName < entries[b].relativeName; });
  nlohmann::json list = nlohmann::json::array();
  for (const size_t i : order) {
    nlohmann::json item = {{"name", PresetDisplayName(entries[i].path)}, {"path", entries[i].relativeName}};
    // Entries past the end of a shorter summaries list are treated as having no summary.
    const OptionalSummary* summary =
        (summaries != nullptr && i < summaries->size()) ? &(*summaries)[i] : nullptr;
    DecoratePresetListItem(item, entries[i], factorySet, summary);
    list.push_back(std::move(item));
  }
  return list;
}

nlohmann::json MakeBuiltinInitVoiceItem() {
  return {{"isBuiltin", true}, {"name", "Init"}, {"path", std::string(kBuiltinInitVoicePath)}};
}

nlohmann::json MakeBuiltinPerformanceItem(const BuiltinPerformanceEntry& entry) {
  return {{"isBuiltin", true},
          {"name", PresetDisplayName(std::filesystem::path(std::string(entry.name)))},
          {"path", std::string(entry.name)}};
}

void AppendBuiltinPerformances(nlohmann::json& list) {
  for (const BuiltinPerformanceEntry& entry : BuiltinInitPerformances()) list.push_back(MakeBuiltinPerformanceItem(entry));
}

// Unusable items are skipped one by one and do not spoil the rest. A missing name stays empty, and
// an "isBuiltin" that is no boolean counts as false.
void ParsePresetListEntries(std::vector<PresetListEntry>& entries, const nlohmann::json& list) {
  entries.clear();
  if (!list.is_array()) return;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const auto path = item.find("path");
    if (path == item.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) continue;
    PresetListEntry e;
    e.path = path->get<std::string>();
    const auto name = item.find("name");
    if (name != item.end() && name->is_string()) e.name = name->get<std::string>();
    const auto builtin = item.find("isBuiltin");
    e.isBuiltin = builtin != item.end() && builtin->is_boolean() && builtin->get<bool>();
    entries.push_back(std::move(e));
  }
}

void BuildPresetListEntries(const LibraryRoot& root, std::vector<PresetListEntry>& voices,
                            std::vector<PresetListEntry>& performances) {
  const FactoryPresetIndex& factory = GetFactoryPresetIndex();
  nlohmann::json voiceList = BuildPresetListJson(ListVoiceFiles(root.voicesDir, false), nullptr, factory.voices);
  // Added after the sort, so Init stays last whatever the files are called.
  voiceList.push_back(MakeBuiltinInitVoiceItem());
  nlohmann::json performanceList =
      BuildPresetListJson(ListPerformanceFiles(root, false), nullptr, factory.performances);
  AppendBuiltinPerformances(performanceList);
  ParsePresetListEntries(voices, voiceList);
  ParsePresetListEntries(performances, performanceList);
}

std::string NextPresetInSameFolder(const std::vector<PresetListEntry>& entries, const std::string& current,
                                   int32_t step) {
  if (current.empty() || entries.empty() || step == 0) return {};
  const std::string folder = ParentFolderOfPath(current);
  std::vector<const PresetListEntry*> siblings;
  for (const auto& e : entries) {
    // Only direct members of the folder count; presets in its subfolders have another parent.
    if (ParentFolderOfPath(e.path) == folder) siblings.push_back(&e);
  }
  // Files come before built-in items, then names without regard to case, then paths. The last rule
  // gives "Bass" and "bass" a fixed order, so repeated steps visit each sibling once per round.
  std::stable_sort(siblings.begin(), siblings.end(), [](const PresetListEntry* a, const PresetListEntry* b) {
    if (a->isBuiltin != b->isBuiltin) return !a->isBuiltin;
    if (FoldedLess(a->name, b->name)) return true;
    if (FoldedLess(b->name, a->name)) return false;
    return a->path < b->path;
  });
  size_t g = siblings.size();
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i]->path == current) {
      g = i;
      break;
    }
  }
  // An index equal to the size means that the current path is not in the list. A lone sibling
  // would only lead back to itself.
  if (g == siblings.size() || siblings.size() <= 1) return {};
  return siblings[WrapIndex(g, step, siblings.size())]->path;
}

std::string NextPresetInNavScope(const std::vector<std::string>& scope, const std::vector<PresetListEntry>& entries,
                                 const std::string& current, int32_t step) {
  // Without a current path or a step, the folder search returns "" as well.
  if (scope.empty() || current.empty() || step == 0) return NextPresetInSameFolder(entries, current, step);
  std::unordered_set<std::string> known;
  for (const auto& e : entries) known.insert(e.path);
  std::vector<std::string> candidates;
  std::unordered_set<std::string> taken;
  int64_t g = -1;
  for (const auto& path : scope) {
    // Paths that are not in the list are passed over, but with an empty list this filter is off
    // and the scope is taken as it is.
    if (!known.empty() && known.count(path) == 0) continue;
    // A repeated path keeps its first place only; a second one would make the current position
    // ambiguous.
    if (!taken.insert(path).second) continue;
    // The position counts kept paths only. For the scope A, X, A, B with X unknown and B current,
    // the candidates are A and B, the index is 1, and a step of 1 wraps to A.
    if (path == current) g = static_cast<int64_t>(candidates.size());
    candidates.push_back(path);
  }
  if (g < 0) return NextPresetInSameFolder(entries, current, step);
  // The current preset is in the scope but alone there, so the step ends here instead of moving on
  // to the folder.
  if (candidates.size() <= 1) return {};
  return candidates[WrapIndex(static_cast<size_t>(g), step, candidates.size())];
}

}  // namespace qrvn
