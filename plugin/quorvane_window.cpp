// The kit's window overrides, forwarded to the editor window part
// (plugin/window/); what that part asks of the kit is KitWindowHost.
#include "plugin/quorvane.h"

namespace qrvn {

void* Quorvane::OpenWindow(void* pParent) {
  QRVN_CHECK_UI();
  return mWindow.Open(static_cast<platform::NativeWindow*>(pParent));
}

void Quorvane::CloseWindow() {
  QRVN_CHECK_UI();
  // No frames are built for a closed page.
  mScopeCapture.SetActive(false);
  mWindow.Close();
}

void Quorvane::OnHostViewResize(int width, int height) { QRVN_CHECK_UI(); mWindow.OnHostViewResize(width, height); }

void Quorvane::OnParentWindowResize(int width, int height) {
  QRVN_CHECK_UI();
  mWindow.OnParentWindowResize(width, height);
}

bool Quorvane::ConstrainEditorResize(int& width, int& height) const {
  QRVN_CHECK_UI();
  return mWindow.ConstrainEditorResize(width, height);
}

}  // namespace qrvn
