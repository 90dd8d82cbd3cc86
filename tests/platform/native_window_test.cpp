/*
 * Checks on a fake window that the scale is DPI over 96, or 1.0 when the DPI is unknown, and that
 * resizing the client area keeps the frame.
 */
#include "platform/native_window.h"

#include <gtest/gtest.h>

namespace qrvn {
namespace {

TEST(NativeWindowSeam, ScaleAndFrameWithUnknownDpiAndUnreadableRects) {
  platform::FakeNativeWindow w(1000, 600, 16, 39, 0);
  EXPECT_EQ(platform::GetWindowDpiScale(&w), 1.0f);  // unknown DPI
  EXPECT_EQ(platform::GetWindowDpiScale(nullptr), 1.0f);
  w.SetDpi(120);
  EXPECT_EQ(platform::GetWindowDpiScale(&w), 1.25f);
  platform::ResizeClientKeepingFrame(w, 1200, 700);
  // 1200 + 16 wide, 700 + 39 high.
  EXPECT_EQ(w.setWindowSizes.back(), (platform::WindowSize{1216, 739}));
  EXPECT_EQ(w.ClientSize(), (platform::WindowSize{1200, 700}));
  w.SetRectsReadable(false);
  EXPECT_EQ(platform::GetFrameSize(w), (platform::WindowSize{0, 0}));
}

}  // namespace
}  // namespace qrvn
