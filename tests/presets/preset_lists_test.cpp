// Browser lists and stepping through them.
#include "presets/preset_lists.h"

#include <gtest/gtest.h>

namespace qrvn {
namespace {

using nlohmann::json;

// Builds list entries from path and name pairs, deriving the built-in flag from the "builtin:"
// prefix.
std::vector<PresetListEntry> Entries(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<PresetListEntry> out;
  for (const auto& [path, name] : items) out.push_back({path, name, std::string_view(path).starts_with("builtin:")});
  return out;
}

// Byte order puts capitals first: "B" (0x42), then "a" (0x61), then "b" (0x62). The folder is part
// of the sort key but not of the shown name, so "a/z.qvv" sorts under "a" and is listed as "z".
TEST(PresetLists, ItemsAreOrderedByTheBytesOfTheirRelativeNames) {
  std::vector<PresetScanEntry> scan;
  for (const char* rel : {"b2.qvv", "a/z.qvv", "B.qvv"}) scan.push_back({std::filesystem::path("/lib") / rel, rel, {}, false});
  const FactoryPathSet factory = {"a/z.qvv"};
  // Summaries match the scan by index, in scan order and not in the sorted order of the result.
  // Slot 1, for a/z.qvv, stays empty, and that item gets no tags.
  std::vector<OptionalSummary> summaries(3);
  summaries[0] = PresetSummary{true, {"Warm"}};  // b2.qvv
  summaries[2] = PresetSummary{false, {}};       // B.qvv: no tag list
  const json list = BuildPresetListJson(scan, &summaries, factory);
  EXPECT_EQ(list, json::parse(R"([
    {"name": "B", "path": "B.qvv"},
    {"isFactory": true, "name": "z", "path": "a/z.qvv"},
    {"name": "b2", "path": "b2.qvv", "tags": ["Warm"]}])"));
  // Without summaries no item carries tags.
  EXPECT_FALSE(BuildPresetListJson(scan, nullptr, factory)[2].contains("tags"));
}

TEST(PresetLists, BuiltinItems) {
  EXPECT_EQ(MakeBuiltinInitVoiceItem(), json({{"isBuiltin", true}, {"name", "Init"}, {"path", "builtin:init"}}));
  json list = json::array();
  AppendBuiltinPerformances(list);
  // Must stop here on a wrong size: indexing a non-const JSON array past its end would extend it
  // with nulls.
  ASSERT_EQ(list.size(), 5u);
  const char* names[] = {"Init DUAL", "Init MONO8", "Init POLY4", "Init SINGLE", "Init SPLIT"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i], json({{"isBuiltin", true},
                             {"name", names[i]},
                             {"path", std::string("- Initialize/") + names[i] + ".qvp"}}));
  }
}

// Parsing replaces the old entries, and a value that is not an array leaves the list empty. An
// item without a name is kept with an empty one, but a missing or empty path drops it.
TEST(PresetLists, ParseKeepsObjectsWithAPath) {
  std::vector<PresetListEntry> entries = {{"old", "old", false}};
  ParsePresetListEntries(entries, json::parse(R"([{"name": "x"}, {"path": "a.qvv"}, 3, {"path": ""},
      {"path": "builtin:init", "name": "Init", "isBuiltin": true}])"));
  EXPECT_EQ(entries, (std::vector<PresetListEntry>{{"a.qvv", "", false}, {"builtin:init", "Init", true}}));
  ParsePresetListEntries(entries, json::object());
  EXPECT_TRUE(entries.empty());
}

// The candidates are the scope paths that are also listed, without repeats, and the step wraps
// around their count. From B (index 1 of 3), -4 gives -3, which wraps to 0, A. From A, 2147483647
// leaves 1 when divided by 3, so the result is B. An empty string means there is nowhere to go.
TEST(PresetNavigation, StepsWithinTheScope) {
  const auto entries = Entries({{"A", "A"}, {"B", "B"}, {"C", "C"}, {"F/x", "x"}, {"F/y", "y"}});
  const std::vector<std::string> abc = {"A", "B", "C"};
  const struct {
    std::vector<std::string> scope;
    std::string current;
    int32_t step;
    std::string expected;
  } cases[] = {
      {abc, "B", 1, "C"},
      {abc, "B", 2, "A"},
      {abc, "B", -4, "A"},
      {abc, "C", 1, "A"},    // wraps forward
      {abc, "A", -1, "C"},   // and backward
      {abc, "A", 2147483647, "B"},
      {{"A", "B", "A", "X"}, "A", 1, "B"},  // X is not listed; duplicates count once
      {{"A", "B", "A", "X"}, "A", 2, "A"},
      {{"A"}, "A", 1, ""},                  // alone in scope: no fallback to the folder
      {{"A", "B"}, "F/x", 1, "F/y"},        // not in scope: its folder
      {{"A", "B"}, "F/x", -1, "F/y"},
      {{}, "", 1, ""},
      {abc, "B", 0, ""},
      {{"A", "B"}, "Q", 1, ""},             // nowhere
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextPresetInNavScope(c.scope, entries, c.current, c.step), c.expected)
        << c.current << " " << c.step;
  }
  // With no entries every scope path is a candidate.
  EXPECT_EQ(NextPresetInNavScope({"P", "Q"}, {}, "P", 1), "Q");
}

// Folding case shows at the top level: by bytes "Zed" would come before "alpha", but folded it
// comes after.
TEST(PresetNavigation, StepsWithinTheFolderByFoldedName) {
  const auto entries = Entries({{"Bass/b.qvv", "b"},
                                {"Bass/A.qvv", "A"},
                                {"Bass/a2.qvv", "a2"},
                                {"Solo/only.qvv", "only"},
                                {"Zed.qvv", "Zed"},
                                {"alpha.qvv", "alpha"},
                                {"builtin:init", "Init"}});
  // The folder's order is A, a2, b, whatever the order of the entries, so one step back from A
  // wraps to b.
  EXPECT_EQ(NextPresetInSameFolder(entries, "Bass/A.qvv", 1), "Bass/a2.qvv");
  EXPECT_EQ(NextPresetInSameFolder(entries, "Bass/A.qvv", -1), "Bass/b.qvv");
  EXPECT_EQ(NextPresetInSameFolder(entries, "Bass/b.qvv", 1), "Bass/A.qvv");
  // Top-level voices by name, then the built-in Init, then round again.
  EXPECT_EQ(NextPresetInSameFolder(entries, "alpha.qvv", 1), "Zed.qvv");
  // Init comes last whatever its name; sorted by name it would fall between alpha and Zed.
  EXPECT_EQ(NextPresetInSameFolder(entries, "Zed.qvv", 1), "builtin:init");
  EXPECT_EQ(NextPresetInSameFolder(entries, "builtin:init", 1), "alpha.qvv");
  // A preset alone in its folder has no neighbour, so the result is empty and not the preset
  // itself. A path that is not listed gives the same result, even though its folder has entries.
  EXPECT_EQ(NextPresetInSameFolder(entries, "Solo/only.qvv", 1), "");
  EXPECT_EQ(NextPresetInSameFolder(entries, "Solo/only.qvv", -1), "");
  EXPECT_EQ(NextPresetInSameFolder(entries, "Bass/none.qvv", 1), "");
}

}  // namespace
}  // namespace qrvn
