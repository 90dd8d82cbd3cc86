#pragma once
// The one parser for JSON from outside the program (files, the page's
// messages, state chunks, the command line). Strict JSON, no exceptions, and
// a cap on nesting: the parser itself keeps its own stack, but copying,
// comparing and writing a value recurse once per level, so a text nested tens
// of thousands of levels deep would overflow the thread's stack later on.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrvn {

// Deeper than any document, message or state the program writes (they stay
// below 10 levels), and shallow enough for a host thread's small stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in text lies deeper than maxDepth levels.
// Exact for valid JSON; for anything else the parser's verdict decides.
bool JsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// The value of text, or a discarded value (is_discarded()) when text is not
// one strict JSON value or nests deeper than kMaxJsonDepth.
nlohmann::json ParseJsonText(std::string_view text);

}  // namespace qrvn
