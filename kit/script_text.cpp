/*
 * Writes numbers with to_chars, which ignores the locale, and converts bytes to and from base64 in
 * groups of three bytes and four characters. FormatScriptCall builds on FormatFixed6, while the
 * base64 pair shares one alphabet: DecodeChar must stay the inverse of kAlphabet.
 */
#include "kit/script_text.h"

#include <charconv>
#include <cmath>

namespace qrvn::kit {

std::string FormatFixed6(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The largest double has 309 digits before the point; with sign, point and 6 decimals that makes
  // 317 characters.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (res.ec != std::errc()) return "NaN";
  return std::string(buf, res.ptr);
}

std::string FormatScriptCall(std::string_view fn, int index, double value) {
  char num[16];
  const auto res = std::to_chars(num, num + sizeof num, index);
  std::string text;
  text.reserve(fn.size() + 32);
  text.append(fn);
  text.push_back('(');
  text.append(num, res.ptr);
  text.append(", ");
  text.append(FormatFixed6(value));
  text.push_back(')');
  return text;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 outside the alphabet, '=' included, so Base64Decode handles fill before calling this.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const void* data, size_t size) {
  std::string out;
  if (data == nullptr || size == 0) return out;
  const auto* p = static_cast<const uint8_t*>(data);
  out.reserve(4 * ((size + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The bytes of "ABC" make 0x414243, which splits into 16, 20, 9 and 3: "QUJD".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = size - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "A" alone gives "QQ==" and "AB" gives "QUI=".
    uint32_t v = uint32_t{p[i]} << 16;
    if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    clean.push_back(c);
  }
  // Empty or all-blank text passes and decodes to an empty vector, which is distinct from nullopt.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + static_cast<size_t>(k)];
      if (c == '=') {
        // Fill only in the last two places of the last group.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        // A character after fill within the group, as in "QQ=A", is malformed.
        if (pad > 0) return std::nullopt;
        v[k] = DecodeChar(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Fill adds zero bits, and pad then holds back the bytes they stand for: "QUI=" gives 0x414200
    // with pad 1, so only 0x41 and 0x42 are stored.
    const uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(w >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}

}  // namespace qrvn::kit
