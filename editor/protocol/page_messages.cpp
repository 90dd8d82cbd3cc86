/*
 * Encodes messages for the page and checks and decodes what the page sends. Request payloads go
 * through ParseJsonObjectPayload, after which the member readers pick single values and fall back
 * to a default for a missing key or a wrong type. Binary payloads are copied in the machine's own
 * byte order, so the little-endian layout relies on a little-endian machine.
 */
#include "editor/protocol/page_messages.h"

#include <cmath>
#include <cstring>

#include "kit/script_text.h"
#include "platform/json_text.h"

namespace qrvn {

std::string MakeArbitraryMsgScript(int32_t tag, int32_t size, const void* bytes) {
  std::string b64;
  if (size > 0 && bytes != nullptr) b64 = kit::Base64Encode(bytes, static_cast<size_t>(size));
  // Three bytes encode to four characters, so the length given is 5.
  const size_t length = b64.empty() ? 0 : b64.size() + 1;
  std::string script;
  script.reserve(b64.size() + 32);
  script += "SAMFD(";
  script += std::to_string(tag);
  script += ", ";
  script += std::to_string(length);
  script += ", '";
  // Base64 uses no quote or backslash, so the text needs no escaping inside the quotes.
  script += b64;
  script += "')";
  return script;
}

bool IsPageKeyMessage(std::string_view raw) {
  // This cheap search spares the JSON parse for a message that lacks the word.
  if (raw.find("SKPFUI") == std::string_view::npos) return false;
  const nlohmann::json j = ParseJsonText(raw);
  if (j.is_discarded() || !j.is_object()) return false;
  const auto it = j.find("msg");
  return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "SKPFUI";
}

std::string PayloadText(int32_t size, const void* bytes) {
  if (size <= 0 || bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

std::optional<nlohmann::json> ParseJsonObjectPayload(int32_t size, const void* bytes) {
  if (size <= 0 || bytes == nullptr) return std::nullopt;
  const auto* p = static_cast<const char*>(bytes);
  nlohmann::json j = ParseJsonText(std::string_view(p, static_cast<size_t>(size)));
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

bool DecodeResizeEditor(int32_t size, const void* bytes, int32_t& width, int32_t& height) {
  if (size < 8 || bytes == nullptr) return false;
  // Copied with memcpy because the payload need not be aligned for an int32. Bytes after the
  // eighth are ignored.
  std::memcpy(&width, bytes, 4);
  std::memcpy(&height, static_cast<const uint8_t*>(bytes) + 4, 4);
  return true;
}

std::vector<uint8_t> EncodeParamRealValues(std::span<const ParamRealValueRecord> records) {
  std::vector<uint8_t> out(records.size() * 12);
  for (size_t i = 0; i < records.size(); ++i) {
    // The fields are copied one by one because the struct may have padding between them, while a
    // packed record has none.
    std::memcpy(out.data() + i * 12, &records[i].index, 4);
    std::memcpy(out.data() + i * 12 + 4, &records[i].value, 8);
  }
  return out;
}

std::vector<ParamRealValueRecord> DecodeParamRealValues(const std::vector<uint8_t>& bytes) {
  // The division drops an incomplete last record: 30 bytes give two records.
  std::vector<ParamRealValueRecord> out(bytes.size() / 12);
  for (size_t i = 0; i < out.size(); ++i) {
    std::memcpy(&out[i].index, bytes.data() + i * 12, 4);
    std::memcpy(&out[i].value, bytes.data() + i * 12 + 4, 8);
  }
  return out;
}

int32_t JsonIntMember(const nlohmann::json& obj, std::string_view key, int32_t defaultValue) {
  if (!obj.is_object()) return defaultValue;
  const auto it = obj.find(key);
  if (it == obj.end()) return defaultValue;
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    return (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int32_t>(v) : defaultValue;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v <= INT32_MAX ? static_cast<int32_t>(v) : defaultValue;
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // 3.0 gives 3 and 3.5 the default. The range is tested before the cast, which is undefined for
    // a value that does not fit.
    if (std::isfinite(d) && d == std::floor(d) && d >= INT32_MIN && d <= INT32_MAX) return static_cast<int32_t>(d);
  }
  return defaultValue;
}

bool JsonBoolMember(const nlohmann::json& obj, std::string_view key, bool defaultValue) {
  if (!obj.is_object()) return defaultValue;
  const auto it = obj.find(key);
  return (it != obj.end() && it->is_boolean()) ? it->get<bool>() : defaultValue;
}

}  // namespace qrvn
