#include "library/preset_tags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <thread>
#include <optional>

#include "library/file_helpers.h"
#include "library_test_support.h"
#include "common/write_fault.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Slurp;
using testing::WriteText;

TEST(PresetTags, ParseTagListSkipsBadDuplicateAndOverlongEntries) {
  const json v = {"Lead", "Bass", "Lead", "", 7, std::string(65, 'x'), "Pad & Strings"};
  EXPECT_EQ(ParseTagList(v), (TagList{"Lead", "Bass", "Pad & Strings"}));
  json many = json::array();
  for (int i = 0; i < 40; ++i) many.push_back("t" + std::to_string(i));
  const TagList first = ParseTagList(many);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.back(), "t31");
  EXPECT_TRUE(ParseTagList(json("Lead")).empty());
}

TEST(PresetTags, DocumentKinds) {
  EXPECT_TRUE(IsVoiceDocument(json::parse(R"({"format": "com.quorvane.voice", "kind": "voice", "formatVersion": 7})")));
  EXPECT_FALSE(IsVoiceDocument(json::parse(R"({"format": "com.quorvane.voice ", "kind": "voice"})")));
  EXPECT_FALSE(IsVoiceDocument(json::parse(R"({"format": "com.quorvane.voice", "kind": "Voice"})")));
  EXPECT_FALSE(IsVoiceDocument(json::array()));
  EXPECT_TRUE(IsPerformanceDocument(json::parse(R"({"format": 2, "data": []})")));
  EXPECT_FALSE(IsPerformanceDocument(json::parse(R"({"format": 1.0, "data": []})")));
}

TEST(PresetTags, SetDocumentTags) {
  json d = {{"meta", "x"}};
  EXPECT_TRUE(SetDocumentTags(d, std::nullopt));
  EXPECT_EQ(d["meta"], "x");
  EXPECT_TRUE(SetDocumentTags(d, TagList{}));
  EXPECT_EQ(d["meta"], json::parse(R"({"tags": []})"));
  d["meta"]["other"] = 1;
  EXPECT_TRUE(SetDocumentTags(d, std::nullopt));
  EXPECT_EQ(d["meta"], json::parse(R"({"other": 1})"));
  d["meta"].erase("other");
  d["meta"]["tags"] = {"a"};
  EXPECT_TRUE(SetDocumentTags(d, std::nullopt));
  EXPECT_FALSE(d.contains("meta"));
  json arr = json::array();
  EXPECT_FALSE(SetDocumentTags(arr, TagList{}));
}

TEST(PresetTags, ReadTagsFromText) {
  const auto none = ReadTagsFromText(R"({"format": "com.quorvane.voice", "kind": "voice"})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->hasTagList);
  const auto inName = ReadTagsFromText(R"({"format": "com.quorvane.voice", "kind": "voice", "name": "\"meta\""})");
  ASSERT_TRUE(inName.has_value());
  EXPECT_FALSE(inName->hasTagList);
  const auto tagged = ReadTagsFromText(R"({"format": 1, "data": [], "meta": {"tags": ["Pad"]}})");
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->tags, TagList{"Pad"});
  EXPECT_FALSE(ReadTagsFromText(R"({"meta": {"tags": ["Pad"]}})").has_value());
  EXPECT_FALSE(ReadTagsFromText(R"({"meta": )").has_value());
}

TEST(PresetTags, CaseMattersAndShortTextsAreNotParsed) {
  EXPECT_EQ(ParseTagList(json::array({"lead", "Lead", std::string(64, 'y')})).size(), 3u);
  EXPECT_TRUE(IsPerformanceDocument(json::parse(R"({"format": -5, "data": []})")));
  // Five bytes or no quoted key: a summary without tags, whatever the text holds.
  EXPECT_EQ(ReadTagsFromText("\"meta"), PresetSummary{});
  EXPECT_EQ(ReadTagsFromText("not json at all"), PresetSummary{});
  json odd = {{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"meta", "x"}};
  EXPECT_TRUE(SetDocumentTags(odd, TagList{"B"}));
  EXPECT_EQ(odd["meta"], json::parse(R"({"tags": ["B"]})"));
}

json Voice() { return json{{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "X"}}; }

class PresetTagFiles : public testing::LibraryFixture {};

TEST_F(PresetTagFiles, WritePresetTagsRewritesOrAnswersTheErrorTexts) {
  const fs::path file = lib.voicesDir / "Lead" / "A.qvv";
  WriteText(file, Voice().dump());
  std::string error;
  ASSERT_TRUE(WritePresetTags(file, TagList{"Lead", "Mono"}, error)) << error;
  json expected = Voice();
  expected["meta"] = {{"tags", {"Lead", "Mono"}}};
  EXPECT_EQ(Slurp(file), DumpJsonPretty(expected));
  ASSERT_TRUE(WritePresetTags(file, std::nullopt, error));
  EXPECT_EQ(Slurp(file), DumpJsonPretty(Voice()));

  const fs::path map = lib.root / "map.qvm";
  WriteText(map, R"({"format": "com.quorvane.midimap", "kind": "map"})");
  EXPECT_FALSE(WritePresetTags(map, TagList{"A"}, error));
  EXPECT_EQ(error, "Not a Quorvane voice or performance file");
  EXPECT_EQ(Slurp(map), R"({"format": "com.quorvane.midimap", "kind": "map"})");
  const fs::path missing = lib.root / "missing.qvv";
  EXPECT_FALSE(WritePresetTags(missing, TagList{"A"}, error));
  EXPECT_EQ(error, "Failed to read file: " + missing.string());
}

TEST_F(PresetTagFiles, KeepExistingTagsOnSave) {
  const fs::path file = lib.voicesDir / "K.qvv";
  json old = Voice();
  old["meta"] = {{"tags", {"Keyboard"}}};
  WriteText(file, old.dump());

  json fresh = Voice();
  EXPECT_TRUE(KeepExistingTagsOnSave(fresh, file));
  EXPECT_EQ(fresh["meta"]["tags"], json::array({"Keyboard"}));

  json own = Voice();
  own["meta"] = {{"tags", json::array()}};
  EXPECT_FALSE(KeepExistingTagsOnSave(own, file));
  EXPECT_EQ(own["meta"]["tags"], json::array());

  old["meta"]["tags"] = json::array();
  WriteText(file, old.dump());
  json again = Voice();
  EXPECT_TRUE(KeepExistingTagsOnSave(again, file));  // [] is copied as []
  EXPECT_EQ(again["meta"]["tags"], json::array());

  json none = Voice();
  EXPECT_FALSE(KeepExistingTagsOnSave(none, lib.voicesDir / "absent.qvv"));
  json notDoc = json{{"x", 1}};
  EXPECT_FALSE(KeepExistingTagsOnSave(notDoc, file));
}

// Writes that cannot be done leave the file as it was and say why: a file
// too large for its readers, and a full disk.
TEST_F(PresetTagFiles, WritePresetTagsRefusesWhatCannotBeWrittenWhole) {
  const fs::path folder = home.root / "Big";
  const fs::path file = folder / "Big.qvv";
  // A document a few bytes under the readers' limit.
  json doc = json::parse(R"({"format": "com.quorvane.voice", "kind": "voice", "meta": {"note": ""}})");
  const size_t bare = DumpJsonPretty(doc).size();
  doc["meta"]["note"] = std::string(kMaxDocumentFileBytes - 200 - bare, 'x');
  const std::string original = DumpJsonPretty(doc);
  ASSERT_EQ(original.size(), kMaxDocumentFileBytes - 200);
  WriteText(file, original);
  TagList many;
  for (int i = 0; i < 32; ++i) many.push_back(std::to_string(i) + std::string(60, 't'));
  const struct {
    const char* what;
    TagList tags;
    int fault;  // errno of every write into the folder, 0 for none
    std::string error;  // empty: written
  } cases[] = {
      {"past the limit", many, 0,
       "Failed to write file: " + file.string() +
           " (with these tags the file would exceed 4 MiB, the most a preset file may hold)"},
      {"full disk", TagList{"A"}, ENOSPC, "Failed to write file: " + file.string() + " (No space left on device)"},
      {"fits", TagList{"A"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    bool written = false;
    {
      std::optional<testing::ScopedWriteFault> fault;
      if (c.fault != 0) fault.emplace(folder, c.fault);
      written = WritePresetTags(file, c.tags, error);
    }
    EXPECT_EQ(written, c.error.empty()) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(ReadJsonObjectFile(file)->at("meta")["tags"], json({"A"})) << c.what;
      std::string text;
      ASSERT_TRUE(ReadFileText(file, text)) << "still readable";
    } else {
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_TRUE(Slurp(file) == original) << c.what;
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << c.what << ": nothing left beside the file";
  }
}

// Tags are set (the file read, changed and written back) over and over while
// another writer saves a new voice there: every save must still be in the
// file at the end, with whatever tags were set last.
TEST_F(PresetTagFiles, TagsSetDuringASaveNeverPutTheOldVoiceBack) {
  const fs::path file = lib.voicesDir / "Shared.qvv";
  constexpr int kTrials = 20;
  int lost = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    json before = Voice();
    before["name"] = "Old " + std::to_string(trial);
    WriteText(file, before.dump());
    json saved = Voice();
    saved["name"] = "Saved " + std::to_string(trial);
    std::atomic<bool> saving{false};
    std::atomic<bool> done{false};
    std::thread tagger([&] {
      // Tags go on until the save is over and twice more; bounded either way.
      int after = 0;
      for (int n = 0; n < 2000 && after < 2; ++n) {
        std::string error;
        WritePresetTags(file, TagList{"T" + std::to_string(n)}, error);
        saving = true;
        if (done) ++after;
      }
    });
    while (!saving) std::this_thread::yield();
    std::string error;
    EXPECT_TRUE(WritePresetDocument(file, saved, error)) << error;
    done = true;
    tagger.join();
    const auto document = ReadJsonObjectFile(file);
    ASSERT_TRUE(document.has_value());
    if (document->value("name", "") != saved["name"]) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kTrials << " saves";
}

// The other way round: a voice saved over and over (as a preset save or as
// an import into its slot) while its tags are set once in the middle. Each
// save keeps the file's tags, so the tags set are there at the end; a save
// that read the tags before the edit and wrote after it would drop them.
TEST_F(PresetTagFiles, TagsSetDuringSavesAreKept) {
  const fs::path folder = lib.voicesDir / "Imp";
  const fs::path file = folder / "I05 Shared.qvv";
  const struct {
    const char* what;
    std::function<bool(std::string&)> save;
  } writers[] = {
      {"preset save", [&](std::string& error) { return WritePresetDocument(file, Voice(), error); }},
      {"slot write",
       [&](std::string& error) { return WriteSlotDocument(folder, "I05 ", "I05 Shared", ".qvv", Voice(), error); }},
  };
  for (const auto& w : writers) {
    constexpr int kTrials = 20;
    int lost = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      WriteText(file, Voice().dump());
      std::atomic<int> saves{0};
      std::atomic<bool> tagged{false};
      std::thread saver([&] {
        // Saves go on until the tags are set and a few more; bounded either way.
        int after = 0;
        for (int n = 0; n < 2000 && after < 3; ++n) {
          std::string error;
          EXPECT_TRUE(w.save(error)) << error;
          ++saves;
          if (tagged) ++after;
        }
      });
      while (saves < 2) std::this_thread::yield();
      std::string error;
      const std::string tag = "T" + std::to_string(trial);
      EXPECT_TRUE(WritePresetTags(file, TagList{tag}, error)) << error;
      tagged = true;
      saver.join();
      const auto document = ReadJsonObjectFile(file);
      ASSERT_TRUE(document.has_value());
      if (GetDocumentTags(*document).tags != TagList{tag}) ++lost;
    }
    EXPECT_EQ(lost, 0) << w.what << ": tag edits lost in " << kTrials << " trials";
  }
}

}  // namespace
}  // namespace qrvn
