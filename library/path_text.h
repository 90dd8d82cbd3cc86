#pragma once
// UTF-8 text and file-system paths. On Linux a path is a byte string; the
// program's texts are UTF-8, so a conversion is a check of the bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace qrvn {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The text with each ill-formed byte replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

// The longest start of text of at most maxBytes bytes that does not end
// inside a multi-byte character; for texts cut to a fixed field size.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

// A file name is any bytes; the page and JSON need UTF-8. A name's text
// keeps every byte that is not part of well-formed UTF-8 as the private-use
// character U+F700 + the byte (U+F780..U+F7FF), and writes those characters
// when the name itself holds them the same way, byte by byte: so every
// name has a text of its own, and the text gives the name's bytes back.
std::string EscapeNameBytes(std::string_view bytes);
// The bytes a name's text stands for (U+F780..U+F7FF become single bytes).
std::string UnescapeNameText(std::string_view text);
// A name for people to read: well-formed UTF-8 as it is, any other byte as
// the Latin-1 character of its value ("caf\xE9" reads "café").
std::string DisplayNameText(std::string_view bytes);

// Strict: false (out untouched) when the path's bytes are not UTF-8.
bool PathToUtf8(const std::filesystem::path& path, std::string& out);
// Never fails: the path's text (EscapeNameBytes), which Utf8ToPath turns
// back into the same path. For messages, logs and keys.
std::string PathToUtf8(const std::filesystem::path& path);
std::string PathToUtf8String(const std::filesystem::path& path);
// Strict: false (out untouched) for text that is not UTF-8 or holds a NUL.
// The text of a name that is not UTF-8 gives that name (UnescapeNameText).
bool Utf8ToPath(std::string_view text, std::filesystem::path& out);
// The path of the text, or an empty path when the strict conversion fails.
std::filesystem::path Utf8ToPath(std::string_view text);

}  // namespace qrvn
