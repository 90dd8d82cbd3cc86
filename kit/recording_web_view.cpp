/*
 * Holds each script's completion back until CompleteAll, so a test decides when the page answers.
 * The query methods parse the recorded scripts afresh on every call and keep no cache, so after
 * Clear they return nothing. The parsers demand the exact ", " separators that FormatScriptCall
 * writes.
 */
#include "kit/recording_web_view.h"

#include <charconv>
#include <cstdlib>

#include "kit/script_text.h"

namespace qrvn::kit {

void RecordingWebView::EvaluateJavaScript(const std::string& script, Completion completion) {
  scripts.push_back(script);
  if (completion) pendingCompletions.push_back(std::move(completion));
}

void RecordingWebView::CompleteAll(const std::string& result) {
  // Taken out of the member first: a completion may evaluate another script, whose completion then
  // waits for the next CompleteAll instead of growing the vector being walked.
  auto pending = std::move(pendingCompletions);
  pendingCompletions.clear();
  for (auto& c : pending) c(result);
}

void RecordingWebView::Clear() {
  scripts.clear();
  loadedFiles.clear();
  loadedHtml.clear();
  pendingCompletions.clear();
}

namespace {
bool ParseInt(std::string_view s, int& out) {
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops quietly at the first character it can't use, so the end check is what refuses
  // "3x".
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}
bool ParseDouble(std::string_view s, double& out) {
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}
}  // namespace

bool RecordingWebView::ParseValueCall(const std::string& script, const std::string& fn, ValueCall& out) {
  const std::string head = fn + "(";
  if (script.rfind(head, 0) != 0 || script.empty() || script.back() != ')') return false;
  // "SPVFD(3, 0.500000)" has 18 characters and a head of 6, leaving the 11 of "3, 0.500000".
  const std::string_view args(script.data() + head.size(), script.size() - head.size() - 1);
  const size_t comma = args.find(", ");
  if (comma == std::string_view::npos) return false;
  return ParseInt(args.substr(0, comma), out.index) && ParseDouble(args.substr(comma + 2), out.value);
}

bool RecordingWebView::ParseArbitraryMsg(const std::string& script, ArbitraryMsg& out) {
  const std::string head = "SAMFD(";
  // The two extra characters are the closing "')"; without them the subtraction for args could
  // wrap around.
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2) return false;
  if (script.compare(script.size() - 2, 2, "')") != 0) return false;
  const std::string_view args(script.data() + head.size(), script.size() - head.size() - 2);
  const size_t c1 = args.find(", ");
  if (c1 == std::string_view::npos) return false;
  const size_t c2 = args.find(", '", c1 + 2);
  if (c2 == std::string_view::npos) return false;
  // For "SAMFD(7, 3, 'QUJD')" c1 is 1 and c2 is 4, so the length text is the one character at 3
  // and the base64 starts at 7.
  if (!ParseInt(args.substr(0, c1), out.tag) || !ParseInt(args.substr(c1 + 2, c2 - c1 - 2), out.length)) {
    return false;
  }
  out.base64 = std::string(args.substr(c2 + 3));
  auto bytes = Base64Decode(out.base64);
  if (!bytes) return false;
  out.data = std::move(*bytes);
  return true;
}

std::vector<RecordingWebView::ValueCall> RecordingWebView::ValueCalls(const std::string& fn) const {
  std::vector<ValueCall> calls;
  for (const auto& s : scripts) {
    // Fresh for each script, since a failed parse may leave some fields set.
    ValueCall c;
    if (ParseValueCall(s, fn, c)) calls.push_back(c);
  }
  return calls;
}

std::vector<RecordingWebView::ArbitraryMsg> RecordingWebView::ArbitraryMessages() const {
  std::vector<ArbitraryMsg> msgs;
  for (const auto& s : scripts) {
    ArbitraryMsg m;
    if (ParseArbitraryMsg(s, m)) msgs.push_back(std::move(m));
  }
  return msgs;
}

std::vector<RecordingWebView::ArbitraryMsg> RecordingWebView::ArbitraryMessages(int tag) const {
  std::vector<ArbitraryMsg> msgs;
  for (auto& m : ArbitraryMessages()) {
    if (m.tag == tag) msgs.push_back(std::move(m));
  }
  return msgs;
}

}  // namespace qrvn::kit
