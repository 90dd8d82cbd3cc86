#pragma once
// Tags inside voice and Performance documents: the top-level "meta" object's
// "tags" array. Reading a list, the light-weight read that the summary cache
// runs on every file, writing a list into a document or a file, keeping a
// file's tags when a document is saved over it, and the two tests that tell
// a voice document from a Performance document. None of these throws.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrvn {

inline constexpr std::size_t kMaxTagCount = 32;
inline constexpr std::size_t kMaxTagBytes = 64;

using TagList = std::vector<std::string>;

// What the library reads from one preset file for the browser.
struct PresetSummary {
  bool hasTagList = false;  // "meta"."tags" is an array, even an empty one
  TagList tags;

  friend bool operator==(const PresetSummary&, const PresetSummary&) = default;
};

// Strings of 1 to 64 bytes, first of equal texts kept, at most 32; anything
// that is not an array gives an empty list.
TagList ParseTagList(const nlohmann::json& value);
// One element of a list in the making, by the same rules: added when it is a
// text of 1 to 64 bytes not yet in the list and the list is not full.
void AppendTag(TagList& tags, std::string_view tag);

PresetSummary GetDocumentTags(const nlohmann::json& document);
// Present when the document has "meta"."tags" as an array.
std::optional<TagList> GetDocumentTagList(const nlohmann::json& document);

// Parses only when the text mentions the quoted key "meta"; absent when the
// text is parsed and is no voice or Performance document.
std::optional<PresetSummary> ReadTagsFromText(std::string_view text);

// "format" "com.quorvane.voice" and "kind" "voice".
bool IsVoiceDocument(const nlohmann::json& value);
// An integer "format" (any value) and an array "data".
bool IsPerformanceDocument(const nlohmann::json& value);

// A present list (even empty) replaces "meta"."tags"; an absent one removes
// it, and "meta" with it when nothing else is left. False only when the
// document is not an object.
bool SetDocumentTags(nlohmann::json& document, const std::optional<TagList>& tags);

// Copies the tags of the file at target into a document that brings none of
// its own; true when tags were copied.
bool KeepExistingTagsOnSave(nlohmann::json& document, const std::filesystem::path& target);

// Rewrites the file's tags (atomically). Errors: "Failed to read file: " +
// path, "Not a Quorvane voice or performance file", "Failed to write file: "
// + path + " (" + reason + ")".
bool WritePresetTags(const std::filesystem::path& file, const std::optional<TagList>& tags, std::string& error);

}  // namespace qrvn
