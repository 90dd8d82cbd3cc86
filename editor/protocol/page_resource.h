#pragma once
// The editor page carried inside the program: the one HTML file that the
// page build (editor/page, Vite) writes, embedded at link time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qrvn {

// The page's UTF-8 bytes; empty when the build carries no page.
std::span<const uint8_t> EditorPageResource();

// 64-bit FNV-1a of the bytes, started from the program's own basis, so that
// every deliverable of one page version names its extracted file alike.
uint64_t PageHash(std::span<const uint8_t> bytes);
// "index-" + 16 lower-case hexadecimal digits + ".html".
std::string PageFileName(std::span<const uint8_t> bytes);

}  // namespace qrvn
