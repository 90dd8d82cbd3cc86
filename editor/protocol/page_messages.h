#pragma once
// Encoding and decoding of the tagged messages exchanged with the page.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrvn {

// "SAMFD(" tag ", " length ", '" base64 "')": length is the base64 size plus
// one, or 0 (with an empty text) when there are no bytes or no pointer.
// No length limit.
std::string MakeArbitraryMsgScript(int32_t tag, int32_t size, const void* bytes);

// True when a raw page message is the kit's key message {"msg": "SKPFUI"}
// (which the plug-in drops); a text that merely contains the word is not.
bool IsPageKeyMessage(std::string_view raw);

// A payload as text: exactly size bytes, empty for no bytes or no pointer.
std::string PayloadText(int32_t size, const void* bytes);
// A payload parsed as a JSON object without exceptions; nothing when empty,
// not JSON, or not an object.
std::optional<nlohmann::json> ParseJsonObjectPayload(int32_t size, const void* bytes);
// The two little-endian int32 of a ResizeEditor payload; false for fewer
// than 8 bytes.
bool DecodeResizeEditor(int32_t size, const void* bytes, int32_t& width, int32_t& height);

// ParamRealValue records: int32 index, float64 value, little-endian, 12 bytes each.
struct ParamRealValueRecord {
  int32_t index = 0;
  double value = 0.0;
};
std::vector<uint8_t> EncodeParamRealValues(std::span<const ParamRealValueRecord> records);
std::vector<ParamRealValueRecord> DecodeParamRealValues(const std::vector<uint8_t>& bytes);

// Members of a page request: an integer (a float only when whole and in
// range) or a bool, else the default.
int32_t JsonIntMember(const nlohmann::json& obj, std::string_view key, int32_t defaultValue);
bool JsonBoolMember(const nlohmann::json& obj, std::string_view key, bool defaultValue);

}  // namespace qrvn
