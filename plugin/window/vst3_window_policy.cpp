/*
 * Keeps two sizes in step: the page's logical size, saved across closing and reopening, and the
 * host view's size in pixels. OpenWindow arms the attach flags, and the first usable client size
 * seen by OnParentWindowResize is either corrected through a request to the host or accepted.
 * Accepting records the logical size, the client size and the scale, and the poll compares against
 * the last two to skip unchanged ticks. While attached the kit's editor size holds pixels;
 * CloseWindow sets it back to logical. A correction on reopening is also stored and repeated by
 * RunDeferredHostResize.
 */
#include "plugin/window/vst3_window_policy.h"

#include <algorithm>
#include <cstdlib>

#include "platform/native_window.h"
#include "platform/logger.h"
#include "plugin/window/editor_window.h"

namespace qrvn {

namespace {

// A host "has" a size when it is within 4 pixels of it.
constexpr int kSizeTolerance = 4;
// 1420 x 900 scaled by 1.5: a host's own scaling of the default size, seen
// within 8 pixels before attach and within 24 pixels after.
constexpr int kHostScaledDefaultWidth = 2130;
constexpr int kHostScaledDefaultHeight = 1350;
constexpr int kPreAttachTolerance = 8;
constexpr int kClientTolerance = 24;
// One below the minimum: a view smaller than this has shrunk below it.
constexpr double kShrunkWidth = 1019;
constexpr double kShrunkHeight = 619;

bool Near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// A failed read leaves w and h untouched, so callers start them at 0. An empty rectangle still
// returns true, which is why callers also test for positive sides.
bool ReadClient(const platform::NativeWindow* parent, int& w, int& h) {
  platform::WindowRect rect;
  if (parent == nullptr || !parent->GetClientRect(rect)) return false;
  w = rect.Width();
  h = rect.Height();
  return true;
}

}  // namespace

// Marking the size as known makes the next OpenWindow count as a reopen, even the first one of a
// new instance, so the view is checked against the loaded size.
void Vst3WindowPolicy::OnWindowStateLoaded(EditorWindow& win, int width, int height) {
  (void)win;
  mSavedLogicalWidth = width;
  mSavedLogicalHeight = height;
  mLogicalKnown = true;
}

// The next open no longer counts as a reopen unless a size is accepted or requested first.
// mFirstAttachDone is left alone, so a first-attach correction already spent is not made again.
void Vst3WindowPolicy::OnStateRestored(EditorWindow& win) {
  (void)win;
  mSavedLogicalWidth = kEditorDefaultWidth;
  mSavedLogicalHeight = kEditorDefaultHeight;
  mLogicalKnown = false;
}

void* Vst3WindowPolicy::OpenWindow(EditorWindow& win, platform::NativeWindow* parent) {
  win.SetEditorSize(mSavedLogicalWidth, mSavedLogicalHeight);
  // The attach state is set before the kit opens, so a resize call arriving during the open
  // already finds it. A known size also rules out the first-attach correction.
  mJustAttached = true;
  mReopen = mLogicalKnown;
  if (mLogicalKnown) mFirstAttachDone = true;
  mLastClientWidth = mLastClientHeight = 0;
  mLastScale = 0.0f;
  void* result = win.OpenKitWindow(parent);
  win.SetWebViewBounds(0, 0, static_cast<float>(win.GetEditorWidth()), static_cast<float>(win.GetEditorHeight()), 1.0f);
  return result;
}

// Before attach the call is passed on only to have its size recorded; the reopen check may use it
// later.
void Vst3WindowPolicy::OnHostViewResize(EditorWindow& win, int width, int height) {
  // While attached the poll of the parent picks every change up.
  if (win.GetNativeParent() == nullptr) OnParentWindowResize(win, width, height);
}

void Vst3WindowPolicy::PollParentClientRect(EditorWindow& win) {
  platform::NativeWindow* parent = win.GetNativeParent();
  int cw = 0, ch = 0;
  if (!ReadClient(parent, cw, ch) || cw <= 0 || ch <= 0) return;
  const float d = platform::GetWindowDpiScale(parent);
  // The scale counts as well as the size: a client 2130 wide is 1420 logical at 1.5 but 1704 at
  // 1.25. A fresh attach always goes through.
  if (!mJustAttached && cw == mLastClientWidth && ch == mLastClientHeight && d == mLastScale) return;
  OnParentWindowResize(win, cw, ch);
}

void Vst3WindowPolicy::OnParentWindowResize(EditorWindow& win, int width, int height) {
  Logger& log = Logger::Instance();
  platform::NativeWindow* parent = win.GetNativeParent();
  log.Log("OnParentWindowResize: arg=%dx%d, mNativeParent=%p", width, height, static_cast<void*>(parent));
  if (parent == nullptr) {
    if (width > 0 && height > 0) {
      mPreAttachRecorded = true;
      mPreAttachWidth = width;
      mPreAttachHeight = height;
      log.Log("OnParentWindowResize[VST3]: ignoring pre-attach resize %dx%d", width, height);
    }
    return;
  }
  const float d = platform::GetWindowDpiScale(parent);
  int cw = 0, ch = 0;
  ReadClient(parent, cw, ch);
  if (cw <= 0 || ch <= 0) {
    log.Log("OnParentWindowResize: ignoring empty client=%dx%d", cw, ch);
    return;
  }

  // First attach: a host that shows the default or minimum size unscaled, or
  // a view smaller than the minimum, is asked for the default size scaled.
  if (!mFirstAttachDone && !mReopen && d != 1.0f) {
    // Spent even when no correction follows, so the host is asked at most once per policy object.
    // mJustAttached stays set on the early return, so the next poll comes back and takes the size
    // the host settled on.
    mFirstAttachDone = true;
    int tw = ScaleToPhysical(kEditorDefaultWidth, d);
    int th = ScaleToPhysical(kEditorDefaultHeight, d);
    FitClientToScreen(parent, tw, th);
    const double lw = cw / static_cast<double>(d);
    const double lh = ch / static_cast<double>(d);
    // At 1.25 a client of 1420 x 900 is 1136 x 720 logical, above the minimum, so only this test
    // catches it; the target is then 1775 x 1125 if the screen has room. minAsPhys compares with
    // the minimum already multiplied by d.
    const bool defaultAsPhys =
        Near(cw, kEditorDefaultWidth, kSizeTolerance) && Near(ch, kEditorDefaultHeight, kSizeTolerance);
    const bool shrunkBelowMin = lw < kShrunkWidth || lh < kShrunkHeight;
    const bool minAsPhys = Near(cw, ScaleToPhysical(kEditorMinWidth, d), kSizeTolerance) &&
                           Near(ch, ScaleToPhysical(kEditorMinHeight, d), kSizeTolerance);
    if (defaultAsPhys || shrunkBelowMin || minAsPhys) {
      log.Log(
          "OnParentWindowResize[VST3]: host attached at %dx%d phys (logical=%.0fx%.0f, scale=%.2f, "
          "default-as-phys=%d, shrunk-below-min=%d, min-as-phys=%d), correcting to %dx%d phys",
          cw, ch, lw, lh, static_cast<double>(d), defaultAsPhys ? 1 : 0, shrunkBelowMin ? 1 : 0, minAsPhys ? 1 : 0,
          tw, th);
      win.EditorResizeFromUI(tw, th, true);
      return;
    }
  }

  // Reopen: the view should come back at the size it had.
  if (mJustAttached) {
    // Both flags are taken down before any request, so one attach runs this check once even if the
    // request leads back here.
    const bool r = mReopen;
    mJustAttached = false;
    mReopen = false;
    // A reopened view is always checked. Otherwise only a view at scale 1 with no known size is,
    // and only if it looks like the default times 1.5; a recorded pre-attach size decides over the
    // current client.
    bool check = r;
    if (!r && !mLogicalKnown && d == 1.0f) {
      check = mPreAttachRecorded
                  ? Near(mPreAttachWidth, kHostScaledDefaultWidth, kPreAttachTolerance) &&
                        Near(mPreAttachHeight, kHostScaledDefaultHeight, kPreAttachTolerance)
                  : Near(cw, kHostScaledDefaultWidth, kClientTolerance) &&
                        Near(ch, kHostScaledDefaultHeight, kClientTolerance);
    }
    if (check) {
      int ew = ScaleToPhysical(mSavedLogicalWidth, d);
      int eh = ScaleToPhysical(mSavedLogicalHeight, d);
      FitClientToScreen(parent, ew, eh);
      if (!Near(cw, ew, kSizeTolerance) || !Near(ch, eh, kSizeTolerance)) {
        log.Log("OnParentWindowResize[VST3]: correcting reopened size %dx%d phys -> %dx%d phys (logical=%dx%d, DPI %.2f)",
                cw, ch, ew, eh, mSavedLogicalWidth, mSavedLogicalHeight, static_cast<double>(d));
        // Hosts may ignore a request made before the page exists: asked again once it has loaded.
        mDeferred = true;
        // Stored apart from the saved logical size, because the next poll may accept the client
        // the host kept and overwrite that one.
        mDeferredWidth = ew;
        mDeferredHeight = eh;
        win.SetEditorSize(cw, ch);
        win.EditorResizeFromUI(ew, eh, true);
        return;
      }
    }
  }

  // Accept the size the host keeps.
  int lw = 0, lh = 0;
  win.AcceptParentClientSize(width, height, cw, ch, d, lw, lh);
  mLastScale = d;
  mSavedLogicalWidth = lw;
  mSavedLogicalHeight = lh;
  mLogicalKnown = true;
  mLastClientWidth = cw;
  mLastClientHeight = ch;
  // The kit gets pixels here, while the logical size lives in the saved fields. The call below
  // passes the logical size without asking the host, so accepting does not start another resize.
  win.SetEditorSize(cw, ch);
  win.EditorResizeFromUI(lw, lh, false);
}

bool Vst3WindowPolicy::ConstrainEditorResize(const EditorWindow& win, int& width, int& height) const {
  const platform::NativeWindow* parent = win.GetNativeParent();
  const float d = platform::GetWindowDpiScale(parent);
  if (parent == nullptr || d == 1.0f) return ConstrainEditorSizeToLimits(width, height);
  // The minimum scaled, but no larger than the screen's room (the page
  // scales itself down below its minimum).
  int minW = ScaleToPhysical(kEditorMinWidth, d);
  int minH = ScaleToPhysical(kEditorMinHeight, d);
  FitClientToScreen(parent, minW, minH);
  const int maxSize = ScaleToPhysical(kEditorMaxSize, d);
  // With room on the screen, 1400 x 1000 at 1.5 becomes 1530 x 1000 and the result is false, since
  // a side was changed.
  const int w = std::min(std::max(width, minW), maxSize);
  const int h = std::min(std::max(height, minH), maxSize);
  const bool unchanged = w == width && h == height;
  width = w;
  height = h;
  return unchanged;
}

void Vst3WindowPolicy::CloseWindow(EditorWindow& win) {
  win.SaveSizeOnClose(true);
  win.CloseKitWindow();
  // Back from pixels to logical units once the window is gone. The saved size and mLogicalKnown
  // survive, which makes the next open a reopen.
  win.SetEditorSize(mSavedLogicalWidth, mSavedLogicalHeight);
  mReopen = false;
  mJustAttached = false;
  mDeferred = false;
}

void Vst3WindowPolicy::ResizeEditor(EditorWindow& win, int width, int height) {
  // Saved as the page asked, before the screen fit; the next accepted client size replaces it.
  mSavedLogicalWidth = width;
  mSavedLogicalHeight = height;
  mLogicalKnown = true;
  const platform::NativeWindow* parent = win.GetNativeParent();
  const double d = parent != nullptr ? platform::GetWindowDpiScale(parent) : 1.0;
  int pw = static_cast<int>(d * width + 0.5);
  int ph = static_cast<int>(d * height + 0.5);
  FitClientToScreen(parent, pw, ph);
  if (win.AskHostForEditorSize(width, height, pw, ph)) win.StartResizeGrace();
}

void Vst3WindowPolicy::RunDeferredHostResize(EditorWindow& win) {
  if (!mDeferred) return;
  // Cleared first, so the stored request is repeated only once.
  mDeferred = false;
  Logger::Instance().Log("OnWebContentLoaded[VST3]: deferred host resize to %dx%d phys", mDeferredWidth,
                         mDeferredHeight);
  int cw = 0, ch = 0;
  if (ReadClient(win.GetNativeParent(), cw, ch) && cw > 0 && ch > 0) win.SetEditorSize(cw, ch);
  win.EditorResizeFromUI(mDeferredWidth, mDeferredHeight, true);
}

std::unique_ptr<EditorWindowPolicy> MakeVst3WindowPolicy() { return std::make_unique<Vst3WindowPolicy>(); }

}  // namespace qrvn
