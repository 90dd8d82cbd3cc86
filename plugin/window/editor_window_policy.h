#pragma once
// EditorWindowPolicy: how one deliverable opens, sizes and closes the editor
// window. The standalone application keeps its own window in logical pixels
// (StandaloneWindowPolicy, the default); the AAX build works in the host
// view's window pixels and the VST3 build converts between the page's
// logical size and the host view's physical size (aax_window_policy.h, vst3_window_policy.h).
// The plug-in's EditorWindow part holds one and forwards the kit's window
// calls to it. UI thread only.
#include "editor/protocol/window_state.h"

namespace qrvn {

namespace platform {
class NativeWindow;
}
class EditorWindow;

// A physical client size the editor asks its window for, made to fit the
// room the window has on its screen, also below the editor's minimum at
// that scale (the page then scales itself down, see PageFitZoom).
// Unchanged when the room is unknown.
void FitClientToScreen(const platform::NativeWindow* window, int& width, int& height);

class EditorWindowPolicy {
 public:
  virtual ~EditorWindowPolicy() = default;

  virtual void* OpenWindow(EditorWindow& win, platform::NativeWindow* parent) = 0;
  virtual void CloseWindow(EditorWindow& win) = 0;
  // The kit's parent-resize notification.
  virtual void OnHostViewResize(EditorWindow& win, int width, int height) {
    (void)win, (void)width, (void)height;
  }
  virtual void OnParentWindowResize(EditorWindow& win, int width, int height) = 0;
  virtual bool ConstrainEditorResize(const EditorWindow& win, int& width, int& height) const {
    (void)win;
    return ConstrainEditorSizeToLimits(width, height);
  }
  // The page's ResizeEditor request, already clamped to the editor limits.
  virtual void ResizeEditor(EditorWindow& win, int width, int height) = 0;
  // The grace-period poll of the parent's client size (last steps of the UI
  // timer), recorded in the build's units.
  void PollHostWindowSize(EditorWindow& win);
  // Whether sizes are recorded in logical pixels (the parent's client size
  // divided by its display scale) or, in the AAX build, window pixels.
  virtual bool RecordsLogicalSizes() const { return true; }
  // First step of the UI timer and of the page-loaded hook; VST3 only.
  virtual void PollParentClientRect(EditorWindow& win) { (void)win; }
  // First step of the initial state sent to the page; VST3 only.
  virtual void RunDeferredHostResize(EditorWindow& win) { (void)win; }
  // window-state.json seeded the editor size.
  virtual void OnWindowStateLoaded(EditorWindow& win, int width, int height) { (void)win, (void)width, (void)height; }
  // A state chunk was restored and the editor size set back to the default.
  virtual void OnStateRestored(EditorWindow& win) { (void)win; }
};

}  // namespace qrvn
