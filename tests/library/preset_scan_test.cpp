/*
 * Scans real folder trees for preset files and checks which entries are listed, under which
 * relative names, in which order and with which stamps. Most tests fill the fixture's library,
 * call ListVoiceFiles or ListPerformanceFiles and compare the names. Some tests repeat the scan
 * while ScopedUnknownEntryTypes hides the entry types, as the result must not depend on whether
 * the file system reports them. A scan also has side effects checked here: it deletes stale
 * temporary files and logs what it left out.
 */
#include "library/preset_scan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <set>

#include "library/library_paths.h"
#include "library_test_support.h"
#include "listing_fault.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUnknownEntryTypes;
using testing::WriteText;

// Keeps the order of the scan, so a direct comparison of the result also checks the order.
std::vector<std::string> Names(const std::vector<PresetScanEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.relativeName);
  return names;
}

class PresetScan : public testing::LibraryFixture {};

TEST_F(PresetScan, ListsWantedExtensionsBreadthFirstWithRelativeNames) {
  // An empty folder and a missing one both give an empty list, not an error.
  EXPECT_TRUE(ListVoiceFiles(lib.voicesDir, true).empty());
  EXPECT_TRUE(ListVoiceFiles(lib.root / "nowhere", true).empty());
  WriteText(lib.voicesDir / "Bass" / "Deep.qvv", "{}");
  WriteText(lib.voicesDir / "Bass" / "notes.txt", "x");
  WriteText(lib.voicesDir / "Top.QVV", "12345");
  WriteText(lib.voicesDir / "Pad.qvv.bak", "x");
  WriteText(lib.voicesDir / ".qvv", "x");
  const auto entries = ListVoiceFiles(lib.voicesDir, true);
  // Top.QVV comes first because the files of a folder are listed before its subfolders are
  // entered; the extension matches without regard to case.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Top.QVV", "Bass/Deep.qvv"}));
  EXPECT_EQ(entries[0].path, lib.voicesDir / "Top.QVV");
  EXPECT_TRUE(entries[0].stampValid);
  EXPECT_EQ(entries[0].stamp.size, 5u);
  EXPECT_GT(entries[0].stamp.ticks, 0);
  // Without stamps the entries keep a default FileStamp, so callers have to look at stampValid
  // before using it.
  for (const auto& e : ListVoiceFiles(lib.voicesDir, false)) {
    EXPECT_FALSE(e.stampValid);
    EXPECT_EQ(e.stamp, FileStamp{});
  }
}

TEST_F(PresetScan, RemovesStaleTemporaryFilesOfOurOwnAndListsTheRest) {
  // What writers killed mid-write left, in a subfolder too, and one still fresh.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (const fs::path rel : {".Deep.qvv.qrvn-tmp-1-1", "Bass/.Low.qvv.qrvn-tmp-2-2", "Bass/.Fresh.qvv.qrvn-tmp-3-3"}) {
    WriteText(lib.voicesDir / rel, "{");
    // Only the first two files are dated back ten minutes. The fresh one could belong to a writer
    // still at work, so the scan must leave it on disk, though it does not list it either.
    if (rel.filename().string().find("Fresh") == std::string::npos) fs::last_write_time(lib.voicesDir / rel, old);
  }
  WriteText(lib.voicesDir / "Bass" / "Deep.qvv", "{}");
  EXPECT_EQ(Names(ListVoiceFiles(lib.voicesDir, false)), (std::vector<std::string>{"Bass/Deep.qvv"}));
  EXPECT_FALSE(fs::exists(lib.voicesDir / ".Deep.qvv.qrvn-tmp-1-1"));
  EXPECT_FALSE(fs::exists(lib.voicesDir / "Bass" / ".Low.qvv.qrvn-tmp-2-2"));
  EXPECT_TRUE(fs::exists(lib.voicesDir / "Bass" / ".Fresh.qvv.qrvn-tmp-3-3"));
}

TEST_F(PresetScan, LinksAreFollowedOnceLoopsAddNothingTwiceAndLinksOutAreLeftOut) {
  WriteText(lib.voicesDir / "A" / "a.qvv", "{}");
  const fs::path outside = home.root / "Elsewhere";
  WriteText(outside / "o.qvv", "{}");
  // Leads back to the folder the scan started from. The walk ends only because visited folders are
  // remembered.
  fs::create_directory_symlink(lib.voicesDir, lib.voicesDir / "A" / "loop");
  fs::create_directory_symlink(lib.voicesDir / "A", lib.voicesDir / "again");
  fs::create_directory_symlink(outside, lib.voicesDir / "Linked");
  fs::create_symlink(outside / "o.qvv", lib.voicesDir / "file-link.qvv");
  auto names = Names(ListVoiceFiles(lib.voicesDir, true));
  // "A" and the link "again" are one folder: whichever the listing gives first
  // is walked. The links that lead out of the library are not listed: no
  // action would load what they reach.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == "A/a.qvv" || names[0] == "again/a.qvv") << names[0];
}

TEST_F(PresetScan, FileSystemsWithoutEntryTypesGiveTheSameList) {
  WriteText(lib.voicesDir / "Top.QVV", "12345");
  WriteText(lib.voicesDir / "Bass" / "Deep.qvv", "{}");
  WriteText(lib.voicesDir / "Bass" / "notes.txt", "x");
  WriteText(lib.voicesDir / "Bass" / "Sub" / "s.qvv", "{}");
  WriteText(lib.voicesDir / "Folder.qvv" / "in.qvv", "{}");  // a folder with a preset's extension is a folder
  const fs::path outside = home.root / "Elsewhere";
  WriteText(outside / "o.qvv", "{}");
  fs::create_directory_symlink(lib.voicesDir, lib.voicesDir / "Bass" / "loop");
  fs::create_directory_symlink(outside, lib.voicesDir / "Linked");
  fs::create_symlink(outside / "o.qvv", lib.voicesDir / "file-link.qvv");
  fs::create_symlink(home.root / "nowhere.qvv", lib.voicesDir / "dangling.qvv");
  // A pipe carries a preset's extension but is no regular file, so it must not be listed; neither
  // must the dangling link above.
  ASSERT_EQ(::mkfifo((lib.voicesDir / "pipe.qvv").c_str(), 0600), 0);

  const auto typed = ListVoiceFiles(lib.voicesDir, true);
  auto names = Names(typed);
  // Sorted for this comparison only, since the order within a folder is up to the file system.
  // typed itself keeps the scan order for the comparison with the untyped scans.
  std::sort(names.begin(), names.end());
  // The links out of the library ("Linked", "file-link.qvv") are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Bass/Deep.qvv", "Bass/Sub/s.qvv", "Folder.qvv/in.qvv", "Top.QVV"}));
  for (const auto& e : typed) EXPECT_TRUE(e.stampValid) << e.relativeName;

  for (const bool stamps : {true, false}) {
    // Lives for one pass of the loop, so its count starts at zero for each value of stamps.
    ScopedUnknownEntryTypes blank(home.root);
    const auto untyped = ListVoiceFiles(lib.voicesDir, stamps);
    // Proves that the types really were hidden; otherwise the comparison would pass for nothing.
    // Voices and its three real subfolders hold 13 entries, and "." and ".." in each add 8, so one
    // pass reads at least 21.
    EXPECT_GT(blank.Blanked(), 10);
    // Stops the test on a mismatch, so the index loop below never runs past the end of untyped.
    ASSERT_EQ(Names(untyped), Names(typed)) << "stamps " << stamps;
    for (std::size_t i = 0; i < typed.size(); ++i) {
      EXPECT_EQ(untyped[i].path, typed[i].path);
      EXPECT_EQ(untyped[i].stampValid, stamps);
      EXPECT_EQ(untyped[i].stamp, stamps ? typed[i].stamp : FileStamp{}) << typed[i].relativeName;
    }
  }
}

TEST_F(PresetScan, ListsOnlyWhatTheActionsCanLoadAndLogsTheRestOnce) {
  // Every listed name must reach its file through the same rule the actions
  // use; names they refuse or would read as another file are left out.
  // Names that are not UTF-8 are listed by texts of their own.
  WriteText(lib.voicesDir / "ok.qvv", "{}");
  WriteText(lib.voicesDir / "bad\xff.qvv", "{}");               // not UTF-8
  WriteText(lib.voicesDir / "Dir\xfe" / "x.qvv", "{}");          // two folders that differ only in
  WriteText(lib.voicesDir / "Dir\xff" / "x.qvv", "{}");          // bytes that are not UTF-8
  WriteText(lib.voicesDir / "back\\slash.qvv", "{}");           // read back as "back/slash.qvv"
  WriteText(lib.voicesDir / "In\\Name" / "y.qvv", "{}");
  WriteText(lib.voicesDir / "C:drive.qvv", "{}");                // a drive-relative path elsewhere
  const fs::path outside = home.root / "Elsewhere";
  WriteText(outside / "o.qvv", "{}");
  fs::create_directory_symlink(outside, lib.voicesDir / "Linked");
  fs::create_symlink(outside / "o.qvv", lib.voicesDir / "out-link.qvv");
  fs::create_symlink(lib.performancesDir, lib.voicesDir / "Perfs");  // another library folder is outside too
  WriteText(lib.performancesDir / "p.qvv", "{}");
  // A link to a file inside the library is listed beside its target. Only folders are taken once,
  // so Sub and SubLink together give a single s.qvv.
  fs::create_symlink(lib.voicesDir / "ok.qvv", lib.voicesDir / "alias.qvv");
  // Created while Sub does not exist yet; the next line makes the target, so the link is valid by
  // the time of the scan.
  fs::create_directory_symlink(lib.voicesDir / "Sub", lib.voicesDir / "SubLink");
  WriteText(lib.voicesDir / "Sub" / "s.qvv", "{}");

  for (const bool blank : {false, true}) {
    // The optional keeps the types hidden until the end of the second pass and leaves the first
    // pass untouched.
    std::optional<ScopedUnknownEntryTypes> untyped;
    if (blank) untyped.emplace(home.root);
    // The log runs on through both passes, so the check below compares with this count: each scan
    // adds exactly one summary line.
    const int logged = CountLog("PresetLibrary scan: left out");
    const auto names = Names(ListVoiceFiles(lib.voicesDir, true));
    // The six are ok, alias, bad, the x.qvv of each Dir folder, and s.qvv by one of its two paths.
    ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    const std::set<std::string> listed(names.begin(), names.end());
    EXPECT_TRUE(listed.count("alias.qvv") && listed.count("ok.qvv")) << ::testing::PrintToString(names);
    // The byte 0xFF is listed as U+F7FF and 0xFE as U+F7FE, so the two Dir folders keep different
    // names and each can be resolved back to its own file.
    EXPECT_TRUE(listed.count("bad\xef\x9f\xbf.qvv") && listed.count("Dir\xef\x9f\xbe/x.qvv") &&
                listed.count("Dir\xef\x9f\xbf/x.qvv"))
        << ::testing::PrintToString(names);
    EXPECT_TRUE(listed.count("Sub/s.qvv") || listed.count("SubLink/s.qvv")) << ::testing::PrintToString(names);
    for (const auto& name : names) {
      fs::path resolved;
      EXPECT_TRUE(ResolveLibraryRelativePath(name, lib.voicesDir, resolved)) << name;
    }
    // The six left out are back\slash.qvv, In\Name, C:drive.qvv, Linked, out-link.qvv and Perfs.
    EXPECT_EQ(CountLog("PresetLibrary scan: left out 6 entries"), logged + 1) << LogText();
  }
}

TEST_F(PresetScan, StopsAfter4096Folders) {
  // 5000 subfolders of one file each: the root and 4095 subfolders are taken.
  for (int i = 0; i < 5000; ++i) {
    const fs::path dir = lib.voicesDir / ("d" + std::to_string(i));
    fs::create_directory(dir);
    std::ofstream(dir / "v.qvv") << "{}";
  }
  // The limit of 4096 includes the root, which holds no file itself, so one file from each of 4095
  // subfolders remains.
  EXPECT_EQ(ListVoiceFiles(lib.voicesDir, false).size(), 4095u);
}

TEST_F(PresetScan, ReservedInitializeFolderIsCaseSensitive) {
  WriteText(lib.performancesDir / "- Initialize" / "Init X.qvp", "{}");
  WriteText(lib.performancesDir / "- initialize" / "X.qvp", "{}");
  WriteText(lib.performancesDir / "Mine.qvp", "{}");
  WriteText(lib.performancesDir / "Mine.qvv", "{}");
  // Only the exact spelling "- Initialize" is reserved and skipped; "- initialize" counts as a
  // user's folder. The .qvv is no performance and is left out.
  EXPECT_EQ(Names(ListPerformanceFiles(lib, false)),
            (std::vector<std::string>{"Mine.qvp", "- initialize/X.qvp"}));
}

TEST(PresetScanHelpers, ExtensionsAndNames) {
  const std::vector<std::string> qvv{".qvv"};
  EXPECT_TRUE(HasListedExtension("Pad.QVV", qvv));
  EXPECT_FALSE(HasListedExtension("Pad.qvv.bak", qvv));
  EXPECT_FALSE(HasListedExtension(".qvv", qvv));
  EXPECT_FALSE(HasListedExtension("qvv", qvv));
  EXPECT_EQ(JoinRelativeName("", "x.qvv"), "x.qvv");
  EXPECT_EQ(JoinRelativeName("a/b", "x.qvv"), "a/b/x.qvv");
  VisitedFolderSet visited;
  EXPECT_TRUE(MarkFolderVisited(visited, "/tmp/qrvn-no-such/x"));
  // False means the folder was seen before: both spellings reduce to one path, even though no such
  // folder needs to exist.
  EXPECT_FALSE(MarkFolderVisited(visited, "/tmp/qrvn-no-such/./x"));
}

}  // namespace
}  // namespace qrvn
