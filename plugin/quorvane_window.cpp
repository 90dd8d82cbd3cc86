// The kit's window overrides, forwarded to the editor window part
// (plugin/window/), and what that part asks of the kit.
#include "plugin/quorvane.h"

namespace qrvn {

void* Quorvane::OpenWindow(void* pParent) { return mWindow.Open(static_cast<platform::NativeWindow*>(pParent)); }

void Quorvane::CloseWindow() {
  // No frames are built for a closed page.
  mScopeCapture.SetActive(false);
  mWindow.Close();
}

void Quorvane::OnHostViewResize(int width, int height) { mWindow.OnHostViewResize(width, height); }

void Quorvane::OnParentWindowResize(int width, int height) { mWindow.OnParentWindowResize(width, height); }

bool Quorvane::ConstrainEditorResize(int& width, int& height) const {
  return mWindow.ConstrainEditorResize(width, height);
}

int Quorvane::WindowEditorWidth() const { return GetEditorWidth(); }

int Quorvane::WindowEditorHeight() const { return GetEditorHeight(); }

void Quorvane::WindowSetEditorSize(int width, int height) { SetEditorSize(width, height); }

bool Quorvane::WindowResizeFromUI(int width, int height, bool needsPlatformResize) {
  return EditorResizeFromUI(width, height, needsPlatformResize);
}

void Quorvane::WindowSetWebViewBounds(float x, float y, float width, float height, float scale) {
  SetWebViewBounds(x, y, width, height, scale);
}

void* Quorvane::WindowOpenKit(platform::NativeWindow* parent) { return PluginBase::OpenWindow(parent); }

void Quorvane::WindowCloseKit() { PluginBase::CloseWindow(); }

}  // namespace qrvn
