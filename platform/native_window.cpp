/*
 * Turns a window's DPI and rectangles into a scale and a frame size, and resizes by client area.
 * The frame is measured anew before each resize and added to the wanted client size, because
 * SetWindowSize takes outer sizes. The in-memory window stores client and frame sizes and derives
 * its outer rectangle from them.
 */
#include "platform/native_window.h"

namespace qrvn::platform {

float GetWindowDpiScale(const NativeWindow* window) {
  if (window == nullptr) return 1.0f;
  const int dpi = window->GetDpi();
  if (dpi <= 0) return 1.0f;
  // 96 DPI is scale 1, so 144 DPI gives 1.5.
  return static_cast<float>(dpi) / 96.0f;
}

WindowSize GetFrameSize(const NativeWindow& window) {
  WindowRect outer, client;
  if (!window.GetWindowRect(outer) || !window.GetClientRect(client)) return {};
  return {outer.Width() - client.Width(), outer.Height() - client.Height()};
}

void ResizeClientKeepingFrame(NativeWindow& window, int width, int height) {
  // An outer size of 816 x 639 around a client of 800 x 600 gives a frame of 16 x 39, so asking
  // for 1000 x 700 sets 1016 x 739. With unreadable rectangles the client size goes out as the
  // outer size.
  const WindowSize frame = GetFrameSize(window);
  window.SetWindowSize(width + frame.width, height + frame.height);
}

FakeNativeWindow::FakeNativeWindow(int clientWidth, int clientHeight, int frameWidth, int frameHeight, int dpi)
    : mClientWidth(clientWidth),
      mClientHeight(clientHeight),
      mFrameWidth(frameWidth),
      mFrameHeight(frameHeight),
      mDpi(dpi) {}

bool FakeNativeWindow::GetClientRect(WindowRect& rect) const {
  if (!mReadable) return false;
  rect = {0, 0, mClientWidth, mClientHeight};
  return true;
}

bool FakeNativeWindow::GetWindowRect(WindowRect& rect) const {
  if (!mReadable) return false;
  rect = {0, 0, mClientWidth + mFrameWidth, mClientHeight + mFrameHeight};
  return true;
}

void FakeNativeWindow::SetWindowSize(int width, int height) {
  setWindowSizes.push_back({width, height});
  SetClientSize(width - mFrameWidth, height - mFrameHeight);
}

void FakeNativeWindow::SetClientSize(int width, int height) {
  mClientWidth = width;
  mClientHeight = height;
}

bool FakeNativeWindow::GetClientRoom(WindowSize& room) const {
  if (!mWorkArea) return false;
  room = {mWorkArea->width - mFrameWidth, mWorkArea->height - mFrameHeight};
  return true;
}

std::optional<WindowSize> FakeNativeWindow::MinimumSize() const {
  if (!mMinimumSizeSource) return std::nullopt;
  return mMinimumSizeSource();
}

}  // namespace qrvn::platform
