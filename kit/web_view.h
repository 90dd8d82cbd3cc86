#pragma once
// The page side of the editor: what the kit asks of a web view. The app
// implements it with WebKitGTK, the tools with a JSON-lines stdio transport,
// and tests with RecordingWebView. Messages from the page come back through
// PluginBase::OnMessageFromWebView and PluginBase::OnWebContentLoaded.
#include <functional>
#include <string>

namespace qrvn::kit {

// Who hears the page: its posted messages and the end of its loading.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  virtual void OnMessageFromWebView(const std::string& json) = 0;
  virtual void OnWebContentLoaded() = 0;
};

class WebView {
 public:
  // Receives the script's result as text (empty when there is none).
  using Completion = std::function<void(const std::string& result)>;

  virtual ~WebView() = default;
  // Runs a script in the page; the completion, when given, gets its result.
  virtual void EvaluateJavaScript(const std::string& script, Completion completion) = 0;
  // Opens a page file (its folder served under a virtual host name).
  virtual void LoadFile(const std::string& path) = 0;
  // Opens a page given as text.
  virtual void LoadHTML(const std::string& html) = 0;
};

}  // namespace qrvn::kit
