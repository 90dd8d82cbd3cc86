#include "library/preset_tags.h"

#include <gtest/gtest.h>

#include "library/file_helpers.h"
#include "library_test_support.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Slurp;
using testing::WriteText;

json Voice() { return json{{"format", "com.quorvane.voice"}, {"kind", "voice"}, {"name", "X"}}; }

TEST(PresetTags, ParseTagListKeepsValidDistinctStringsInOrder) {
  const json value = json::array({"Lead", "Bass", "Lead", "", 7, std::string(65, 'x'), "Pad & Strings"});
  EXPECT_EQ(ParseTagList(value), (TagList{"Lead", "Bass", "Pad & Strings"}));
  EXPECT_EQ(ParseTagList(json::array({"lead", "Lead", std::string(64, 'y')})).size(), 3u);  // case matters
  EXPECT_TRUE(ParseTagList(json("Lead")).empty());
  EXPECT_TRUE(ParseTagList(json::object()).empty());
}

TEST(PresetTags, ParseTagListStopsAtThirtyTwo) {
  json many = json::array();
  for (int i = 0; i < 40; ++i) many.push_back("t" + std::to_string(i));
  const TagList list = ParseTagList(many);
  ASSERT_EQ(list.size(), 32u);
  EXPECT_EQ(list.front(), "t0");
  EXPECT_EQ(list.back(), "t31");
}

TEST(PresetTags, DocumentKinds) {
  EXPECT_TRUE(IsVoiceDocument(Voice()));
  EXPECT_FALSE(IsVoiceDocument(json{{"format", "com.quorvane.voice "}, {"kind", "voice"}}));
  EXPECT_FALSE(IsVoiceDocument(json{{"format", "com.quorvane.voice"}, {"kind", "Voice"}}));
  EXPECT_TRUE(IsPerformanceDocument(json::parse(R"({"format": 1, "data": []})")));
  EXPECT_TRUE(IsPerformanceDocument(json::parse(R"({"format": 2, "data": [1]})")));
  EXPECT_TRUE(IsPerformanceDocument(json::parse(R"({"format": -5, "data": []})")));
  EXPECT_FALSE(IsPerformanceDocument(json::parse(R"({"format": 1.0, "data": []})")));
  EXPECT_FALSE(IsPerformanceDocument(json::parse(R"({"format": 1, "data": {}})")));
  EXPECT_FALSE(IsPerformanceDocument(json::array()));
}

TEST(PresetTags, ReadTagsFromText) {
  // Without the quoted key nothing is parsed, so even garbage reads as "no tags".
  EXPECT_EQ(ReadTagsFromText("not json at all"), PresetSummary{});
  EXPECT_EQ(ReadTagsFromText("\"meta"), PresetSummary{});  // 5 bytes
  json tagged = Voice();
  tagged["meta"] = {{"tags", {"Lead"}}};
  EXPECT_EQ(ReadTagsFromText(tagged.dump()), (PresetSummary{true, {"Lead"}}));
  tagged["meta"] = {{"tags", json::array()}};
  EXPECT_EQ(ReadTagsFromText(tagged.dump()), (PresetSummary{true, {}}));
  // The key only inside a string value: parsed, a valid document without tags.
  json named = Voice();
  named["name"] = "\"meta\"";
  EXPECT_EQ(ReadTagsFromText(named.dump()), PresetSummary{});
  EXPECT_EQ(ReadTagsFromText(R"({"meta": {"tags": ["a"]}})"), std::nullopt);  // no preset document
  EXPECT_EQ(ReadTagsFromText(R"({"meta": )"), std::nullopt);
}

TEST(PresetTags, SetDocumentTags) {
  json d = Voice();
  EXPECT_TRUE(SetDocumentTags(d, TagList{}));
  EXPECT_EQ(d["meta"], json::parse(R"({"tags": []})"));
  d["meta"]["other"] = 1;
  EXPECT_TRUE(SetDocumentTags(d, std::nullopt));
  EXPECT_EQ(d["meta"], json::parse(R"({"other": 1})"));
  d.erase("meta");
  SetDocumentTags(d, TagList{"A"});
  EXPECT_TRUE(SetDocumentTags(d, std::nullopt));
  EXPECT_FALSE(d.contains("meta"));

  json odd = Voice();
  odd["meta"] = "x";
  EXPECT_TRUE(SetDocumentTags(odd, std::nullopt));
  EXPECT_EQ(odd["meta"], "x");
  EXPECT_TRUE(SetDocumentTags(odd, TagList{"B"}));
  EXPECT_EQ(odd["meta"], json::parse(R"({"tags": ["B"]})"));

  json array = json::array();
  EXPECT_FALSE(SetDocumentTags(array, TagList{"A"}));
  EXPECT_TRUE(array.empty());
}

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

}  // namespace
}  // namespace qrvn
