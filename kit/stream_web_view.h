#pragma once
// A web view that is a text stream: every script the plug-in evaluates in
// the page becomes one line on the stream, for a page that runs elsewhere
// (a browser test reading the page host's standard output).
#include <cstdio>
#include <string>

#include "kit/web_view.h"

namespace qrvn::kit {

class StreamWebView : public WebView {
 public:
  explicit StreamWebView(std::FILE* out) : mOut(out) {}
  // One line per script; a line break inside a script is written as a blank
  // so that one line stays one script. A completion is answered at once
  // with an empty result: the stream carries nothing back.
  void EvaluateJavaScript(const std::string& script, Completion completion) override;
  // The page is loaded by the other end of the stream.
  void LoadFile(const std::string&) override {}
  void LoadHTML(const std::string&) override {}

  // The line written for a script.
  static std::string LineFor(const std::string& script);

 private:
  std::FILE* mOut;
};

}  // namespace qrvn::kit
