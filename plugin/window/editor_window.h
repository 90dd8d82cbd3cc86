#pragma once
// EditorWindow: the plug-in's editor window and its size bookkeeping. The
// kit's window calls (open, close, the host's and the parent's resize
// notifications, the size constraint) and the page's resize request go to
// the deliverable's EditorWindowPolicy; what every build shares lives here:
// the native parent, the pending size and its grace period, the poll of the
// parent's client size, window-state.json and the size a closing window
// leaves behind.
//
// Threads. UI thread only: the kit calls it from the host's UI thread and
// the UI timer. The plug-in owns one and reaches it through the methods
// below; it reaches back only through EditorWindowHost (the kit's editor
// size, web view bounds and window).
#include <memory>

#include "editor/protocol/window_state.h"
#include "kit/thread_tags.h"
#include "plugin/window/editor_window_policy.h"

namespace qrvn {

namespace platform {
class NativeWindow;
}

// What the editor window asks of the plug-in that owns it: the kit's own
// editor size, web view and window. UI thread.
class EditorWindowHost {
 public:
  virtual int WindowEditorWidth() const = 0;
  virtual int WindowEditorHeight() const = 0;
  virtual void WindowSetEditorSize(int width, int height) = 0;
  // The kit's EditorResizeFromUI: asks the host when needsPlatformResize.
  virtual bool WindowResizeFromUI(int width, int height, bool needsPlatformResize) = 0;
  virtual void WindowSetWebViewBounds(float x, float y, float width, float height, float scale) = 0;
  // The kit's own window opening and closing.
  virtual void* WindowOpenKit(platform::NativeWindow* parent) = 0;
  virtual void WindowCloseKit() = 0;

 protected:
  ~EditorWindowHost() = default;
};

class EditorWindow {
 public:
  // No policy gives the standalone one.
  EditorWindow(EditorWindowHost& host, std::unique_ptr<EditorWindowPolicy> policy);
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // ---- The kit's window calls, to the policy -------------------------------
  QRVN_UI void* Open(platform::NativeWindow* parent);
  QRVN_UI void Close();
  QRVN_UI void OnHostViewResize(int width, int height);
  QRVN_UI void OnParentWindowResize(int width, int height);
  QRVN_UI bool ConstrainEditorResize(int& width, int& height) const;
  // The page's ResizeEditor message (tag 100): two little-endian int32.
  // False for a payload shorter than 8 bytes.
  QRVN_UI bool OnResizeEditorMessage(const void* data, int size);

  // ---- Pending size, grace period, window state ----------------------------
  QRVN_UI void MarkEditorSizePending(int width, int height);
  // The grace-period poll of the parent's client size (UI timer).
  QRVN_UI void PollHostWindowSize();
  QRVN_UI void StartResizeGrace();
  QRVN_UI void SaveWindowState(bool force);
  // window-state.json seeds a new instance's editor size.
  QRVN_UI void LoadWindowState();
  // VST3 build: the UI timer's and the page-loaded hook's first step, and
  // the deferred host resize that begins the initial state. Nothing in the
  // other builds.
  QRVN_UI void PollParentClientRect();
  QRVN_UI void RunDeferredHostResize();
  // Restoring a state chunk sets the editor size back to 1420 x 900.
  QRVN_UI void ResetEditorSizeForStateRestore();

  // ---- What the window policies build on -----------------------------------
  WindowState& GetWindowState() { return mWindowState; }
  const WindowState& GetWindowState() const { return mWindowState; }
  QRVN_UI platform::NativeWindow* GetNativeParent() const { QRVN_CHECK_UI(); return mNativeParent; }
  // The kit's editor size and web view.
  QRVN_UI int GetEditorWidth() const { QRVN_CHECK_UI(); return mHost.WindowEditorWidth(); }
  QRVN_UI int GetEditorHeight() const { QRVN_CHECK_UI(); return mHost.WindowEditorHeight(); }
  QRVN_UI void SetEditorSize(int width, int height) { QRVN_CHECK_UI(); mHost.WindowSetEditorSize(width, height); }
  QRVN_UI bool EditorResizeFromUI(int width, int height, bool needsPlatformResize) {
    QRVN_CHECK_UI();
    return mHost.WindowResizeFromUI(width, height, needsPlatformResize);
  }
  QRVN_UI void SetWebViewBounds(float x, float y, float width, float height, float scale) {
    QRVN_CHECK_UI();
    mHost.WindowSetWebViewBounds(x, y, width, height, scale);
  }
  // The kit's own window opening with the parent remembered and logged, and
  // the closing steps every build shares: the grace period ends, the kit
  // closes the web view and the parent is forgotten.
  QRVN_UI void* OpenKitWindow(platform::NativeWindow* parent);
  QRVN_UI void CloseKitWindow();
  // A parent client size taken as the editor's: its logical size logged,
  // marked pending and given to the web view.
  QRVN_UI void AcceptParentClientSize(int argWidth, int argHeight, int clientWidth, int clientHeight, float scale,
                                      int& logicalWidth, int& logicalHeight);
  // The page's resize request asked of the host as hostWidth x hostHeight,
  // with its log lines; false when that is the current size (nothing asked).
  QRVN_UI bool AskHostForEditorSize(int width, int height, int hostWidth, int hostHeight);
  // The parent's client size, when there is a parent, it can be read and
  // both sides are positive; logical divides by the display scale.
  QRVN_UI bool ReadParentClientSize(int& width, int& height, bool logical) const;
  // Closing: a last reading of the parent's size when one is due, then the
  // forced save.
  QRVN_UI void SaveSizeOnClose(bool logical);

 private:
  EditorWindowHost& mHost;
  std::unique_ptr<EditorWindowPolicy> mPolicy;
  WindowState mWindowState;
  platform::NativeWindow* mNativeParent = nullptr;
};

}  // namespace qrvn
