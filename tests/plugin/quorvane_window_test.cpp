// The editor window of the standalone build (the default policy) and the
// window state every build shares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/editor_window_fixture.h"
#include "kit/host_view.h"
#include "kit/script_text.h"
#include "plugin/window/standalone_window_policy.h"

namespace qrvn {
namespace {

namespace fs = std::filesystem;
using testing::EditorWindowFixture;

class QuorvaneWindow : public EditorWindowFixture {
 protected:
  std::unique_ptr<Quorvane> Make() { return std::make_unique<Quorvane>(kit::InstanceInfo{}); }
};

TEST_F(QuorvaneWindow, WindowStateFileSeedsTheEditorSizeOfANewInstance) {
  WriteStateText(R"({"editorWidth": 500, "editorHeight": 300})");
  auto q = Make();
  EXPECT_EQ(q->GetEditorWidth(), 1020);
  EXPECT_EQ(q->GetEditorHeight(), 620);
  EXPECT_TRUE(Logged("WindowState: seeded new-instance editor size 1020x620"));
}

TEST_F(QuorvaneWindow, AFractionalWidthIsRefusedAndLeavesTheDefault) {
  WriteStateText(R"({"editorWidth": 1500.5, "editorHeight": 1000})");
  auto q = Make();
  EXPECT_EQ(q->GetEditorWidth(), 1420);
  EXPECT_EQ(q->GetEditorHeight(), 900);
  EXPECT_TRUE(Logged("WindowState: missing/invalid size keys, using default"));
  // Nothing saved yet, so the first observed size is written, even the default.
  q->Window().MarkEditorSizePending(1420, 900);
  q->Window().SaveWindowState(true);
  EXPECT_EQ(ReadStateText(), StateText(1420, 900));
}

TEST_F(QuorvaneWindow, NoFileGives1420By900AndThatSizeIsNeverWritten) {
  auto q = Make();
  EXPECT_TRUE(Logged("WindowState: " + GetWindowStatePath().string() + " not found, using default editor size"));
  EXPECT_EQ(q->GetEditorWidth(), 1420);
  EXPECT_EQ(q->GetEditorHeight(), 900);
  kit::HostView view(*q, 1420, 900);
  view.Open();
  view.ResizeByHost(1420, 900);
  AdvanceMs(1000);
  q->Window().SaveWindowState(false);
  view.Close();
  EXPECT_FALSE(fs::exists(GetWindowStatePath()));
}

TEST_F(QuorvaneWindow, SeveralChangesWithin400MsGiveOneWriteWithTheLastSize) {
  auto q = Make();
  kit::HostView view(*q, 1420, 900);
  view.Open();
  view.ResizeByHost(1200, 700);
  AdvanceMs(100);
  view.ResizeByHost(1300, 800);
  AdvanceMs(200);
  view.ResizeByHost(1500, 1000);
  AdvanceMs(399);
  q->Window().SaveWindowState(false);
  EXPECT_FALSE(fs::exists(GetWindowStatePath()));
  for (int i = 0; i < 50; ++i) {
    AdvanceMs(20);
    q->Window().SaveWindowState(false);
  }
  EXPECT_EQ(ReadStateText(), StateText(1500, 1000));
  EXPECT_EQ(CountLogged("WindowState: saved editor size "), 1);
  EXPECT_TRUE(Logged("WindowState: saved editor size 1500x1000 to " + GetWindowStatePath().string()));
}

TEST_F(QuorvaneWindow, TheUiTimerSavesTheSizeOnceItHasSettled) {
  auto q = Make();
  kit::HostView view(*q, 1420, 900);
  view.Open();
  view.ResizeByHost(1500, 1000);
  AdvanceMs(380);
  q->Tick();
  EXPECT_FALSE(fs::exists(GetWindowStatePath()));
  AdvanceMs(20);
  q->Tick();
  EXPECT_EQ(ReadStateText(), StateText(1500, 1000));
  EXPECT_EQ(CountLogged("WindowState: saved editor size "), 1);
  view.Close();
}

TEST_F(QuorvaneWindow, AFailedSaveIsRetriedEvery1000MsAndOnceMoreAtClose) {
  const fs::path folder = GetWindowStatePath().parent_path();
  fs::create_directories(folder);
  if (::geteuid() == 0) {
    // Root ignores folder permissions; a folder in the file's place makes
    // every write fail as a read-only folder does.
    fs::create_directories(GetWindowStatePath());
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto q = Make();
  kit::HostView view(*q, 1420, 900);
  view.Open();
  view.ResizeByHost(1500, 1000);
  const std::string failure = "WindowState: save failed (Failed to open file for writing: " +
                              GetWindowStatePath().string() +
                              (::geteuid() == 0 ? " (Is a directory))" : " (Permission denied))");
  AdvanceMs(400);
  q->Window().SaveWindowState(false);
  EXPECT_EQ(CountLogged(failure), 1);
  AdvanceMs(999);
  q->Window().SaveWindowState(false);
  EXPECT_EQ(CountLogged(failure), 1);
  AdvanceMs(1);
  q->Window().SaveWindowState(false);
  EXPECT_EQ(CountLogged(failure), 2);
  AdvanceMs(10);
  view.Close();
  EXPECT_EQ(CountLogged(failure), 3);
  EXPECT_TRUE(q->Window().GetWindowState().Pending());
  fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(QuorvaneWindow, ResizeEditorRefusesAShortPayloadAndClampsTheSize) {
  auto q = Make();
  const uint8_t seven[7] = {0xF4, 0x01, 0, 0, 0x80, 0x96, 0x98};
  EXPECT_FALSE(q->Window().OnResizeEditorMessage(seven, 7));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: bad payload (size=7)"));
  EXPECT_FALSE(q->Window().OnResizeEditorMessage(nullptr, 0));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: bad payload (size=0)"));

  const auto bytes = kit::Base64Decode("9AEAAICWmAA=");  // 500 x 10000000
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(bytes->data(), static_cast<int>(bytes->size())));
  EXPECT_EQ(q->GetEditorWidth(), 1020);
  EXPECT_EQ(q->GetEditorHeight(), 100000);
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: logical=1020x100000, toHost=1020x100000, current=1420x900"));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor]: after EditorResize, current=1020x100000"));
  ASSERT_EQ(q->HostResizeRequests().size(), 1u);
  EXPECT_TRUE(q->HostResizeRequests()[0].needsPlatformResize);
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), kStartMs + 1000);
}

TEST_F(QuorvaneWindow, ResizeEditorToTheCurrentSizeOnlyLogs) {
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 96, 16, 39);
  view.Open();
  const int32_t size[2] = {1420, 900};
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  EXPECT_TRUE(Logged("OnMessage[ResizeEditor APP]: logical=1420x900, current=1420x900"));
  EXPECT_TRUE(view.setWindowSizes.empty());
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), 0);
}

TEST_F(QuorvaneWindow, ResizeEditorResizesTheWindowKeepingItsFrameAndPollsForTheSize) {
  auto q = Make();
  kit::HostView view(*q, 2130, 1350, 144, 16, 39);
  view.Open();
  const int32_t size[2] = {1600, 1000};
  EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
  ASSERT_EQ(view.setWindowSizes.size(), 1u);
  EXPECT_EQ(view.setWindowSizes[0], (platform::WindowSize{2400 + 16, 1500 + 39}));
  EXPECT_EQ(q->GetEditorWidth(), 1600);
  EXPECT_EQ(q->Window().GetWindowState().PendingWidth(), 1600);
  EXPECT_EQ(q->Window().GetWindowState().PendingHeight(), 1000);
  EXPECT_EQ(q->Window().GetWindowState().GraceDeadlineMs(), kStartMs + 1000);
}

TEST_F(QuorvaneWindow, MinimumTrackSizeFollowsTheDisplayScale) {
  auto q = Make();
  kit::HostView view(*q, 2130, 1350, 144, 16, 39);
  view.Open();
  ASSERT_TRUE(view.MinimumSize());
  EXPECT_EQ(*view.MinimumSize(), (platform::WindowSize{1530 + 16, 930 + 39}));
  view.SetDpi(96);
  EXPECT_EQ(*view.MinimumSize(), (platform::WindowSize{1020 + 16, 620 + 39}));
  view.Close();
  EXPECT_FALSE(view.HasMinimumSizeSource());
}

TEST_F(QuorvaneWindow, OpeningAtAScaleCorrectsTheWindowToTheScaledEditorSize) {
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 144, 16, 39);
  view.Open();
  EXPECT_TRUE(Logged("OpenWindow[APP]: DPI=1.50, defer correction to OnParentWindowResize"));
  view.NotifyResize(1420, 900);
  EXPECT_TRUE(Logged("OnParentWindowResize[APP]: init-correct 1420x900 -> 2130x1350 phys"));
  EXPECT_TRUE(Logged("OnParentWindowResize[APP]: init complete at 2130x1350 phys"));
  EXPECT_EQ(view.ClientSize(), (platform::WindowSize{2130, 1350}));
  EXPECT_TRUE(Logged("OnParentWindowResize: arg=2130x1350, client=2130x1350 phys, logical=1420x900 (DPI 1.50)"));
  ASSERT_FALSE(view.webViewBounds.empty());
  EXPECT_EQ(view.webViewBounds.back().width, 1420.0f);
  EXPECT_EQ(view.webViewBounds.back().physicalWidth, 2130.0);
}

// Also below the minimum scaled: the page then draws itself smaller (see
// PageFitZoom) instead of the window reaching off the screen.
TEST_F(QuorvaneWindow, TheScaledSizeFitsTheScreensWorkArea) {
  // The window has a 16 x 39 frame; the work area is what is left of the screen.
  struct Case {
    int dpi, areaW, areaH;
    platform::WindowSize opened;  // client size after the start's correction
    platform::WindowSize resized;  // client size asked for a 1600 x 1000 page
  };
  const Case cases[] = {
      {192, 2560, 1440, {2544, 1401}, {2544, 1401}},   // 2840 x 1800 and 3200 x 2000 do not fit
      {144, 2560, 1440, {2130, 1350}, {2400, 1401}},   // the default fits, the larger page not in height
      {192, 1920, 1080, {1904, 1041}, {1904, 1041}},   // too small for the minimum scaled: the screen
      {144, 3840, 2160, {2130, 1350}, {2400, 1500}},   // room enough: as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, " + std::to_string(c.areaW) + "x" + std::to_string(c.areaH));
    std::filesystem::remove(GetWindowStatePath());  // each case a first start
    auto q = Make();
    kit::HostView view(*q, 1420, 900, c.dpi, 16, 39);
    view.SetWorkArea(c.areaW, c.areaH);
    view.Open();
    view.NotifyResize(1420, 900);
    EXPECT_EQ(view.ClientSize(), c.opened);
    EXPECT_TRUE(Logged("OnParentWindowResize[APP]: init complete at " + std::to_string(c.opened.width) + "x" +
                       std::to_string(c.opened.height) + " phys"));
    const int32_t size[2] = {1600, 1000};
    EXPECT_TRUE(q->Window().OnResizeEditorMessage(size, 8));
    ASSERT_FALSE(view.setWindowSizes.empty());
    EXPECT_EQ(view.setWindowSizes.back(), (platform::WindowSize{c.resized.width + 16, c.resized.height + 39}));
    view.Close();
  }
}

TEST_F(QuorvaneWindow, OnAScreenTooSmallForTheMinimumTheWindowsMinimumIsTheScreen) {
  auto q = Make();
  kit::HostView view(*q, 1420, 900, 192, 16, 39);
  view.SetWorkArea(1920, 1080);
  view.Open();
  const auto minimum = view.MinimumSize();
  ASSERT_TRUE(minimum.has_value());
  EXPECT_EQ(*minimum, (platform::WindowSize{1920, 1080}));
  view.Close();
}

// The page's zoom: 1 down to the editor's minimum, then the smaller of the
// ratios to its minimum width and to its whole height, so the page keeps at
// least its minimum layout and all of it, down to its bottom row, fits.
TEST(PageFitZoom, FitsAWindowSmallerThanTheMinimum) {
  EXPECT_EQ(PageFitZoom(1420, 900), 1.0);
  EXPECT_EQ(PageFitZoom(1020, 620), 1.0);  // the page scrolls its lower part, as at 1x
  // 1920 x 1046 at scale 2 (Ardour's window on 1920 x 1080): laid out at
  // 620 high the page would reach below the window.
  EXPECT_DOUBLE_EQ(PageFitZoom(960, 523), 523.0 / kEditorWholePageHeight);
  EXPECT_DOUBLE_EQ(PageFitZoom(1366, 600), 600.0 / kEditorWholePageHeight);
  EXPECT_DOUBLE_EQ(PageFitZoom(510, 900), 0.5);
  EXPECT_EQ(PageFitZoom(0, 0), 1.0);
}

TEST_F(QuorvaneWindow, ConstrainEditorResizeUsesTheFixedLimits) {
  auto q = Make();
  int w = 1019, h = 100001;
  EXPECT_FALSE(q->ConstrainEditorResize(w, h));
  EXPECT_EQ(w, 1020);
  EXPECT_EQ(h, 100000);
  w = 1020, h = 620;
  EXPECT_TRUE(q->ConstrainEditorResize(w, h));
}

}  // namespace
}  // namespace qrvn
