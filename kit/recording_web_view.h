#pragma once
// A web view for tests: records every script, file and text it is given and
// decodes the kit's script calls so tests can assert on what the page got.
#include <cstdint>
#include <string>
#include <vector>

#include "kit/web_view.h"

namespace qrvn::kit {

class RecordingWebView : public WebView {
 public:
  struct ValueCall {  // "SPVFD(i, v)" or "SCVFD(i, v)"
    int index = 0;
    double value = 0.0;
  };
  struct ArbitraryMsg {  // "SAMFD(tag, length, 'base64')"
    int tag = 0;
    int length = 0;
    std::string base64;
    std::vector<uint8_t> data;
    std::string Text() const { return std::string(data.begin(), data.end()); }
  };

  void EvaluateJavaScript(const std::string& script, Completion completion) override;
  void LoadFile(const std::string& path) override { loadedFiles.push_back(path); }
  void LoadHTML(const std::string& html) override { loadedHtml.push_back(html); }

  // Every script in order.
  std::vector<std::string> scripts;
  std::vector<std::string> loadedFiles;
  std::vector<std::string> loadedHtml;
  // Completions not yet answered, in order of their scripts.
  std::vector<Completion> pendingCompletions;

  // Answers (and forgets) every pending completion with the given result.
  void CompleteAll(const std::string& result);
  void Clear();

  // The recorded calls of one kind, in order; scripts of other kinds and
  // malformed ones are skipped.
  std::vector<ValueCall> ParamValueCalls() const { return ValueCalls("SPVFD"); }
  std::vector<ValueCall> ControlValueCalls() const { return ValueCalls("SCVFD"); }
  std::vector<ArbitraryMsg> ArbitraryMessages() const;
  // Only the messages with this tag.
  std::vector<ArbitraryMsg> ArbitraryMessages(int tag) const;

  // Parsers for a single script text; false when it is not such a call.
  static bool ParseValueCall(const std::string& script, const std::string& fn, ValueCall& out);
  static bool ParseArbitraryMsg(const std::string& script, ArbitraryMsg& out);

 private:
  std::vector<ValueCall> ValueCalls(const std::string& fn) const;
};

}  // namespace qrvn::kit
