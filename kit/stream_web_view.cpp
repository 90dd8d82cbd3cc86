/*
 * Writes scripts to the stream synchronously, on the calling thread, before answering the
 * completion.
 */
#include "kit/stream_web_view.h"

namespace qrvn::kit {

std::string StreamWebView::LineFor(const std::string& script) {
  std::string line = script;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  return line;
}

void StreamWebView::EvaluateJavaScript(const std::string& script, Completion completion) {
  const std::string line = LineFor(script);
  std::fwrite(line.data(), 1, line.size(), mOut);
  // Without the flush, a line could sit in the stdio buffer unseen by the reader.
  std::fflush(mOut);
  if (completion) completion("");
}

}  // namespace qrvn::kit
