/*
 * Fits the application's own window around a page sized in logical pixels: sizes are multiplied by
 * the display scale on the way to the window and read back from its client area. Opening at a
 * scale other than 1 only raises mInitCorrection; the parent's resize notifications then drive the
 * window to its target before a size is accepted as the editor's. A request from the page goes the
 * other way, through ResizeEditor to the native window. Closing must read the parent before the
 * kit's close forgets it.
 */
#include "plugin/window/standalone_window_policy.h"

#include <cmath>

#include "platform/logger.h"
#include "plugin/window/editor_window.h"

namespace qrvn {

// Worked out anew each time the source set in OpenWindow is called, so the minimum follows a
// change of display scale. The screen fit applies to the client size, before the frame is added.
platform::WindowSize GetEditorMinTrackSize(const platform::NativeWindow& window) {
  const double scale = platform::GetWindowDpiScale(&window);
  const platform::WindowSize frame = platform::GetFrameSize(window);
  // No larger than the screen's room: on a screen smaller than the minimum
  // at this scale the page scales itself down instead.
  int width = ScaleToPhysical(kEditorMinWidth, scale), height = ScaleToPhysical(kEditorMinHeight, scale);
  FitClientToScreen(&window, width, height);
  return {width + frame.width, height + frame.height};
}

void* StandaloneWindowPolicy::OpenWindow(EditorWindow& win, platform::NativeWindow* parent) {
  void* result = win.OpenKitWindow(parent);
  win.SetWebViewBounds(0, 0, static_cast<float>(win.GetEditorWidth()), static_cast<float>(win.GetEditorHeight()), 1.0f);
  mInitCorrection = false;
  if (parent != nullptr) {
    if (mMinSizeWindow == nullptr) {
      mMinSizeWindow = parent;
      parent->SetMinimumSizeSource([parent] { return GetEditorMinTrackSize(*parent); });
    }
    const float scale = platform::GetWindowDpiScale(parent);
    if (scale != 1.0f) {
      mInitCorrection = true;
      Logger::Instance().Log("OpenWindow[APP]: DPI=%.2f, defer correction to OnParentWindowResize",
                             static_cast<double>(scale));
    }
  }
  return result;
}

void StandaloneWindowPolicy::OnParentWindowResize(EditorWindow& win, int width, int height) {
  Logger& log = Logger::Instance();
  platform::NativeWindow* parent = win.GetNativeParent();
  log.Log("OnParentWindowResize: arg=%dx%d, mNativeParent=%p", width, height, static_cast<void*>(parent));
  if (parent == nullptr) {
    win.SetWebViewBounds(0, 0, static_cast<float>(width), static_cast<float>(height), 1.0f);
    win.EditorResizeFromUI(width, height, false);
    return;
  }
  const float scale = platform::GetWindowDpiScale(parent);
  platform::WindowRect client;
  if (!parent->GetClientRect(client)) client = {};
  const int cw = client.Width(), ch = client.Height();
  if (cw < 1 || ch < 1) {
    log.Log("OnParentWindowResize: ignoring empty client=%dx%d", cw, ch);
    return;
  }
  if (mInitCorrection && scale != 1.0f) {
    // The target is the kit's logical size in window pixels, cut to whole ones: 1421 at 1.25 is
    // 1776.25, so 1776. While the flag is up and the scale is not 1, nothing is accepted until a
    // notification carries exactly the fitted target.
    int tw = static_cast<int>(win.GetEditorWidth() * scale);
    int th = static_cast<int>(win.GetEditorHeight() * scale);
    FitClientToScreen(parent, tw, th);
    if (width != tw || height != th) {
      log.Log("OnParentWindowResize[APP]: init-correct %dx%d -> %dx%d phys", width, height, tw, th);
      platform::ResizeClientKeepingFrame(*parent, tw, th);  // the resize brings the next call
      return;
    }
    mInitCorrection = false;
    log.Log("OnParentWindowResize[APP]: init complete at %dx%d phys", tw, th);
  }
  int lw = 0, lh = 0;
  win.AcceptParentClientSize(width, height, cw, ch, scale, lw, lh);
  win.EditorResizeFromUI(lw, lh, false);  // the kit's editor size stays
}

void StandaloneWindowPolicy::CloseWindow(EditorWindow& win) {
  // Needs the parent still known, since the save may read its client size one last time. The
  // minimum-size source holds a raw pointer to that window, so it is taken off before
  // CloseKitWindow.
  win.SaveSizeOnClose(true);
  platform::NativeWindow* parent = win.GetNativeParent();
  if (mMinSizeWindow != nullptr) {
    if (parent != nullptr) parent->SetMinimumSizeSource({});
    mMinSizeWindow = nullptr;
  }
  win.CloseKitWindow();
}

void StandaloneWindowPolicy::ResizeEditor(EditorWindow& win, int width, int height) {
  platform::NativeWindow* parent = win.GetNativeParent();
  if (parent != nullptr) {
    Logger::Instance().Log("OnMessage[ResizeEditor APP]: logical=%dx%d, current=%dx%d", width, height,
                           win.GetEditorWidth(), win.GetEditorHeight());
    if (width == win.GetEditorWidth() && height == win.GetEditorHeight()) return;
    const double s = platform::GetWindowDpiScale(parent);
    const platform::WindowSize frame = platform::GetFrameSize(*parent);
    // Set before the window is resized, so the notification that follows finds the new logical
    // size in the kit. The pixels are rounded half up: 1021 at 1.5 is 1531.5, giving 1532.
    win.SetEditorSize(width, height);
    int pw = static_cast<int>(s * width + 0.5);
    int ph = static_cast<int>(s * height + 0.5);
    FitClientToScreen(parent, pw, ph);
    parent->SetWindowSize(pw + frame.width, ph + frame.height);
    win.StartResizeGrace();
    return;
  }
  if (win.AskHostForEditorSize(width, height, width, height)) win.StartResizeGrace();
}

}  // namespace qrvn
