/*
 * Reads and edits the tag list a JSON document keeps under "meta", and carries it between
 * documents and files. Reading goes through TagsMember, which finds the array, and AppendTag,
 * which decides what enters the list. The file routines parse the text, test the document's kind
 * and change tags through SetDocumentTags, so the document's other members stay in place. Failures
 * come back as false, an absent optional or an error text.
 */
#include "library/preset_tags.h"

#include <algorithm>

#include "library/file_helpers.h"
#include "library/path_text.h"
#include "platform/files.h"
#include "platform/json_text.h"

namespace qrvn {

using nlohmann::json;

void AppendTag(TagList& tags, std::string_view tag) {
  // The size limit counts bytes, not characters: 33 two-byte UTF-8 characters make 66 bytes and
  // are dropped whole, never cut.
  if (tags.size() >= kMaxTagCount || tag.empty() || tag.size() > kMaxTagBytes) return;
  if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
  tags.emplace_back(tag);
}

TagList ParseTagList(const json& value) {
  TagList tags;
  if (!value.is_array()) return tags;
  for (const json& e : value) {
    // Elements that were turned away take no place in the list: ["a", 5, "a", "b"] gives a and b.
    if (tags.size() >= kMaxTagCount) break;
    if (e.is_string()) AppendTag(tags, e.get_ref<const std::string&>());
  }
  return tags;
}

namespace {
const json* TagsMember(const json& document) {
  if (!document.is_object()) return nullptr;
  const auto meta = document.find("meta");
  if (meta == document.end() || !meta->is_object()) return nullptr;
  const auto tags = meta->find("tags");
  if (tags == meta->end() || !tags->is_array()) return nullptr;
  // Points into the document, so it holds only while the document lives and its "meta" is not
  // changed.
  return &*tags;
}
}  // namespace

PresetSummary GetDocumentTags(const json& document) {
  PresetSummary s;
  if (const json* tags = TagsMember(document)) {
    s.hasTagList = true;
    s.tags = ParseTagList(*tags);
  }
  return s;
}

std::optional<TagList> GetDocumentTagList(const json& document) {
  if (const json* tags = TagsMember(document)) return ParseTagList(*tags);
  return std::nullopt;
}

std::optional<PresetSummary> ReadTagsFromText(std::string_view text) {
  // Without the key the answer is a present, tagless summary, even for text that is not JSON; an
  // absent result needs a parse that failed or found another kind.
  if (text.size() <= 5 || text.find("\"meta\"") == std::string_view::npos) return PresetSummary{};
  const json parsed = ParseJsonText(text);
  if (parsed.is_discarded() || !(IsVoiceDocument(parsed) || IsPerformanceDocument(parsed))) return std::nullopt;
  return GetDocumentTags(parsed);
}

namespace {
bool StringMemberIs(const json& value, const char* key, std::string_view expected) {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}
}  // namespace

bool IsVoiceDocument(const json& value) {
  return value.is_object() && StringMemberIs(value, "format", "com.quorvane.voice") &&
         StringMemberIs(value, "kind", "voice");
}

bool IsPerformanceDocument(const json& value) {
  if (!value.is_object()) return false;
  const auto format = value.find("format");
  const auto data = value.find("data");
  // An unsigned 1 passes this test, while 1.0 is a float to the parser and fails.
  return format != value.end() && format->is_number_integer() && data != value.end() && data->is_array();
}

bool SetDocumentTags(json& document, const std::optional<TagList>& tags) {
  if (!document.is_object()) return false;
  if (tags) {
    auto meta = document.find("meta");
    // A "meta" of another type, such as a string, gives way to an object, because indexing a
    // string by key would throw.
    if (meta == document.end() || !meta->is_object()) document["meta"] = json::object();
    document["meta"]["tags"] = *tags;
    return true;
  }
  const auto meta = document.find("meta");
  if (meta != document.end() && meta->is_object()) {
    meta->erase("tags");
    if (meta->empty()) document.erase("meta");
  }
  return true;
}

bool KeepExistingTagsOnSave(json& document, const std::filesystem::path& target) {
  if (!IsVoiceDocument(document) && !IsPerformanceDocument(document)) return false;
  const auto meta = document.find("meta");
  // A "tags" member of any type counts as the document's own, so saving an empty list clears the
  // tags instead of bringing the old ones back.
  if (meta != document.end() && meta->is_object() && meta->contains("tags")) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(target, ec)) return false;
  std::string text;
  if (!ReadFileText(target, text)) return false;
  const std::optional<PresetSummary> old = ReadTagsFromText(text);
  // An old list that is present but empty is still copied and reported as true.
  if (!old || !old->hasTagList) return false;
  return SetDocumentTags(document, old->tags);
}

bool WritePresetTags(const std::filesystem::path& file, const std::optional<TagList>& tags, std::string& error) {
  // From the read to the rename no other writer of ours replaces the file, or
  // this write would put back what it read over a save made meanwhile.
  platform::TargetFileLock lock;
  lock.Lock(file);
  std::string text;
  if (!ReadFileText(file, text)) {
    error = "Failed to read file: " + PathToUtf8String(file);
    return false;
  }
  json document = ParseJsonText(text);
  if (document.is_discarded() || !(IsVoiceDocument(document) || IsPerformanceDocument(document))) {
    error = "Not a Quorvane voice or performance file";
    return false;
  }
  // The result needs no check: both kinds admitted above are objects, the one thing
  // SetDocumentTags asks for.
  SetDocumentTags(document, tags);
  const std::string newText = DumpJsonPretty(document);
  // Readers take documents up to a fixed size: a file tagged past it could
  // no longer be loaded, so the tags are refused instead.
  if (newText.size() > kMaxDocumentFileBytes) {
    error = "Failed to write file: " + PathToUtf8String(file) + " (with these tags the file would exceed " +
            std::to_string(kMaxDocumentFileBytes >> 20) + " MiB, the most a preset file may hold)";
    return false;
  }
  std::error_code ec;
  if (!ReplaceFileAtomically(file, newText, ec)) {
    error = "Failed to write file: " + PathToUtf8String(file) + " (" + ErrorCodeText(ec) + ")";
    return false;
  }
  return true;
}

}  // namespace qrvn
