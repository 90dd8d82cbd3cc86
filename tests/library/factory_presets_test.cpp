/*
 * Tests the built-in preset table, the sync that copies it into a library folder, and the merging
 * of factory tags into a library document. The sync tests judge a run by the files on disk, by the
 * state file, which marks each preset "validated" or "removed", and by the summary line in the
 * log. The log adds up within a test, so a line expected from two runs is counted as 2. Two tests
 * fork child processes, to stop a sync halfway and to run several at once.
 */
#include "library/factory_presets.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "library/file_helpers.h"
#include "library/preset_scan.h"
#include "library_test_support.h"
#include "tx81z/performance_formats.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Slurp;
using testing::WriteText;

// Builds the exact summary line of one sync. Counts(0, 87, 1) gives "copied=0 kept=87 removed=1
// tagged=0 tagFailed=0" inside the brackets. tagFailed is fixed at 0, so a run that reports a tag
// failure matches no expected line.
std::string Counts(std::size_t copied, std::size_t kept, std::size_t removed, int tagged = 0) {
  return "FactoryPresets: synced (copied=" + std::to_string(copied) + " kept=" + std::to_string(kept) +
         " removed=" + std::to_string(removed) + " tagged=" + std::to_string(tagged) + " tagFailed=0)";
}

TEST(FactoryPresetTable, SortedDistinctPathsOfOneFolderLevel) {
  // 88 is the sum of the 80 voices and 8 Performances required after the loop. Stopping here on a
  // short table also keeps the later use of kFactoryPresets[0] valid.
  ASSERT_GE(kFactoryPresets.size(), 88u);
  std::set<std::string> voiceFolders;
  std::size_t voices = 0;
  std::size_t performances = 0;
  for (std::size_t i = 0; i < kFactoryPresets.size(); ++i) {
    const FactoryPresetEntry& e = kFactoryPresets[i];
    if (i > 0) {
      EXPECT_LT(kFactoryPresets[i - 1].path, e.path);  // byte order, no repeats
    }
    const std::string path(e.path);
    const bool voice = path.starts_with("Voices/") && path.ends_with(".qvv");
    const bool perf = path.starts_with("Performances/") && path.ends_with(".qvp");
    ASSERT_TRUE(voice || perf) << path;
    // Two slashes mean kind, folder and file name, as in "Voices/Bass/Round Sub.qvv".
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 2) << path;
    EXPECT_TRUE(e.json.ends_with("}\n")) << path;
    // With exceptions turned off, a parse error gives a discarded value, so the failure can be
    // reported with its path.
    const json doc = json::parse(e.json, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << path;
    // The tag test depends on this: it compares a copy that the sync has rewritten with the
    // factory text, byte for byte.
    EXPECT_EQ(DumpJsonPretty(doc), e.json) << "not in the program's own layout: " << path;
    if (voice) {
      ++voices;
      // 7 is the length of "Voices/". In "Voices/Bass/Round Sub.qvv" the next slash is at 11, so
      // 11 - 7 = 4 characters are taken: "Bass".
      voiceFolders.insert(path.substr(7, path.find('/', 7) - 7));
      EXPECT_TRUE(IsVoiceDocument(doc)) << path;
      EXPECT_FALSE(doc.contains("meta")) << path;
      EXPECT_LE(doc["name"].get<std::string>().size(), 10u);
    } else {
      ++performances;
      EXPECT_TRUE(IsPerformanceDocument(doc)) << path;
      EXPECT_FALSE(doc.contains("createdWith")) << path;
    }
  }
  EXPECT_GE(performances, 8u);
  EXPECT_EQ(voiceFolders, (std::set<std::string>{"Bass", "Bowed String", "Brass & Poly", "Keyboard", "Lead",
                                                 "Mallet & Bell", "Pad & Strings", "Plucked String",
                                                 "SE & Percussions", "Woodwinds"}));
  EXPECT_GE(voices, 80u);
  EXPECT_TRUE(IsFactoryPresetPath(kFactoryPresets[0].path));
  EXPECT_FALSE(IsFactoryPresetPath("Voices/Bass/Nope.qvv"));
  const auto& index = GetFactoryPresetIndex();
  EXPECT_EQ(index.voices.size(), voices);
  EXPECT_EQ(index.performances.size(), performances);
  // Voice keys in the index leave out the leading "Voices/".
  EXPECT_EQ(index.voices.count("Bass/Round Sub.qvv"), 1u);
}

// The unit's own blocks inside every factory Performance decode.
TEST(FactoryPresetTable, PerformanceBlocksDecode) {
  for (const FactoryPresetEntry& e : kFactoryPresets) {
    if (!e.path.starts_with("Performances/")) continue;
    const json doc = json::parse(e.json);
    const std::vector<uint8_t> data = doc["data"].get<std::vector<uint8_t>>();
    // Asserted before decoding, because the decoders get raw pointers at offsets 4 and 114 into
    // this vector.
    ASSERT_EQ(data.size(), 1281u) << e.path;
    PcedData pced;
    EffectData effects;
    EXPECT_TRUE(DecodePced(data.data() + 4, kPcedSize, pced)) << e.path;
    EXPECT_TRUE(DecodeEffectData(data.data() + 114, kEffectBlockSize, effects)) << e.path;
  }
}

// Shared helpers for the sync tests. Entries are picked from the table by kind, not by name, so
// the tests don't depend on one particular preset.
class FactorySync : public testing::LibraryFixture {
 protected:
  // The state file's record of the library it was synced with last.
  json Record() {
    json state = json::parse(Slurp(FactoryPresets::StateFilePath()));
    EXPECT_EQ(state.value("library", ""), lib.root.string());
    // Without these bookkeeping keys one key per preset path is left, so callers can compare the
    // size with the table's.
    for (const char* other : {"library", "otherLibraries", "unclaimedRecord"}) state.erase(other);
    return state;
  }
  fs::path File(std::string_view path) { return lib.root / std::string(path); }
  // Needs at least one voice in the table, which the table test demands.
  const FactoryPresetEntry& FirstVoice() {
    return *std::find_if(kFactoryPresets.begin(), kFactoryPresets.end(),
                         [](const auto& e) { return e.path.starts_with("Voices/"); });
  }
  // Returns a pointer into the table, or null when no Performance carries "meta". Voices are not
  // searched because the table test requires them to have none.
  const FactoryPresetEntry* TaggedPerformance() {
    for (const auto& e : kFactoryPresets) {
      if (e.path.starts_with("Performances/") && e.json.find("\"meta\"") != std::string_view::npos) return &e;
    }
    return nullptr;
  }
};

TEST_F(FactorySync, FirstRunCopiesEverythingAndASecondRunKeepsIt) {
  const std::size_t n = kFactoryPresets.size();
  FactoryPresets::Sync(lib.root);
  for (const auto& e : kFactoryPresets) EXPECT_EQ(Slurp(File(e.path)), e.json) << e.path;
  EXPECT_EQ(CountLog(Counts(n, 0, 0)), 1);
  const json state = Record();
  EXPECT_EQ(state.size(), n);
  for (const auto& [key, value] : state.items()) EXPECT_EQ(value, "validated") << key;
  const json whole = json::parse(Slurp(FactoryPresets::StateFilePath()));
  EXPECT_EQ(Slurp(FactoryPresets::StateFilePath()), DumpJsonPretty(whole));

  // A second process: nothing copied, tagged copies already hold their tags,
  // and the state file, which did not change, is not written again.
  const fs::file_time_type written = fs::last_write_time(FactoryPresets::StateFilePath());
  // Set back an hour so that a rewrite would show even if both syncs fell within one tick of the
  // file clock.
  fs::last_write_time(FactoryPresets::StateFilePath(), written - std::chrono::hours(1));
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(CountLog(Counts(0, n, 0)), 1);
  EXPECT_EQ(fs::last_write_time(FactoryPresets::StateFilePath()), written - std::chrono::hours(1));
  // The library's own listings must also find n documents, neither more nor fewer.
  EXPECT_EQ(ListVoiceFiles(lib.voicesDir, false).size() + ListPerformanceFiles(lib, false).size(), n);
}

TEST_F(FactorySync, DeletedDocumentsStayDeletedUntilTheStateIsLost) {
  const std::size_t n = kFactoryPresets.size();
  FactoryPresets::Sync(lib.root);
  const FactoryPresetEntry& victim = FirstVoice();
  fs::remove(File(victim.path));
  // A file that is missing although the state says "validated" counts as deleted by the user, so
  // it is marked "removed" and not copied.
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(CountLog(Counts(0, n - 1, 1)), 1);
  EXPECT_FALSE(fs::exists(File(victim.path)));
  // An entry already marked "removed" is counted again on each run, so the same summary line
  // appears a second time.
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(CountLog(Counts(0, n - 1, 1)), 2);
  EXPECT_EQ(json::parse(Slurp(FactoryPresets::StateFilePath()))[std::string(victim.path)], "removed");

  WriteText(FactoryPresets::StateFilePath(), "xx");  // unreadable state: like a first run
  // With no record, a deleted file can't be told from one never copied, so it comes back; the
  // other n - 1 files are found and kept.
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(CountLog(Counts(1, n - 1, 0)), 1);
  EXPECT_EQ(Slurp(File(victim.path)), victim.json);
}

// A state file of the older form names no library: its record is taken as
// the record of the first library in use that meets it (one holding a voice
// or Performance), and its keys of older layouts still mark deletions. A
// library met for the first time gets the whole factory set and leaves the
// record for the library it was made for.
TEST_F(FactorySync, LegacyStateKeysStillMarkDeletions) {
  const FactoryPresetEntry& victim = FirstVoice();
  // Turns "Voices/Bass/Round Sub.qvv" into the older key "Voice/Bass/Round Sub.qvv".
  const std::string legacyKey = "Voice/" + std::string(victim.path.substr(7));
  WriteText(FactoryPresets::StateFilePath(), json{{legacyKey, "validated"}}.dump());
  const std::size_t n = kFactoryPresets.size();

  FactoryPresets::Sync(lib.root);  // an empty library: not the record's
  EXPECT_EQ(Slurp(File(victim.path)), victim.json);
  EXPECT_EQ(CountLog(Counts(n, 0, 0)), 1);
  // The waiting record has already been moved to the current key, with its value unchanged.
  EXPECT_EQ(json::parse(Slurp(FactoryPresets::StateFilePath()))["unclaimedRecord"],
            (json{{std::string(victim.path), "validated"}}));

  // Another library, in use (a voice of the user's own), takes the record.
  const fs::path other = home.root / "Other" / "Quorvane";
  // The voice file's presence is what makes this library count as in use; its content is an empty
  // object.
  WriteText(other / "Voices" / "Mine.qvv", "{}");
  FactoryPresets::Sync(other);
  EXPECT_FALSE(fs::exists(other / std::string(victim.path)));
  // The record names only the victim, which is missing here and so counts as deleted. The other n
  // - 1 presets have no entry and are copied.
  EXPECT_EQ(CountLog(Counts(n - 1, 0, 1)), 1);
  const json state = json::parse(Slurp(FactoryPresets::StateFilePath()));
  EXPECT_FALSE(state.contains("unclaimedRecord"));
  EXPECT_EQ(state[std::string(victim.path)], "removed");
  // Syncing another library moves the first one's record under "otherLibraries", keyed by its root
  // path. There the victim was copied, so it stays "validated".
  EXPECT_EQ(state["otherLibraries"][lib.root.string()][std::string(victim.path)], "validated");
}

// Each library has its own record: a new library (the Documents folder
// moved) gets the factory set, and a deletion in one library stays a
// deletion there and nowhere else.
TEST_F(FactorySync, EachLibraryKeepsItsOwnRecord) {
  const std::size_t n = kFactoryPresets.size();
  const FactoryPresetEntry& victim = FirstVoice();
  FactoryPresets::Sync(lib.root);
  fs::remove(File(victim.path));
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(CountLog(Counts(0, n - 1, 1)), 1);

  // The folder name is not ASCII, so the path must survive both as a place to write and as text in
  // the state file.
  const fs::path moved = home.root / "ドキュメント" / "Quorvane";
  FactoryPresets::Sync(moved);
  for (const auto& e : kFactoryPresets) EXPECT_EQ(Slurp(moved / std::string(e.path)), e.json) << e.path;
  // The second such line in the log; the first came from the first sync of lib.root.
  EXPECT_EQ(CountLog(Counts(n, 0, 0)), 2);

  // Going back to the first library must bring its own record back to the top level, or the
  // deletion would be forgotten and the file copied again.
  FactoryPresets::Sync(lib.root);
  EXPECT_FALSE(fs::exists(File(victim.path)));
  EXPECT_EQ(CountLog(Counts(0, n - 1, 1)), 2);
  EXPECT_EQ(Record()[std::string(victim.path)], "removed");
}

TEST_F(FactorySync, TagsAreCarriedIntoACopyWithoutTags) {
  const FactoryPresetEntry* tagged = TaggedPerformance();
  ASSERT_NE(tagged, nullptr);
  json copy = json::parse(tagged->json);
  copy.erase("meta");
  // Written before the first sync, so the sync meets an existing file that has no entry in the
  // state.
  WriteText(File(tagged->path), DumpJsonPretty(copy));
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(Slurp(File(tagged->path)), tagged->json);
  // The file that receives tags is still counted as kept: n - 1 copied, 1 kept, and that same one
  // tagged.
  EXPECT_EQ(CountLog(Counts(kFactoryPresets.size() - 1, 1, 0, 1)), 1);

  // A copy whose own list is empty keeps it.
  copy["meta"] = {{"tags", json::array()}};
  WriteText(File(tagged->path), DumpJsonPretty(copy));
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(json::parse(Slurp(File(tagged->path)))["meta"]["tags"], json::array());
}

TEST_F(FactorySync, OccupiedPathsAreNeverWrittenThrough) {
  const FactoryPresetEntry& entry = FirstVoice();
  fs::create_directories(File(entry.path).parent_path());
  const fs::path outside = home.root / "outside.txt";
  // fs::exists follows links and reports false for this one, so a check based on it alone would
  // take the path as free, and writing through the link would create outside.txt.
  fs::create_symlink(outside, File(entry.path));  // dangling
  FactoryPresets::Sync(lib.root);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(File(entry.path)));
  const json state = json::parse(Slurp(FactoryPresets::StateFilePath()));
  EXPECT_FALSE(state.contains(std::string(entry.path)));  // tried again next time

  fs::remove(File(entry.path));
  fs::create_directories(File(entry.path));  // a folder counts as existing
  FactoryPresets::Sync(lib.root);
  EXPECT_EQ(json::parse(Slurp(FactoryPresets::StateFilePath()))[std::string(entry.path)], "validated");
}

TEST_F(FactorySync, ACrashBetweenWritesLeavesNoTruncatedFile) {
  // Stops the child after the first file, after a few, and after the last one, just before the
  // state would be written.
  for (const int stopAt : {1, 5, static_cast<int>(kFactoryPresets.size())}) {
    // Emptying both folders gives the sync every file to write again, so the hook can count up to
    // stopAt.
    fs::remove_all(lib.voicesDir);
    fs::remove_all(lib.performancesDir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int calls = 0;
      FactorySyncInputs inputs;
      inputs.afterFileWritten = [&](std::string_view) {
        // _exit ends the child at once, without destructors, fixture teardown or flushing of
        // buffers, much as a crash would.
        if (++calls == stopAt) ::_exit(0);
      };
      FactoryPresets::Sync(lib.root, inputs);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    for (const auto& e : kFactoryPresets) {
      if (fs::exists(File(e.path))) {
        EXPECT_EQ(Slurp(File(e.path)), e.json) << e.path;
      }
    }
    // Even a stop after the last preset leaves no state file, so the state must be written after
    // the presets. Otherwise it could list files that were never copied.
    EXPECT_FALSE(fs::exists(FactoryPresets::StateFilePath()));
  }
  // The next run completes the library and writes a whole state file.
  FactoryPresets::Sync(lib.root);
  for (const auto& e : kFactoryPresets) EXPECT_EQ(Slurp(File(e.path)), e.json) << e.path;
  EXPECT_EQ(Record().size(), kFactoryPresets.size());
}

TEST_F(FactorySync, ProgramsStartingTogetherLoseNoStateEntries) {
  // Four processes start their first sync at the same moment; whichever
  // writes the state last must not drop what another one copied.
  constexpr int kProcesses = 4;
  // The pipe is a starting gate. Nothing is written to it, so read returns 0 only when the last
  // write end is closed. Each child must therefore close its inherited copy, or it would wait for
  // itself forever.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      char c = 0;
      const ssize_t got = ::read(gate[0], &c, 1);  // returns when the parent closes the gate
      FactorySyncInputs inputs;
      // A pause of 100 microseconds after each file stretches the runs so that they overlap.
      inputs.afterFileWritten = [](std::string_view) { ::usleep(100); };
      FactoryPresets::Sync(lib.root, inputs);
      ::_exit(got == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child exits with 0 only if its read saw the gate close and its sync returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const json state = Record();
  EXPECT_EQ(state.size(), kFactoryPresets.size());
  for (const auto& e : kFactoryPresets) {
    // The default "" makes a lost entry fail here with its path instead of throwing.
    EXPECT_EQ(state.value(std::string(e.path), ""), "validated") << e.path;
    EXPECT_EQ(Slurp(File(e.path)), e.json) << e.path;
  }
}

TEST(FactoryTags, MergeFactoryTagsRules) {
  // The repeated tag checks that duplicates are dropped: two "Bass" entries become one. The return
  // value tells whether the library document was changed.
  const json factory = json::parse(R"({"format": 1, "data": [], "meta": {"tags": ["Bass", "Bass"]}})");
  json library = json::parse(R"({"format": 1, "data": []})");
  EXPECT_TRUE(MergeFactoryTags(library, factory));
  EXPECT_EQ(library["meta"]["tags"], json::array({"Bass"}));
  // A tags list that exists, even an empty one, belongs to the library and is not filled.
  json own = json::parse(R"({"format": 1, "data": [], "meta": {"tags": []}})");
  EXPECT_FALSE(MergeFactoryTags(own, factory));
  // A "meta" that is not an object is left alone rather than replaced.
  json odd = json::parse(R"({"format": 1, "data": [], "meta": "x"})");
  EXPECT_FALSE(MergeFactoryTags(odd, factory));
  // A "meta" object without tags gains them and keeps its other keys.
  json other = json::parse(R"({"format": 1, "data": [], "meta": {"note": 1}})");
  EXPECT_TRUE(MergeFactoryTags(other, factory));
  EXPECT_EQ(other["meta"]["note"], 1);
  json notDoc = json::parse(R"({"x": 1})");
  EXPECT_FALSE(MergeFactoryTags(notDoc, factory));
  // Nothing to merge: the factory document has no tags, and library received its own above.
  EXPECT_FALSE(MergeFactoryTags(library, json::parse(R"({"format": 1, "data": []})")));
}

}  // namespace
}  // namespace qrvn
