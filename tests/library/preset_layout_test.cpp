/*
 * Builds small libraries on disk, runs the layout migration over them and checks what moved, what
 * stayed and what was logged. The tests put files at legacy places, call PresetLayout::Migrate or
 * MigratePerformanceJsonFiles, then read the files back and count log lines. The log is kept for a
 * whole test, so a count after a second run also covers the first. The key test at the end works
 * on strings alone and mirrors the same moves for stored preset keys.
 */
#include "library/preset_layout.h"

#include <gtest/gtest.h>

#include "library/preset_tags.h"
#include "library_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::WriteText;

class PresetLayoutTest : public testing::LibraryFixture {
 protected:
  // Returns how many runs logged a summary of exactly n items, not how many items moved. The text
  // around the number keeps 1 from matching 11.
  int Moved(int n) { return CountLog("PresetLayout: moved " + std::to_string(n) + " item(s)"); }
};

TEST_F(PresetLayoutTest, LegacyVoiceFolderIsRenamedOrMerged) {
  WriteText(lib.root / "Voice" / "Bass" / "a.qvv", "A");
  PresetLayout::Migrate(lib);
  EXPECT_EQ(Slurp(lib.voicesDir / "Bass" / "a.qvv"), "A");
  EXPECT_FALSE(fs::exists(lib.root / "Voice"));
  EXPECT_EQ(Moved(1), 1);

  // Bass now exists on both sides, so the folders are merged file by file and a.qvv from the first
  // run has to survive.
  WriteText(lib.root / "Voice" / "Bass" / "b.qvv", "B");
  // A Voices folder nested in the legacy one is flattened: x.qvv lands directly in voicesDir, not
  // in Voices/Voices. With b.qvv that makes the two items counted below.
  WriteText(lib.root / "Voice" / "Voices" / "x.qvv", "X");
  PresetLayout::Migrate(lib);
  EXPECT_EQ(Slurp(lib.voicesDir / "Bass" / "b.qvv"), "B");
  EXPECT_EQ(Slurp(lib.voicesDir / "Bass" / "a.qvv"), "A");
  EXPECT_EQ(Slurp(lib.voicesDir / "x.qvv"), "X");
  EXPECT_FALSE(fs::exists(lib.root / "Voice"));
  EXPECT_EQ(Moved(2), 1);
}

TEST_F(PresetLayoutTest, LooseVoicesAndVoiceFoldersMoveOthersStay) {
  WriteText(lib.root / "x.qvv", "x");
  WriteText(lib.root / "x.qvp", "p");
  // The voice lies two levels down, yet MyFolder moves as a whole and counts as one item; with
  // x.qvv the run moves two. Notes holds no voice and the loose .qvp is no voice, so both stay.
  WriteText(lib.root / "MyFolder" / "sub" / "y.qvv", "y");
  WriteText(lib.root / "Notes" / "readme.txt", "n");
  // Tunings belongs to the current layout: a voice among its tables leaves it where it is.
  WriteText(lib.tuningsDir / "odd.qvv", "t");
  WriteText(lib.tuningsDir / "Just.qvocttune", "j");
  PresetLayout::Migrate(lib);
  EXPECT_TRUE(fs::exists(lib.voicesDir / "x.qvv"));
  EXPECT_TRUE(fs::exists(lib.root / "x.qvp"));
  EXPECT_TRUE(fs::exists(lib.voicesDir / "MyFolder" / "sub" / "y.qvv"));
  EXPECT_TRUE(fs::exists(lib.root / "Notes" / "readme.txt"));
  EXPECT_TRUE(fs::exists(lib.tuningsDir / "odd.qvv"));
  EXPECT_TRUE(fs::exists(lib.tuningsDir / "Just.qvocttune"));
  EXPECT_FALSE(fs::exists(lib.voicesDir / "Tunings"));
  EXPECT_EQ(Moved(2), 1);
  // Each move is named.
  EXPECT_NE(LogText().find("PresetLayout: moved " + (lib.root / "MyFolder").string() + " to " +
                           (lib.voicesDir / "MyFolder").string()),
            std::string::npos);
  // A second run finds nothing to do and logs nothing more.
  const std::string before = LogText();
  PresetLayout::Migrate(lib);
  EXPECT_EQ(LogText(), before);
}

TEST_F(PresetLayoutTest, IdenticalDuplicatesAreRemovedDifferingOnesStay) {
  // Same name and same bytes: the legacy copy is dropped, the emptied folder goes too, and the
  // removal counts as a moved item.
  WriteText(lib.root / "Voice" / "a.qvv", "same");
  WriteText(lib.voicesDir / "a.qvv", "same");
  PresetLayout::Migrate(lib);
  EXPECT_FALSE(fs::exists(lib.root / "Voice"));
  EXPECT_EQ(Moved(1), 1);

  // Same name but different bytes: neither file may be lost, so both stay where they are and the
  // legacy folder remains.
  WriteText(lib.root / "Voice" / "a.qvv", "mine");
  PresetLayout::Migrate(lib);
  EXPECT_EQ(Slurp(lib.root / "Voice" / "a.qvv"), "mine");
  EXPECT_EQ(Slurp(lib.voicesDir / "a.qvv"), "same");
}

TEST_F(PresetLayoutTest, NoUserFileIsEverReplaced) {
  // Every target holds a different file of the same name, or a folder, or a link.
  WriteText(lib.root / "Voice" / "a.qvv", "legacy a");
  WriteText(lib.voicesDir / "a.qvv", "user a");
  WriteText(lib.root / "Voice" / "Bass" / "b.qvv", "legacy b");
  WriteText(lib.voicesDir / "Bass" / "b.qvv", "user b");
  WriteText(lib.root / "c.qvv", "legacy c");
  fs::create_directories(lib.voicesDir / "c.qvv");
  WriteText(lib.root / "Performance" / "d.qvp", "legacy d");
  // The link's target does not exist, so a check that follows links would call this name free, and
  // a plain rename would then replace the link. The test expects one logged rename failure
  // instead, and no file created at "nowhere".
  fs::create_symlink(lib.root / "nowhere", lib.performancesDir / "d.qvp");
  PresetLayout::Migrate(lib);
  EXPECT_EQ(Slurp(lib.voicesDir / "a.qvv"), "user a");
  EXPECT_EQ(Slurp(lib.voicesDir / "Bass" / "b.qvv"), "user b");
  EXPECT_TRUE(fs::is_directory(lib.voicesDir / "c.qvv"));
  EXPECT_TRUE(fs::is_symlink(lib.performancesDir / "d.qvp"));
  EXPECT_FALSE(fs::exists(lib.root / "nowhere"));
  EXPECT_EQ(Slurp(lib.root / "Voice" / "a.qvv"), "legacy a");
  EXPECT_EQ(Slurp(lib.root / "Voice" / "Bass" / "b.qvv"), "legacy b");
  EXPECT_EQ(Slurp(lib.root / "c.qvv"), "legacy c");
  EXPECT_EQ(Slurp(lib.root / "Performance" / "d.qvp"), "legacy d");
  EXPECT_EQ(CountLog("PresetLayout: rename failed " + (lib.root / "Performance" / "d.qvp").string()), 1);
}

TEST_F(PresetLayoutTest, PerformanceJsonFilesBecomeQvpWhereFree) {
  const std::string perf = R"({"format": 1, "data": []})";
  WriteText(lib.performancesDir / "old.json", perf);
  WriteText(lib.performancesDir / "sub" / "two.json", perf);
  WriteText(lib.performancesDir / "kept.json", perf);
  WriteText(lib.performancesDir / "kept.qvp", "mine");
  WriteText(lib.performancesDir / "voice.json", R"({"format": "com.quorvane.voice", "kind": "voice"})");
  WriteText(lib.performancesDir / "broken.json", "{");
  // The predicate judges each file by its content: voice.json and broken.json are refused.
  // kept.json passes as a performance, but its .qvp name is taken, so only old.json and
  // sub/two.json make up the 2 in the log.
  MigratePerformanceJsonFiles(lib, IsPerformanceDocument);
  EXPECT_EQ(Slurp(lib.performancesDir / "old.qvp"), perf);
  EXPECT_EQ(Slurp(lib.performancesDir / "sub" / "two.qvp"), perf);
  EXPECT_TRUE(fs::exists(lib.performancesDir / "kept.json"));
  EXPECT_EQ(Slurp(lib.performancesDir / "kept.qvp"), "mine");
  EXPECT_TRUE(fs::exists(lib.performancesDir / "voice.json"));
  EXPECT_TRUE(fs::exists(lib.performancesDir / "broken.json"));
  EXPECT_EQ(CountLog("Performances: migrated 2 file(s) from .json to .qvp"), 1);
}

TEST(PresetLayoutKeys, MigrateLegacyPresetKey) {
  // The folder match is case-sensitive, so "voice/" is treated as an ordinary folder and goes
  // below Voices. A bare .qvv gets the Voices prefix while a bare .qvp is left alone, just as
  // Migrate treats loose files in the root. A prefix with nothing after it is returned unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Voice/a.qvv", "Voices/a.qvv"},         {"Voices/a.qvv", "Voices/a.qvv"},
      {"Performance/x.json", "Performances/x.qvp"}, {"Performances/y.qvp", "Performances/y.qvp"},
      {"Performances/z.json", "Performances/z.qvp"}, {"a.qvv", "Voices/a.qvv"},
      {"a.qvp", "a.qvp"},                      {"Performance/", "Performance/"},
      {"Performances/", "Performances/"},      {"voice/a.qvv", "Voices/voice/a.qvv"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(MigrateLegacyPresetKey(key), expected) << key;
}

}  // namespace
}  // namespace qrvn
