/*
 * Drives a plug-in through a simulated host window and checks which resizes pass between the two.
 * A resize by the host ends in one of the plug-in's two callbacks, chosen by plug-in format; a
 * resize by the editor goes through the plug-in to the view, which accepts, refuses or alters it.
 * Constructing the view on a plug-in is enough to connect them, so the plug-in must outlive it.
 */
#include "kit/host_view.h"

#include <gtest/gtest.h>

#include "kit/plugin_base.h"
#include "platform/clock.h"

namespace qrvn::kit {
namespace {

// Records each callback by kind, so a test can tell which of the two resize paths was taken.
// OpenWindow still calls the base, which the window's open state depends on.
class WindowPlugin : public PluginBase {
 public:
  explicit WindowPlugin(EAPI api) : PluginBase(InstanceInfo{api, ""}, MakeConfig()) {}
  static Config MakeConfig() {
    Config c;
    c.editorWidth = 1420;
    c.editorHeight = 900;
    return c;
  }
  void* OpenWindow(void* parent) override {
    ++opens;
    return PluginBase::OpenWindow(parent);
  }
  void OnHostViewResize(int w, int h) override { hostViewResizes.push_back({w, h}); }
  void OnParentWindowResize(int w, int h) override { parentResizes.push_back({w, h}); }
  void OnIdle() override { ++idles; }

  int opens = 0;
  int idles = 0;
  std::vector<platform::WindowSize> hostViewResizes;
  std::vector<platform::WindowSize> parentResizes;
};

TEST(KitHostView, OpensTheEditorAndTellsEachBuildOfHostResizesItsOwnWay) {
  WindowPlugin vst3(EAPI::kVST3);
  HostView v(vst3, 1420, 900);
  EXPECT_EQ(v.Open(), static_cast<platform::NativeWindow*>(&v));
  EXPECT_TRUE(vst3.IsWindowOpen());
  v.ResizeByHost(1600, 1000);
  EXPECT_EQ(v.ClientSize(), (platform::WindowSize{1600, 1000}));
  ASSERT_EQ(vst3.hostViewResizes.size(), 1u);
  EXPECT_TRUE(vst3.parentResizes.empty());

  WindowPlugin aax(EAPI::kAAX);
  HostView a(aax, 1420, 900);
  // The same host resize as above, but this format hears of it as a parent window resize.
  a.ResizeByHost(1500, 1000);
  ASSERT_EQ(aax.parentResizes.size(), 1u);
  EXPECT_EQ(aax.parentResizes[0], (platform::WindowSize{1500, 1000}));
}

TEST(KitHostView, OnlyPlatformResizesOfANewSizeReachTheHost) {
  WindowPlugin p(EAPI::kAAX);
  HostView v(p, 1420, 900);
  EXPECT_TRUE(p.EditorResizeFromUI(1500, 1000, false));
  EXPECT_EQ(p.GetEditorWidth(), 1420);  // without platform resize nothing happens
  EXPECT_TRUE(p.EditorResizeFromUI(1420, 900, true));
  EXPECT_TRUE(v.resizeRequests.empty());  // the current size is not asked for
  EXPECT_TRUE(p.EditorResizeFromUI(1500, 1000, true));
  EXPECT_EQ(p.GetEditorWidth(), 1500);
  ASSERT_EQ(v.resizeRequests.size(), 1u);
  EXPECT_EQ(v.ClientSize(), (platform::WindowSize{1500, 1000}));
  // The plug-in's own list holds all three calls, including the two that never reached the view.
  EXPECT_EQ(p.HostResizeRequests().size(), 3u);
}

TEST(KitHostView, TheHostMayRefuseOrSettleOnAnotherSizeLater) {
  platform::ScopedFakeClock clock(0);
  WindowPlugin p(EAPI::kAAX);
  HostView v(p, 1420, 900);
  v.SetAnswer(HostView::Answer::kRefuse);
  EXPECT_FALSE(p.EditorResize(1500, 1000));
  EXPECT_EQ(v.ClientSize(), (platform::WindowSize{1420, 900}));

  v.SetAnswer(HostView::Answer::kAlter, 1480, 960);
  v.SetAnswerDelayMs(50);
  // True means the request was taken, not that the size is in force: the altered size waits for
  // the first Idle at or after 50 ms. At 49 ms the old size still stands.
  EXPECT_TRUE(p.EditorResize(1600, 1000));
  clock.clock.AdvanceMs(49);
  v.Idle();
  EXPECT_EQ(v.ClientSize(), (platform::WindowSize{1420, 900}));
  clock.clock.AdvanceMs(1);
  v.Idle();
  EXPECT_EQ(v.ClientSize(), (platform::WindowSize{1480, 960}));
  ASSERT_EQ(v.appliedSizes.size(), 1u);
  EXPECT_EQ(p.parentResizes.back(), (platform::WindowSize{1480, 960}));
  EXPECT_EQ(p.idles, 2);
}

TEST(KitHostView, RecordsWebViewBoundsAndTheKitsScaling) {
  WindowPlugin p(EAPI::kAAX);
  HostView v(p, 1500, 1000, 144);
  p.SetWebViewBounds(0, 0, 1000.0f, 600.0f, 1.0f);
  ASSERT_EQ(v.webViewBounds.size(), 1u);
  EXPECT_EQ(v.webViewBounds[0].width, 1000.0f);
  // 144 dpi is 1.5 times the usual 96, so 1000 x 600 becomes 1500 x 900 physical pixels, while the
  // recorded width stays as given.
  EXPECT_DOUBLE_EQ(v.webViewBounds[0].physicalWidth, 1500.0);
  EXPECT_DOUBLE_EQ(v.webViewBounds[0].physicalHeight, 900.0);
}

}  // namespace
}  // namespace qrvn::kit
