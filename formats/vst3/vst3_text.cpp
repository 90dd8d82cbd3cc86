#include "formats/vst3/vst3_text.h"

namespace qrvn::vst3 {

// UTF-8 to a terminated UTF-16 String128 (code points above the BMP become
// U+FFFD; a host shows these texts only).
void ToString128(String128 dest, const std::string& text) {
  size_t o = 0;
  for (size_t i = 0; i < text.size() && o < 127;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    dest[o++] = cp > 0xFFFF ? char16_t(0xFFFD) : static_cast<char16_t>(cp);
    i += len;
  }
  dest[o] = 0;
}

// A host's text to UTF-8 (BMP only; at most 127 characters).
std::string FromTChar(const TChar* text) {
  std::string out;
  if (text == nullptr) return out;
  for (int i = 0; i < 127 && text[i] != 0; ++i) {
    const char32_t cp = text[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace qrvn::vst3
