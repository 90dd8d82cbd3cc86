#pragma once
// Tags inside voice and Performance documents ("meta"."tags"), and the two
// tests that tell those documents apart. Nothing here throws.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrvn {

inline constexpr size_t kMaxTagCount = 32;
inline constexpr size_t kMaxTagBytes = 64;

using TagList = std::vector<std::string>;

// What the library reads of one file for the browser.
struct PresetSummary {
  bool hasTagList = false;  // "meta"."tags" is an array, even an empty one
  TagList tags;
};

// Strings of 1..64 bytes, first occurrence only, at most 32; anything else skipped.
TagList ParseTagList(const nlohmann::json& value);
PresetSummary GetDocumentTags(const nlohmann::json& document);
std::optional<TagList> GetDocumentTagList(const nlohmann::json& document);
// Files whose text never names the "meta" key are summarised without parsing.
// Absent when the text is not a voice or Performance document.
std::optional<PresetSummary> ReadTagsFromText(std::string_view text);

// An object with the string "format" "com.quorvane.voice" and "kind" "voice".
bool IsVoiceDocument(const nlohmann::json& value);
// An object with an integer "format" and an array "data".
bool IsPerformanceDocument(const nlohmann::json& value);

// A present list replaces "meta"."tags"; an absent one removes it (and an
// emptied "meta"). False only when the document is not an object.
bool SetDocumentTags(nlohmann::json& document, const std::optional<TagList>& tags);
// Re-saving a document that brings no tags of its own over an existing
// document keeps the tags the user gave that file. True when tags were copied.
bool KeepExistingTagsOnSave(nlohmann::json& document, const std::filesystem::path& target);

}  // namespace qrvn
