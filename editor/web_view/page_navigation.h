#pragma once
// What the web view may show and whom it listens to. Only the program's own
// page is shown: it is loaded from a file in the program's data folder (or
// as text, then under an address of its own). Navigation anywhere else is
// refused; web links (http, https) open in the user's browser instead. The
// page's bridge messages are taken only while the page shown is our own, so
// nothing that got into the view can drive the program.
#include <string>
#include <string_view>

namespace qrvn::app {

// The address a page loaded from text is given.
inline constexpr const char* kTextPageUri = "quorvane://page/index.html";

class PageNavigationPolicy {
 public:
  enum class Decision { kAllow, kOpenOutside, kRefuse };

  // The page about to be loaded: a file path (absolute) or, when empty, the
  // page given as text.
  void SetOwnPageFile(const std::string& path);
  void SetOwnPageText() { mOwnUri = kTextPageUri; }
  const std::string& OwnUri() const { return mOwnUri; }

  // A navigation the page (or a link in it) starts.
  Decision Decide(std::string_view uri) const;
  // True when the view shows our page: messages from it are taken.
  bool AcceptsBridgeFrom(std::string_view currentUri) const;

  static bool IsWebLink(std::string_view uri);

 private:
  std::string mOwnUri;
};

// file:// address of an absolute path, with every byte outside the
// unreserved set and "/" percent-encoded.
std::string FileUriFromPath(const std::string& path);

}  // namespace qrvn::app
