#include "library/preset_tags.h"

#include <algorithm>
#include <system_error>

#include "library/file_helpers.h"
#include "library/path_text.h"

namespace qrvn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQuotedMetaKey = "\"meta\"";

const nlohmann::json* FindMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The "tags" array under an object "meta", or null.
const nlohmann::json* FindTagArray(const nlohmann::json& document) {
  const nlohmann::json* meta = FindMember(document, "meta");
  if (meta == nullptr || !meta->is_object()) return nullptr;
  const nlohmann::json* tags = FindMember(*meta, "tags");
  return (tags != nullptr && tags->is_array()) ? tags : nullptr;
}

bool IsPresetDocument(const nlohmann::json& value) {
  return IsVoiceDocument(value) || IsPerformanceDocument(value);
}

}  // namespace

TagList ParseTagList(const nlohmann::json& value) {
  TagList list;
  if (!value.is_array()) return list;
  for (const auto& element : value) {
    if (list.size() >= kMaxTagCount) break;
    if (!element.is_string()) continue;
    const std::string& text = element.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxTagBytes) continue;
    if (std::find(list.begin(), list.end(), text) != list.end()) continue;
    list.push_back(text);
  }
  return list;
}

PresetSummary GetDocumentTags(const nlohmann::json& document) {
  PresetSummary summary;
  if (const nlohmann::json* tags = FindTagArray(document)) {
    summary.hasTagList = true;
    summary.tags = ParseTagList(*tags);
  }
  return summary;
}

std::optional<TagList> GetDocumentTagList(const nlohmann::json& document) {
  if (const nlohmann::json* tags = FindTagArray(document)) return ParseTagList(*tags);
  return std::nullopt;
}

std::optional<PresetSummary> ReadTagsFromText(std::string_view text) {
  // Most files never mention the key; they are summarised without a parse.
  if (text.size() <= 5 || text.find(kQuotedMetaKey) == std::string_view::npos) return PresetSummary{};
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !IsPresetDocument(document)) return std::nullopt;
  return GetDocumentTags(document);
}

bool IsVoiceDocument(const nlohmann::json& value) {
  const nlohmann::json* format = FindMember(value, "format");
  const nlohmann::json* kind = FindMember(value, "kind");
  return format != nullptr && kind != nullptr && format->is_string() && kind->is_string() &&
         format->get_ref<const std::string&>() == "com.quorvane.voice" &&
         kind->get_ref<const std::string&>() == "voice";
}

bool IsPerformanceDocument(const nlohmann::json& value) {
  const nlohmann::json* format = FindMember(value, "format");
  const nlohmann::json* data = FindMember(value, "data");
  return format != nullptr && data != nullptr && format->is_number_integer() && data->is_array();
}

bool SetDocumentTags(nlohmann::json& document, const std::optional<TagList>& tags) {
  if (!document.is_object()) return false;
  if (tags) {
    auto meta = document.find("meta");
    if (meta == document.end() || !meta->is_object()) {
      document["meta"] = nlohmann::json::object();
      meta = document.find("meta");
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& tag : *tags) list.push_back(tag);
    (*meta)["tags"] = std::move(list);
    return true;
  }
  const auto meta = document.find("meta");
  if (meta != document.end() && meta->is_object()) {
    meta->erase("tags");
    if (meta->empty()) document.erase(meta);
  }
  return true;
}

bool KeepExistingTagsOnSave(nlohmann::json& document, const fs::path& target) {
  if (!IsPresetDocument(document)) return false;
  const nlohmann::json* meta = FindMember(document, "meta");
  if (meta != nullptr && meta->is_object() && meta->contains("tags")) return false;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  std::string text;
  if (!ReadFileText(target, text)) return false;
  const std::optional<PresetSummary> summary = ReadTagsFromText(text);
  if (!summary || !summary->hasTagList) return false;
  SetDocumentTags(document, summary->tags);
  return true;
}

bool WritePresetTags(const fs::path& file, const std::optional<TagList>& tags, std::string& error) {
  std::string text;
  if (!ReadFileText(file, text)) {
    error = "Failed to read file: " + PathToUtf8String(file);
    return false;
  }
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !IsPresetDocument(document)) {
    error = "Not a Quorvane voice or performance file";
    return false;
  }
  SetDocumentTags(document, tags);
  std::error_code ec;
  if (!ReplaceFileAtomically(file, DumpJsonPretty(document), ec)) {
    error = "Failed to write file: " + PathToUtf8String(file) + " (" + ErrorCodeText(ec) + ")";
    return false;
  }
  return true;
}

}  // namespace qrvn
