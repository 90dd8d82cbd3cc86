/*
 * Tests the path a renamed factory preset takes through a user's library. A sound fingerprint
 * tells whether an old file still holds the shipped sound; the rename pass then deletes it, keeps
 * it as edited, or records its removal under the new path. Tags the user had set travel into the
 * document that the sync writes. The last tests follow the new path into favourite lists,
 * preferences and performance records, where it matters which of the two files exists.
 */
#include "library/factory_renames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/file_helpers.h"
#include "library/factory_presets.h"
#include "library_test_support.h"
#include "tx81z/performance_record.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Slurp;
using testing::WriteText;

std::string Text(const json& v) {
  std::string out;
  AppendSoundFingerprintText(v, out, true);
  return out;
}

TEST(SoundFingerprint, CanonicalTextsAndHash) {
  // Numbers are scaled by a million and written as whole numbers: 0.5455 becomes 545500 and the
  // integer 3 becomes 3000000, so integers and fractions share one form.
  EXPECT_EQ(Text(json(0.5455)), "n545500;");
  EXPECT_EQ(Text(json(3)), "n3000000;");
  EXPECT_EQ(Text(json(-2)), "n-2000000;");
  EXPECT_EQ(Text(json("ab")), "s2:ab");
  EXPECT_EQ(Text(json(nullptr)), "z");
  EXPECT_EQ(Text(json::array({true, false})), "[tf]");
  const json object = json::parse(R"({"b": [true, null], "a": 1})");
  EXPECT_EQ(Text(object), "{s1:an1000000;s1:b[tz]}");
  // Pins the hash itself. Rename entries hold fingerprints as plain text in sounds, so a change to
  // the canonical text or the hash would stop stored ones from matching.
  EXPECT_EQ(SoundFingerprint(object), "2b904e77c610e4cc");
}

TEST(SoundFingerprint, OutOfRangeNumbersTakeTheMinimumText) {
  // Scaled by a million, 9.3e12 becomes 9.3e18, past the signed 64-bit maximum of about 9.223e18,
  // while 9.2e12 still fits as 9.2e18. The json value holds infinity and NaN as numbers until it
  // is dumped.
  for (const double x : {1e30, -1e30, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 9.3e12}) {
    EXPECT_EQ(Text(json(x)), "n-9223372036854775808;") << x;
  }
  EXPECT_EQ(Text(json(9.2e12)), "n9200000000000000000;");
}

TEST(SoundFingerprint, MetaAndCreatedWithAreIgnoredOnlyAtTheTop) {
  const json base = json::parse(R"({"format": "com.quorvane.voice", "kind": "voice", "voice": {"x": 1}})");
  json tagged = base;
  tagged["meta"] = {{"tags", {"Lead"}}};
  tagged["createdWith"] = {{"version", "0.1.0"}};
  EXPECT_EQ(SoundFingerprint(base), SoundFingerprint(tagged));
  // Below the top level a key called meta is part of the sound like any other, so it changes the
  // fingerprint.
  json inner = base;
  inner["voice"]["meta"] = 1;
  EXPECT_NE(SoundFingerprint(base), SoundFingerprint(inner));
  json edited = base;
  edited["voice"]["x"] = 2;
  EXPECT_NE(SoundFingerprint(base), SoundFingerprint(edited));
}

TEST(FactoryRenameList, ParserSkipsBadEntriesAndTheProgramListIsEmpty) {
  EXPECT_EQ(kFactoryRenamesJson, "{\n  \"renames\": []\n}\n");
  EXPECT_TRUE(GetFactoryRenames().empty());
  // Four entries drop out: equal from and to, an empty to, a number as from, and one that is not
  // an object. Deeper down a bad sound or tag is just skipped, and tags that are not a list leave
  // the entry without tags.
  const auto list = ParseFactoryRenames(R"({"renames": [
    {"from": "a", "to": "a"}, {"from": "a", "to": ""}, {"from": 1, "to": "b"}, "x",
    {"from": "Voices/F/a.qvv", "to": "Voices/F/LD a.qvv", "sounds": ["1", 2, "3"], "tags": ["Lead", "Lead", 5]},
    {"from": "Voices/F/b.qvv", "to": "Voices/F/BA b.qvv", "tags": "Bass"}]})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sounds, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(list[0].tags, (TagList{"Lead"}));
  EXPECT_FALSE(list[1].tags.has_value());
  EXPECT_TRUE(ParseFactoryRenames("[]").empty());
  EXPECT_EQ(SortedTagList({"b", "a", "b", "B"}), (TagList{"B", "a", "b"}));
}

// Fixture for one rename from kFrom to kTo, both relative to the library root. Tests change copies
// of shipped, since Renames takes the expected fingerprint from shipped itself at the time of the
// call.
class FactoryRenames : public testing::LibraryFixture {
 protected:
  const std::string kFrom = "Voices/F/Old.qvv";
  const std::string kTo = "Voices/F/LD Old.qvv";
  json shipped = json::parse(R"({"format": "com.quorvane.voice", "kind": "voice", "name": "Old",
                                 "createdWith": {"name": "Quorvane", "version": "0.1.0"}, "voice": {"op1.x": 1}})");
  FactoryPathTest isFactory = [this](std::string_view p) { return p == kTo; };

  std::vector<FactoryRename> Renames(std::optional<TagList> tags) {
    return {FactoryRename{kFrom, kTo, {SoundFingerprint(shipped)}, std::move(tags)}};
  }
  void PutOld(const json& doc) { WriteText(lib.root / kFrom, DumpJsonPretty(doc)); }
};

TEST_F(FactoryRenames, UneditedOldFileIsDeletedAndDifferentUserTagsAreCarried) {
  json user = shipped;
  user["meta"] = {{"tags", {"Pad & Strings"}}};
  // Both changes lie in top-level meta and createdWith, which the fingerprint skips, so the file
  // still counts as unedited.
  user["createdWith"]["version"] = "1.0.2";
  PutOld(user);
  json state = json::object();
  const auto stats = ApplyFactoryRenames(lib.root, Renames(TagList{"Lead"}), state, isFactory);
  EXPECT_EQ(stats.replaced, 1);
  EXPECT_FALSE(fs::exists(lib.root / kFrom));
  ASSERT_EQ(stats.carriedTags.count(kTo), 1u);
  EXPECT_EQ(stats.carriedTags.at(kTo), (TagList{"Pad & Strings"}));
}

TEST_F(FactoryRenames, UserTagsEqualToTheRenameTagsAreNotCarried) {
  json user = shipped;
  // The repeated tag does not count as a difference: without repeats the list equals the one the
  // rename brings.
  user["meta"] = {{"tags", {"Lead", "Lead"}}};
  PutOld(user);
  json state = json::object();
  const auto stats = ApplyFactoryRenames(lib.root, Renames(TagList{"Lead"}), state, isFactory);
  EXPECT_EQ(stats.replaced, 1);
  EXPECT_TRUE(stats.carriedTags.empty());
}

TEST_F(FactoryRenames, EditedFilesStayAndMissingOnesCarryRemoved) {
  json edited = shipped;
  edited["voice"]["op1.x"] = 2;
  PutOld(edited);
  json state = json::object();
  auto stats = ApplyFactoryRenames(lib.root, Renames(std::nullopt), state, isFactory);
  EXPECT_EQ(stats.keptEdited, 1);
  EXPECT_TRUE(fs::exists(lib.root / kFrom));

  fs::remove(lib.root / kFrom);
  // The state knows the old path but the file is gone, which counts as removed by the user; the
  // new path inherits that.
  state = {{kFrom, "validated"}};
  stats = ApplyFactoryRenames(lib.root, Renames(std::nullopt), state, isFactory);
  EXPECT_EQ(stats.carriedRemoved, 1);
  EXPECT_EQ(state[kTo], "removed");
  state = {{kFrom, "validated"}, {kTo, "validated"}};
  stats = ApplyFactoryRenames(lib.root, Renames(std::nullopt), state, isFactory);
  EXPECT_EQ(stats.carriedRemoved, 0);
  EXPECT_EQ(state[kTo], "validated");
  // A "to" that is not a factory path is skipped without counting.
  stats = ApplyFactoryRenames(lib.root, Renames(std::nullopt), state, [](std::string_view) { return false; });
  EXPECT_EQ(stats.carriedRemoved + stats.replaced + stats.keptEdited + stats.failed, 0);
}

TEST_F(FactoryRenames, SyncWritesTheNewDocumentWithTheCarriedTags) {
  json user = shipped;
  user["meta"] = {{"tags", {"Pad & Strings"}}};
  PutOld(user);
  const std::string newText = DumpJsonPretty(json{{"format", "com.quorvane.voice"}, {"kind", "voice"}});
  const FactoryPresetEntry table[] = {{kTo, newText}};
  const auto renames = Renames(TagList{"Lead"});
  FactorySyncInputs inputs;
  inputs.presets = table;
  inputs.renames = &renames;
  FactoryPresets::Sync(lib.root, inputs);
  EXPECT_FALSE(fs::exists(lib.root / kFrom));
  const json written = json::parse(Slurp(lib.root / kTo));
  // The shipped document has no tags and the rename offers Lead, but the user's own tags win over
  // both.
  EXPECT_EQ(written["meta"]["tags"], json::array({"Pad & Strings"}));
  EXPECT_EQ(CountLog("FactoryPresets: renamed presets (replaced=1 keptEdited=0 carriedRemoved=0 failed=0)"), 1);
}

TEST_F(FactoryRenames, PathListsFollowRenamesWithoutDuplicates) {
  const std::vector<FactoryRename> renames = {{"Voices/F/Old.qvv", "Voices/F/LD Old.qvv", {}, std::nullopt}};
  std::vector<std::string> list = {"F/Old.qvv", "F/Other.qvv"};
  EXPECT_FALSE(RenamePresetPathList(list, "Voices", lib.root, renames));  // the new file does not exist yet
  // Renaming both old entries gives the same path twice; the first place is kept, so Old, Other,
  // Old becomes LD Old, Other.
  list.push_back("F/Old.qvv");
  WriteText(lib.voicesDir / "F" / "LD Old.qvv", "{}");
  EXPECT_TRUE(RenamePresetPathList(list, "Voices", lib.root, renames));
  EXPECT_EQ(list, (std::vector<std::string>{"F/LD Old.qvv", "F/Other.qvv"}));
  // Repeats go even when no rename applies, and the return value reports that the list changed.
  std::vector<std::string> dupes = {"a", "a"};
  EXPECT_TRUE(RenamePresetPathList(dupes, "Voices", lib.root, renames));
  EXPECT_EQ(dupes, (std::vector<std::string>{"a"}));
  WriteText(lib.voicesDir / "F" / "Old.qvv", "{}");  // edited old file kept: no move
  EXPECT_EQ(MapRenamedPresetPath("F/Old.qvv", "Voices", lib.root, renames), std::nullopt);
  EXPECT_EQ(MapRenamedPresetPath("F/Old.qvv", "Performances", lib.root, renames), std::nullopt);
}

TEST_F(FactoryRenames, PreferenceListsAndPartSourcesAreRewritten) {
  const std::vector<FactoryRename> renames = {{"Voices/F/Old.qvv", "Voices/F/LD Old.qvv", {}, std::nullopt}};
  WriteText(lib.voicesDir / "F" / "LD Old.qvv", "{}");
  const fs::path prefs = GetAppFolder() / "preferences.json";
  // The number in recentVoices makes that list unfit for rewriting, so it stays untouched as a
  // whole, and the log counts one list instead of two.
  WriteText(prefs, R"({"favoriteVoices": ["F/Old.qvv", "F/Old.qvv"], "recentVoices": ["F/Old.qvv", 3],
                       "theme": "dark"})");
  RenameFactoryPathsInPreferences(lib.root, renames);
  const json after = json::parse(Slurp(prefs));
  EXPECT_EQ(after["favoriteVoices"], json::array({"F/LD Old.qvv"}));
  EXPECT_EQ(after["recentVoices"], json::parse(R"(["F/Old.qvv", 3])"));
  EXPECT_EQ(after["theme"], "dark");
  EXPECT_EQ(CountLog("FactoryPresets: renamed paths in 1 preference list(s)"), 1);

  PerformanceRecord record;
  StorePartSourcePath(record.sources[2], "F/Old.qvv");
  StorePartSourceHardwareName(record.sources[2], "OLD");
  RenameFactoryPathsInPerformance(record, lib.root, renames);
  EXPECT_EQ(PartSourcePath(record.sources[2]), "F/LD Old.qvv");
  EXPECT_EQ(PartSourceHardwareName(record.sources[2]), "OLD");
}

}  // namespace
}  // namespace qrvn
