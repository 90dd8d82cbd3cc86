#pragma once
// The VST3 plug-in's editor window. The host sizes the view in physical
// pixels, and hosts differ in how they apply the display scale; some resize
// the view before the editor exists. The policy keeps the page's logical
// size (the one window-state.json holds) apart from the view's physical
// size, converts with the parent's display scale d, trusts the parent's
// client rectangle (polled on every UI tick) over the host's resize calls
// while attached, and corrects a first attach at an unscaled or too small
// size and a reopened view that does not come back at the size it had.
#include <memory>

#include "plugin/window/editor_window_policy.h"

namespace qrvn {

class Vst3WindowPolicy : public EditorWindowPolicy {
 public:
  void* OpenWindow(EditorWindow& win, platform::NativeWindow* parent) override;
  void CloseWindow(EditorWindow& win) override;
  void OnHostViewResize(EditorWindow& win, int width, int height) override;
  void OnParentWindowResize(EditorWindow& win, int width, int height) override;
  bool ConstrainEditorResize(const EditorWindow& win, int& width, int& height) const override;
  void ResizeEditor(EditorWindow& win, int width, int height) override;
  void PollParentClientRect(EditorWindow& win) override;
  void RunDeferredHostResize(EditorWindow& win) override;
  void OnWindowStateLoaded(EditorWindow& win, int width, int height) override;
  void OnStateRestored(EditorWindow& win) override;

  int SavedLogicalWidth() const { return mSavedLogicalWidth; }
  int SavedLogicalHeight() const { return mSavedLogicalHeight; }
  bool LogicalSizeKnown() const { return mLogicalKnown; }
  bool DeferredHostResize() const { return mDeferred; }

 private:
  int mSavedLogicalWidth = kEditorDefaultWidth;
  int mSavedLogicalHeight = kEditorDefaultHeight;
  bool mLogicalKnown = false;
  bool mReopen = false;
  bool mJustAttached = false;
  bool mFirstAttachDone = false;
  int mLastClientWidth = 0;
  int mLastClientHeight = 0;
  float mLastScale = 0.0f;
  bool mPreAttachRecorded = false;
  int mPreAttachWidth = 0;
  int mPreAttachHeight = 0;
  bool mDeferred = false;
  int mDeferredWidth = 0;
  int mDeferredHeight = 0;
};

std::unique_ptr<EditorWindowPolicy> MakeVst3WindowPolicy();

}  // namespace qrvn
