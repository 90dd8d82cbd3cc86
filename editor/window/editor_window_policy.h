#pragma once
// EditorWindowPolicy: how one deliverable opens, sizes and closes the editor
// window. The standalone application keeps its own window in logical pixels
// (StandaloneWindowPolicy, the default); the AAX build works in the host
// view's window pixels and the VST3 build converts between the page's
// logical size and the host view's physical size (aax_window_policy.h, vst3_window_policy.h).
// The Quorvane object holds one and forwards its kit window overrides to it.
// UI thread only.
#include "editor/protocol/window_state.h"

namespace qrvn {

namespace platform {
class NativeWindow;
}
class Quorvane;

class EditorWindowPolicy {
 public:
  virtual ~EditorWindowPolicy() = default;

  virtual void* OpenWindow(Quorvane& q, platform::NativeWindow* parent) = 0;
  virtual void CloseWindow(Quorvane& q) = 0;
  // The kit's parent-resize notification.
  virtual void OnHostViewResize(Quorvane& q, int width, int height) {
    (void)q, (void)width, (void)height;
  }
  virtual void OnParentWindowResize(Quorvane& q, int width, int height) = 0;
  virtual bool ConstrainEditorResize(const Quorvane& q, int& width, int& height) const {
    (void)q;
    return ConstrainEditorSizeToLimits(width, height);
  }
  // The page's ResizeEditor request, already clamped to the editor limits.
  virtual void ResizeEditor(Quorvane& q, int width, int height) = 0;
  // The grace-period poll of the parent's client size (last steps of the UI
  // timer), recorded in the build's units.
  void PollHostWindowSize(Quorvane& q);
  // Whether sizes are recorded in logical pixels (the parent's client size
  // divided by its display scale) or, in the AAX build, window pixels.
  virtual bool RecordsLogicalSizes() const { return true; }
  // First step of the UI timer and of the page-loaded hook; VST3 only.
  virtual void PollParentClientRect(Quorvane& q) { (void)q; }
  // First step of the initial state sent to the page; VST3 only.
  virtual void RunDeferredHostResize(Quorvane& q) { (void)q; }
  // window-state.json seeded the editor size.
  virtual void OnWindowStateLoaded(Quorvane& q, int width, int height) { (void)q, (void)width, (void)height; }
  // A state chunk was restored and the editor size set back to the default.
  virtual void OnStateRestored(Quorvane& q) { (void)q; }
};

}  // namespace qrvn
