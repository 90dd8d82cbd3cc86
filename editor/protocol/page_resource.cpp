#include "editor/protocol/page_resource.h"

#include <cstdio>

// The build passes the page's path as QRVN_PAGE_HTML_PATH; .incbin copies
// its bytes into read-only data without a generated source file.
#ifdef QRVN_PAGE_HTML_PATH
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global qrvn_page_html_begin\n"
        "qrvn_page_html_begin:\n"
        ".incbin \"" QRVN_PAGE_HTML_PATH "\"\n"
        ".global qrvn_page_html_end\n"
        "qrvn_page_html_end:\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const uint8_t qrvn_page_html_begin[];
extern "C" const uint8_t qrvn_page_html_end[];
#endif

namespace qrvn {

std::span<const uint8_t> EditorPageResource() {
#ifdef QRVN_PAGE_HTML_PATH
  return {qrvn_page_html_begin, static_cast<size_t>(qrvn_page_html_end - qrvn_page_html_begin)};
#else
  return {};
#endif
}

uint64_t PageHash(std::span<const uint8_t> bytes) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string PageFileName(std::span<const uint8_t> bytes) {
  char name[40];
  std::snprintf(name, sizeof name, "index-%016llx.html", static_cast<unsigned long long>(PageHash(bytes)));
  return name;
}

}  // namespace qrvn
