/*
 * Checks how the navigation policy judges a URI against the page it was told is its own: show it,
 * open it outside or refuse it, and whether messages from it are accepted. The policy keeps one
 * own page at a time, which must be set before anything is accepted.
 */
#include "editor/web_view/page_navigation.h"

#include <gtest/gtest.h>

namespace qrvn::app {
namespace {

TEST(PageNavigation, OnlyOurPageIsShownAndWebLinksOpenOutside) {
  PageNavigationPolicy policy;
  policy.SetOwnPageFile("/home/u/.local/share/Quorvane/web/index-00ff.html");
  EXPECT_EQ(policy.OwnUri(), "file:///home/u/.local/share/Quorvane/web/index-00ff.html");
  using D = PageNavigationPolicy::Decision;
  // A fragment does not change the page, but a longer file name that merely starts with the own
  // URI is refused. The scheme is compared without regard to case.
  struct Case {
    const char* uri;
    D decision;
  } cases[] = {
      {"file:///home/u/.local/share/Quorvane/web/index-00ff.html", D::kAllow},
      {"file:///home/u/.local/share/Quorvane/web/index-00ff.html#settings", D::kAllow},
      {"file:///etc/passwd", D::kRefuse},
      {"file:///home/u/.local/share/Quorvane/web/index-00ff.html.evil", D::kRefuse},
      {"https://example.com/manual", D::kOpenOutside},
      {"HTTP://example.com", D::kOpenOutside},
      {"javascript:alert(1)", D::kRefuse},
      {"data:text/html,<p>x</p>", D::kRefuse},
      {"about:blank", D::kRefuse},
      {"", D::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(policy.Decide(c.uri), c.decision) << c.uri;
}

TEST(PageNavigation, BridgeMessagesOnlyFromOurPage) {
  PageNavigationPolicy policy;
  EXPECT_FALSE(policy.AcceptsBridgeFrom(""));  // nothing loaded yet
  policy.SetOwnPageFile("/data/web/index 1.html");
  // The space in the file name is percent-encoded in the URI, so the comparison has to use the
  // encoded form.
  EXPECT_TRUE(policy.AcceptsBridgeFrom("file:///data/web/index%201.html"));
  EXPECT_TRUE(policy.AcceptsBridgeFrom("file:///data/web/index%201.html#x"));
  EXPECT_FALSE(policy.AcceptsBridgeFrom("https://example.com/"));
  policy.SetOwnPageText();
  EXPECT_TRUE(policy.AcceptsBridgeFrom(kTextPageUri));
  // Setting the text page replaced the file page, whose URI no longer counts.
  EXPECT_FALSE(policy.AcceptsBridgeFrom("file:///data/web/index%201.html"));
}

}  // namespace
}  // namespace qrvn::app
