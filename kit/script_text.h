#pragma once
// Texts the kit exchanges with the page: numbers for script calls written the
// same whatever the process locale, and standard base64 (RFC 4648).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrvn::kit {

// printf "%f" without the locale: fixed notation, 6 decimals, '.' separator.
// Non-finite values become the script words NaN, Infinity and -Infinity.
std::string FormatFixed6(double value);
// fn + "(" + index + ", " + FormatFixed6(value) + ")", e.g. "SPVFD(3, 0.500000)".
std::string FormatScriptCall(std::string_view fn, int index, double value);

// Standard base64 with '=' fill; 4 x ceil(n / 3) characters.
std::string Base64Encode(const void* data, size_t size);
// Strict decoding (standard alphabet, '=' fill only at the end, length a
// multiple of 4 once white space is skipped); nothing on malformed text.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace qrvn::kit
