/*
 * Decides where the view may go and whose messages count, by comparing addresses as text with the
 * one stored when a page is loaded.
 */
#include "editor/web_view/page_navigation.h"

#include <cctype>
#include <cstdio>

namespace qrvn::app {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The address without its fragment: moving within the page is not leaving it.
std::string_view WithoutFragment(std::string_view uri) {
  const size_t hash = uri.find('#');
  return hash == std::string_view::npos ? uri : uri.substr(0, hash);
}

}  // namespace

std::string FileUriFromPath(const std::string& path) {
  std::string uri = "file://";
  // Unsigned, so a byte such as 0xC3 is valid for isalnum and prints as "%C3", without sign
  // extension.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

void PageNavigationPolicy::SetOwnPageFile(const std::string& path) { mOwnUri = FileUriFromPath(path); }

bool PageNavigationPolicy::IsWebLink(std::string_view uri) {
  return StartsWithNoCase(uri, "http://") || StartsWithNoCase(uri, "https://");
}

PageNavigationPolicy::Decision PageNavigationPolicy::Decide(std::string_view uri) const {
  // Before a page is set, mOwnUri is empty and would equal an empty address, hence the first test.
  if (!mOwnUri.empty() && WithoutFragment(uri) == mOwnUri) return Decision::kAllow;
  if (IsWebLink(uri)) return Decision::kOpenOutside;
  return Decision::kRefuse;
}

bool PageNavigationPolicy::AcceptsBridgeFrom(std::string_view currentUri) const {
  return !mOwnUri.empty() && WithoutFragment(currentUri) == mOwnUri;
}

}  // namespace qrvn::app
