/*
 * Checks the AAX window rules at two levels: the text merge of browser arguments as a plain
 * function, then a whole plug-in instance opened in a simulated host view. The window tests share
 * one path: set the environment variable through home, build the plug-in with the AAX policy,
 * attach a view, open it, then drive resizes from the host or the page. Time moves only through
 * AdvanceMs and idle calls, so their order decides what has been polled or saved when a test
 * looks.
 */
#include "plugin/window/aax_window_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "common/editor_window_fixture.h"
#include "kit/host_view.h"

namespace qrvn {
namespace {

using testing::EditorWindowFixture;

TEST(AaxBrowserArguments, ForceTheScaleFactorOnceAndKeepAnyGivenOne) {
  struct Case {
    std::optional<std::string> current;
    std::optional<std::string> merged;  // nullopt: left unchanged
  };
  // The last row shows that the switch name is looked for as plain text: it counts as given even
  // inside another word and with no value, so nothing is appended. An empty string gets no leading
  // space, unlike "--foo".
  const Case cases[] = {
      {std::nullopt, "--force-device-scale-factor=1"},
      {"", "--force-device-scale-factor=1"},
      {"--foo", "--foo --force-device-scale-factor=1"},
      {"--foo --force-device-scale-factor=1", std::nullopt},
      {"--force-device-scale-factor=2", std::nullopt},
      {"--x--force-device-scale-factor", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current.value_or("(unset)"));
    const auto merged =
        MergeBrowserArguments(c.current ? std::optional<std::string_view>(*c.current) : std::nullopt);
    EXPECT_EQ(merged, c.merged);
  }
}

class AaxWindow : public EditorWindowFixture {
 protected:
  std::unique_ptr<Quorvane> Make() {
    return std::make_unique<Quorvane>(kit::InstanceInfo{kit::EAPI::kAAX, ""}, MakeAaxWindowPolicy());
  }
  // Reads the live process environment. A missing variable comes back as "(unset)", so it can't be
  // mistaken for one set to an empty string.
  static std::string Arguments() {
    const char* v = ::getenv(kBrowserArgumentsVariable);
    return v ? v : "(unset)";
  }
};

TEST_F(AaxWindow, OpeningSetsTheBrowserArgumentInTheProcessEnvironment) {
  home.Set(kBrowserArgumentsVariable, std::nullopt);  // restored after the test
  auto q = Make();
  kit::HostView view(*q, 1420, 900);
  view.Open();
  EXPECT_EQ(Arguments(), "--force-device-scale-factor=1");
  view.Close();

  home.Set(kBrowserArgumentsVariable, "--foo");
  view.Open();
  view.Close();
  EXPECT_EQ(Arguments(), "--foo --force-device-scale-factor=1");
  // The value now already holds the switch from the previous opening, so a reopening must not
  // append it a second time.
  view.Open();
  view.Close();
  EXPECT_EQ(Arguments(), "--foo --force-device-scale-factor=1");

  home.Set(kBrowserArgumentsVariable, "--force-device-scale-factor=2");
  view.Open();
  EXPECT_EQ(Arguments(), "--force-device-scale-factor=2");
}

TEST_F(AaxWindow, At150PercentTheWindowStateRecordsWindowPixelsAndTheBoundsAreDivided) {
  home.Set(kBrowserArgumentsVariable, std::nullopt);
  auto q = Make();
  // 144 dpi against the standard 96 is a scale of 1.5, so a 1500x1000 window gives bounds of
  // 1000x666.67.
  kit::HostView view(*q, 1420, 900, 144);
  view.Open();
  view.ResizeByHost(1500, 1000);
  ASSERT_FALSE(view.webViewBounds.empty());
  const auto& b = view.webViewBounds.back();
  EXPECT_NEAR(b.width, 1000.0, 1e-3);
  EXPECT_NEAR(b.height, 666.67, 5e-3);
  EXPECT_EQ(b.scale, 1.0f);
  EXPECT_NEAR(b.physicalWidth, 1500.0, 1e-3);  // the kit scales them back to the view
  EXPECT_NEAR(b.physicalHeight, 1000.0, 1e-3);
  // The text stops after 0x because the pointer value differs between runs.
  EXPECT_EQ(CountLogged("OnParentWindowResize: arg=1500x1000, mNativeParent=0x"), 1);
  AdvanceMs(400);
  WindowIdle(*q);
  EXPECT_EQ(ReadStateText(), StateText(1500, 1000));
}

TEST_F(AaxWindow, AResizeToTheCurrentSizeAnswersTrueWithoutAskingTheHost) {
  home.Set(kBrowserArgumentsVariable, std::nullopt);
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 144);
  view.Open();
  // Width and height as two 32-bit integers, hence the message size of 8 bytes below.
  const int32_t size[2] = {1420, 900};
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: logical=1420x900, toHost=1420x900, current=1420x900"));
  EXPECT_TRUE(view.resizeRequests.empty());
  EXPECT_TRUE(q->HostResizeRequests().empty());
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), 0);
}

TEST_F(AaxWindow, APageResizeAsksTheHostAndPollsTheViewDuringTheGracePeriod) {
  home.Set(kBrowserArgumentsVariable, std::nullopt);
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 144);
  // The host will settle on 1580x990 instead of the requested size, but only after 100 ms, so the
  // checks right after the message still see 1600x1000.
  view.SetAnswer(kit::HostView::Answer::kAlter, 1580, 990);
  view.SetAnswerDelayMs(100);
  view.Open();
  const int32_t size[2] = {1600, 1000};
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  ASSERT_EQ(view.resizeRequests.size(), 1u);
  EXPECT_EQ(view.resizeRequests[0], (platform::WindowSize{1600, 1000}));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: after EditorResize, current=1600x1000"));
  EXPECT_NEAR(view.webViewBounds.back().width, 1600 / 1.5, 1e-3);
  // The host settles on its own size later; the poll records it as it is.
  AdvanceMs(100);
  // The view idles first so that its delayed size is in place when the window's idle polls it.
  view.Idle();
  WindowIdle(*q);
  EXPECT_EQ(q->Window().GetWindowState().PendingWidth(), 1580);
  EXPECT_EQ(q->Window().GetWindowState().PendingHeight(), 990);
  // After the grace period a changed view is no longer polled.
  AdvanceMs(1000);
  view.SetClientSize(1700, 1100);
  q->Window().PollHostWindowSize();
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), 0);
  EXPECT_EQ(q->Window().GetWindowState().PendingWidth(), 1580);
}

TEST_F(AaxWindow, ClosingSavesThePendingWindowSizeAtOnce) {
  home.Set(kBrowserArgumentsVariable, std::nullopt);
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 144);
  view.Open();
  view.ResizeByHost(1500, 1000);
  // The saved size must therefore be read from the view at closing: the last size reported was
  // 1500x1000, and no idle call or elapsed time comes between.
  view.SetClientSize(1510, 1010);  // the view moved on without telling
  view.Close();
  EXPECT_EQ(ReadStateText(), StateText(1510, 1010));
  EXPECT_EQ(q->Window().GetNativeParent(), nullptr);
}

}  // namespace
}  // namespace qrvn
