/*
 * Checks UTF-8 and converts between the raw bytes of file names and the text that stands for them.
 * SequenceLength is the one decoder: the loops here step through a text by its result and treat 0
 * as a single stray byte. EscapeNameBytes and UnescapeNameText are a pair, and the path
 * conversions rest on them, so a change to one needs the matching change to the other.
 * ReplaceInvalidUtf8 and DisplayNameText lose information and cannot be reversed.
 */
#include "library/path_text.h"

#include <cstdint>

namespace qrvn {

namespace {
// Length of the well-formed sequence at text[i], 0 when ill-formed.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  // The range allowed for the second byte. Some lead bytes narrow it: E0 80 80 would be an
  // overlong form, and F4 90 80 80 would lie above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the final else together
  // with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed; this test also keeps the reads below
  // in range.
  if (i + len > text.size()) return 0;
  const auto b1 = static_cast<uint8_t>(text[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}
}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  // Nearly every text is valid already: one check and one copy.
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so E2 82 followed by "A" gives two replacement characters and
      // keeps the "A".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {
constexpr uint32_t kByteCharBase = 0xF700;  // U+F780..U+F7FF stand for the bytes 0x80..0xFF

void AppendByteChar(std::string& out, uint8_t byte) {
  // Byte 0xE9 becomes U+F7E9, written as EF 9F A9.
  const uint32_t cp = kByteCharBase + byte;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// A well-formed sequence of length 3 at text[i] that is one of U+F780..U+F7FF.
bool IsByteChar(std::string_view text, size_t i, size_t length) {
  // Second byte 9E covers U+F780..U+F7BF and 9F covers U+F7C0..U+F7FF. The length is tested first,
  // so text[i + 1] exists when it is read.
  return length == 3 && static_cast<uint8_t>(text[i]) == 0xEF &&
         (static_cast<uint8_t>(text[i + 1]) == 0x9E || static_cast<uint8_t>(text[i + 1]) == 0x9F);
}
}  // namespace

std::string EscapeNameBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = SequenceLength(bytes, i);
    // A name that itself holds EF 9F A9 has each of the three bytes escaped; copied as it is, it
    // would come back from UnescapeNameText as the single byte E9.
    if (n == 0 || IsByteChar(bytes, i, n)) {
      const size_t count = n == 0 ? 1 : n;
      for (size_t k = 0; k < count; ++k) AppendByteChar(out, static_cast<uint8_t>(bytes[i + k]));
      i += count;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string UnescapeNameText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(text, i);
    if (IsByteChar(text, i, n)) {
      const uint32_t cp = ((static_cast<uint8_t>(text[i]) & 0x0Fu) << 12) |
                          ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 6) | (static_cast<uint8_t>(text[i + 2]) & 0x3Fu);
      out += static_cast<char>(cp - kByteCharBase);
      i += 3;
    } else {
      // Ill-formed bytes are copied through one at a time, so the input need not be valid UTF-8.
      const size_t count = n == 0 ? 1 : n;
      out.append(text.substr(i, count));
      i += count;
    }
  }
  return out;
}

std::string DisplayNameText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = SequenceLength(bytes, i);
    if (n == 0) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      // ASCII is always well-formed, so b is at least 0x80 here and needs two bytes: E9 becomes C3
      // A9. The result can equal the text of another name, so it cannot serve to find the file.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool PathToUtf8(const std::filesystem::path& path, std::string& out) {
  const std::string& bytes = path.native();
  if (!IsValidUtf8(bytes)) return false;
  out = bytes;
  return true;
}

std::string PathToUtf8(const std::filesystem::path& path) { return EscapeNameBytes(path.native()); }

std::string PathToUtf8String(const std::filesystem::path& path) { return PathToUtf8(path); }

bool Utf8ToPath(std::string_view text, std::filesystem::path& out) {
  if (text.find('\0') != std::string_view::npos || !IsValidUtf8(text)) return false;
  out = std::filesystem::path(UnescapeNameText(text));
  return true;
}

std::filesystem::path Utf8ToPath(std::string_view text) {
  std::filesystem::path p;
  // The strict overload leaves p empty when it refuses the text.
  Utf8ToPath(text, p);
  return p;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[n] is the first byte dropped. For "aé" (61 C3 A9) and a limit of 2 it is A9, a
  // continuation byte, so n goes back to 1 and "a" remains.
  std::size_t n = maxBytes;
  // Back over continuation bytes to the start of the character that was cut.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace qrvn
