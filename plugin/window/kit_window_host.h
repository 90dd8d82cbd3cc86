#pragma once
// KitWindowHost: what the editor window asks of the kit, answered by the
// kit's own editor size, web view bounds and window of one plug-in object.
// The window is opened and closed by the kit's own implementations, never
// the plug-in's overrides (which forward to the editor window). UI thread.
#include "kit/plugin_base.h"
#include "plugin/window/editor_window.h"

namespace qrvn {

class KitWindowHost final : public EditorWindowHost {
 public:
  explicit KitWindowHost(kit::PluginBase& kit) : mKit(kit) {}

  int WindowEditorWidth() const override { return mKit.GetEditorWidth(); }
  int WindowEditorHeight() const override { return mKit.GetEditorHeight(); }
  void WindowSetEditorSize(int width, int height) override { mKit.SetEditorSize(width, height); }
  bool WindowResizeFromUI(int width, int height, bool needsPlatformResize) override {
    return mKit.EditorResizeFromUI(width, height, needsPlatformResize);
  }
  void WindowSetWebViewBounds(float x, float y, float width, float height, float scale) override {
    mKit.SetWebViewBounds(x, y, width, height, scale);
  }
  void* WindowOpenKit(platform::NativeWindow* parent) override { return mKit.kit::PluginBase::OpenWindow(parent); }
  void WindowCloseKit() override { mKit.kit::PluginBase::CloseWindow(); }

 private:
  kit::PluginBase& mKit;
};

}  // namespace qrvn
