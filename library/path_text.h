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

// Strict: false (out untouched) when the path's bytes are not UTF-8.
bool PathToUtf8(const std::filesystem::path& path, std::string& out);
// Never fails: ill-formed bytes become U+FFFD. For messages, logs and keys.
std::string PathToUtf8(const std::filesystem::path& path);
std::string PathToUtf8String(const std::filesystem::path& path);
// Strict: false (out untouched) for text that is not UTF-8 or holds a NUL.
bool Utf8ToPath(std::string_view text, std::filesystem::path& out);
// The path of the text, or an empty path when the strict conversion fails.
std::filesystem::path Utf8ToPath(std::string_view text);

}  // namespace qrvn
