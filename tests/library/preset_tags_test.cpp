#include "library/preset_tags.h"

#include <gtest/gtest.h>

namespace qrvn {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace qrvn
