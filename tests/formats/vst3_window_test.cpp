#include "plugin/window/vst3_window_policy.h"

#include <gtest/gtest.h>

#include "common/editor_window_fixture.h"
#include "kit/host_view.h"

namespace qrvn {
namespace {

using platform::WindowSize;
using testing::EditorWindowFixture;

class Vst3Window : public EditorWindowFixture {
 protected:
  void Make() {
    auto policy = std::make_unique<Vst3WindowPolicy>();
    vst3 = policy.get();
    q = std::make_unique<Quorvane>(kit::InstanceInfo{kit::EAPI::kVST3, ""}, std::move(policy));
  }
  // The host opens the view at a client size and the first tick polls it.
  std::unique_ptr<kit::HostView> Attach(int w, int h, int dpi) {
    auto view = std::make_unique<kit::HostView>(*q, w, h, dpi);
    view->Open();
    view->Idle();
    WindowIdle(*q);
    return view;
  }

  std::unique_ptr<Quorvane> q;
  Vst3WindowPolicy* vst3 = nullptr;
};

TEST_F(Vst3Window, FirstAttachWithoutWindowStateAtOneAndAHalf) {
  struct Case {
    int w, h;
    bool corrected;
    const char* flags;  // default-as-phys, shrunk-below-min, min-as-phys
  };
  const Case cases[] = {
      {1420, 900, true, "default-as-phys=1, shrunk-below-min=1, min-as-phys=0"},
      {1530, 930, true, "default-as-phys=0, shrunk-below-min=0, min-as-phys=1"},
      {1200, 800, true, "default-as-phys=0, shrunk-below-min=1, min-as-phys=0"},
      {1800, 1200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Make();
    auto view = Attach(c.w, c.h, 144);
    if (c.corrected) {
      ASSERT_EQ(view->resizeRequests.size(), 1u);
      EXPECT_EQ(view->resizeRequests[0], (WindowSize{2130, 1350}));
      EXPECT_EQ(CountLogged("OnParentWindowResize[VST3]: host attached at " + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + " phys"),
                1);
      bool flagsLogged = false;
      for (const auto& l : LogLines()) {
        flagsLogged |= l.find(std::string(c.flags) + "), correcting to 2130x1350 phys") != std::string::npos;
      }
      EXPECT_TRUE(flagsLogged);
      // The host follows; the next tick accepts the default logical size.
      WindowIdle(*q);
      EXPECT_EQ(vst3->SavedLogicalWidth(), 1420);
      EXPECT_EQ(vst3->SavedLogicalHeight(), 900);
    } else {
      EXPECT_TRUE(view->resizeRequests.empty());
      EXPECT_EQ(vst3->SavedLogicalWidth(), 1200);
      EXPECT_EQ(vst3->SavedLogicalHeight(), 800);
      EXPECT_TRUE(Logged("OnParentWindowResize: arg=1800x1200, client=1800x1200 phys, logical=1200x800 (DPI 1.50)"));
      EXPECT_EQ(view->webViewBounds.back().width, 1200.0f);
      EXPECT_EQ(q->GetEditorWidth(), 1800);  // the kit holds the view's physical size while attached
      EXPECT_EQ(q->Window().GetWindowState().PendingWidth(), 1200);
    }
    view->Close();
  }
}

TEST_F(Vst3Window, ASavedSizeIsExpectedScaledOnTheFirstAttach) {
  WriteStateText(R"({"editorWidth": 1600, "editorHeight": 1000})");
  Make();
  EXPECT_TRUE(vst3->LogicalSizeKnown());
  {
    auto view = Attach(2400, 1500, 144);
    EXPECT_TRUE(view->resizeRequests.empty());
    EXPECT_EQ(vst3->SavedLogicalWidth(), 1600);
    view->Close();
  }
  Make();
  auto view = Attach(1420, 900, 144);
  ASSERT_EQ(view->resizeRequests.size(), 1u);
  EXPECT_EQ(view->resizeRequests[0], (WindowSize{2400, 1500}));
  EXPECT_TRUE(Logged(
      "OnParentWindowResize[VST3]: correcting reopened size 1420x900 phys -> 2400x1500 phys (logical=1600x1000, DPI "
      "1.50)"));
}

TEST_F(Vst3Window, AReopenedViewComesBackAtItsSizeOrIsCorrectedAgainAfterThePageLoaded) {
  Make();
  auto view = Attach(2000, 1250, 120);  // d = 1.25: accepted as 1600 x 1000
  EXPECT_EQ(vst3->SavedLogicalWidth(), 1600);
  EXPECT_EQ(vst3->SavedLogicalHeight(), 1000);
  view->Close();
  EXPECT_EQ(q->GetEditorWidth(), 1600);  // detached, the kit holds the logical size

  view->Open();  // the host brings it back at the same size
  WindowIdle(*q);
  EXPECT_TRUE(view->resizeRequests.empty());
  view->Close();

  view->SetClientSize(1420, 900);
  view->SetAnswer(kit::HostView::Answer::kRefuse);  // a host that ignores requests before the page exists
  view->Open();
  WindowIdle(*q);
  ASSERT_EQ(view->resizeRequests.size(), 1u);
  EXPECT_EQ(view->resizeRequests[0], (WindowSize{2000, 1250}));
  EXPECT_TRUE(Logged(
      "OnParentWindowResize[VST3]: correcting reopened size 1420x900 phys -> 2000x1250 phys (logical=1600x1000, DPI "
      "1.25)"));
  EXPECT_TRUE(vst3->DeferredHostResize());

  view->SetAnswer(kit::HostView::Answer::kAccept);
  q->Window().RunDeferredHostResize();  // the first step of the initial state after the page loaded
  EXPECT_TRUE(Logged("OnWebContentLoaded[VST3]: deferred host resize to 2000x1250 phys"));
  ASSERT_EQ(view->resizeRequests.size(), 2u);
  EXPECT_EQ(view->resizeRequests[1], (WindowSize{2000, 1250}));
  EXPECT_EQ(view->ClientSize(), (WindowSize{2000, 1250}));
  q->Window().RunDeferredHostResize();
  EXPECT_EQ(view->resizeRequests.size(), 2u);  // once only
  WindowIdle(*q);
  EXPECT_EQ(vst3->SavedLogicalWidth(), 1600);
}

TEST_F(Vst3Window, AtScaleOneAHostScaledDefaultIsCorrectedToTheLogicalDefault) {
  Make();
  auto view = Attach(2140, 1340, 96);  // within 24 pixels of 2130 x 1350
  ASSERT_EQ(view->resizeRequests.size(), 1u);
  EXPECT_EQ(view->resizeRequests[0], (WindowSize{1420, 900}));
}

TEST_F(Vst3Window, HostResizesBeforeAttachAreOnlyRemembered) {
  Make();
  kit::HostView view(*q, 2130, 1350, 96);
  view.NotifyResize(2134, 1346);
  EXPECT_TRUE(Logged("OnParentWindowResize[VST3]: ignoring pre-attach resize 2134x1346"));
  EXPECT_TRUE(view.resizeRequests.empty());
  view.Open();
  view.ResizeByHost(2000, 1300);  // attached: ignored, the poll reads the parent
  EXPECT_TRUE(view.resizeRequests.empty());
  WindowIdle(*q);
  ASSERT_EQ(view.resizeRequests.size(), 1u);  // the pre-attach size decided it
  EXPECT_EQ(view.resizeRequests[0], (WindowSize{1420, 900}));
}

TEST_F(Vst3Window, ConstrainEditorResizeScalesTheLimitsWhileAttached) {
  Make();
  int w = 1500, h = 1000;
  EXPECT_TRUE(q->ConstrainEditorResize(w, h));  // detached: fixed limits
  EXPECT_EQ(w, 1500);
  EXPECT_EQ(h, 1000);
  auto view = Attach(2840, 1800, 192);
  w = 1500, h = 1000;
  EXPECT_FALSE(q->ConstrainEditorResize(w, h));
  EXPECT_EQ(w, 2040);
  EXPECT_EQ(h, 1240);
  w = 300000, h = 2000;
  EXPECT_FALSE(q->ConstrainEditorResize(w, h));
  EXPECT_EQ(w, 200000);
  w = 2040, h = 1240;
  EXPECT_TRUE(q->ConstrainEditorResize(w, h));
}

TEST_F(Vst3Window, APageResizeAsksTheHostForTheScaledSize) {
  Make();
  auto view = Attach(2130, 1350, 144);
  const int32_t size[2] = {1600, 1000};
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: logical=1600x1000, toHost=2400x1500, current=2130x1350"));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: after EditorResize, current=2400x1500"));
  ASSERT_EQ(view->resizeRequests.size(), 1u);
  EXPECT_EQ(view->resizeRequests[0], (WindowSize{2400, 1500}));
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), kStartMs + 1000);
  WindowIdle(*q);
  EXPECT_EQ(q->Window().GetWindowState().PendingWidth(), 1600);
  // The same size again asks nothing.
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  EXPECT_EQ(view->resizeRequests.size(), 1u);
  AdvanceMs(400);
  WindowIdle(*q);
  EXPECT_EQ(ReadStateText(), StateText(1600, 1000));
}

TEST_F(Vst3Window, EverySizeAskedOfTheHostFitsTheRoomOnTheScreen) {
  // The room the helper reports: a 2560 x 1440 screen less a host's 34-pixel toolbar.
  struct Case {
    int dpi, roomW, roomH;
    WindowSize first;   // asked on the first attach (the host shows 1420 x 900)
    WindowSize resize;  // asked for a 1600 x 1000 page
  };
  const Case cases[] = {
      {192, 2560, 1406, {2560, 1406}, {2560, 1406}},
      {144, 2560, 1406, {2130, 1350}, {2400, 1406}},
      // A screen smaller than the minimum scaled: the room (the page draws
      // itself smaller), and a host checking a size is not sent beyond it.
      {192, 1920, 1046, {1920, 1046}, {1920, 1046}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, room " + std::to_string(c.roomW) + "x" + std::to_string(c.roomH));
    std::filesystem::remove(GetWindowStatePath());  // each case a first start
    Make();
    auto view = std::make_unique<kit::HostView>(*q, 1420, 900, c.dpi);
    view->SetWorkArea(c.roomW, c.roomH);
    view->Open();
    view->Idle();
    WindowIdle(*q);
    ASSERT_EQ(view->resizeRequests.size(), 1u);
    EXPECT_EQ(view->resizeRequests[0], c.first);
    WindowIdle(*q);  // the host followed: accepted
    const int32_t size[2] = {1600, 1000};
    EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
    if (c.resize == c.first) {
      EXPECT_EQ(view->resizeRequests.size(), 1u);  // already that size: nothing asked
    } else {
      ASSERT_EQ(view->resizeRequests.size(), 2u);
      EXPECT_EQ(view->resizeRequests[1], c.resize);
    }
    int w = 1000, h = 500;
    q->ConstrainEditorResize(w, h);
    const double d = c.dpi / 96.0;
    EXPECT_EQ((WindowSize{w, h}), (WindowSize{std::min(ScaleToPhysical(1020, d), c.roomW),
                                               std::min(ScaleToPhysical(620, d), c.roomH)}));
    view->Close();

    // Reopened smaller than the page's 1600 x 1000: brought back only as far as the room goes.
    view->SetClientSize(1420, 900);
    const size_t before = view->resizeRequests.size();
    view->Open();
    WindowIdle(*q);
    ASSERT_EQ(view->resizeRequests.size(), before + 1);
    EXPECT_EQ(view->resizeRequests.back(), c.resize);
    view->Close();
  }
}

TEST_F(Vst3Window, RestoringAStateForgetsTheLogicalSize) {
  WriteStateText(R"({"editorWidth": 1600, "editorHeight": 1000})");
  Make();
  q->Window().ResetEditorSizeForStateRestore();
  EXPECT_FALSE(vst3->LogicalSizeKnown());
  EXPECT_EQ(vst3->SavedLogicalWidth(), 1420);
  EXPECT_EQ(q->GetEditorWidth(), 1420);
  EXPECT_EQ(q->Window().GetWindowState().SavedWidth(), 1600);  // the window state stays
}

}  // namespace
}  // namespace qrvn
