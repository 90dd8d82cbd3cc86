/*
 * Checks nesting with a flat scan before handing the text to the JSON parser, so text that is too
 * deep is never parsed.
 */
#include "platform/json_text.h"

namespace qrvn {

bool JsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[[" fails at its third bracket.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above 0 keeps a stray closer from wrapping the unsigned count.
      --depth;
    }
  }
  return true;
}

nlohmann::json ParseJsonText(std::string_view text) {
  if (!JsonDepthWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace qrvn
