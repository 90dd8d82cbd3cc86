#pragma once
// The standalone application's editor window: the application's own main
// window holds the page at the logical editor size times the display scale.
// Opening at a scale other than 1 resizes the window until its client area
// matches; the window's minimum size follows the scale. Also the default of
// builds that have no window of their own (test shell, page host).
#include "platform/native_window.h"
#include "plugin/window/editor_window_policy.h"

namespace qrvn {

class StandaloneWindowPolicy : public EditorWindowPolicy {
 public:
  void* OpenWindow(EditorWindow& win, platform::NativeWindow* parent) override;
  void CloseWindow(EditorWindow& win) override;
  void OnParentWindowResize(EditorWindow& win, int width, int height) override;
  void ResizeEditor(EditorWindow& win, int width, int height) override;


 private:
  bool mInitCorrection = false;
  // The window whose minimum size this policy answers for.
  platform::NativeWindow* mMinSizeWindow = nullptr;
};

// The window's minimum outer size: the editor's minimum at the window's
// display scale (rounded half up) plus its frame.
platform::WindowSize GetEditorMinTrackSize(const platform::NativeWindow& window);

}  // namespace qrvn
