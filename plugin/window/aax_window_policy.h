#pragma once
// The AAX plug-in's editor window. The host's view container sizes the view
// in window pixels and the editor works in them too: the web view renders at
// device scale factor 1, its bounds are divided by the parent's display
// scale before the kit multiplies them again, and window-state.json records
// the parent's client size as it is. No start-up correction, no minimum-size
// hook: the host owns the window.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/window/editor_window_policy.h"

namespace qrvn {

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kDeviceScaleFactorArgument = "--force-device-scale-factor=1";

// The browser arguments with the scale factor forced to 1: the argument
// alone when unset; unchanged (nullopt) when any "--force-device-scale-factor"
// is already there; else the value, a blank when it is not empty, and the
// argument.
std::optional<std::string> MergeBrowserArguments(std::optional<std::string_view> current);

class AaxWindowPolicy : public EditorWindowPolicy {
 public:
  void* OpenWindow(EditorWindow& win, platform::NativeWindow* parent) override;
  void CloseWindow(EditorWindow& win) override;
  void OnParentWindowResize(EditorWindow& win, int width, int height) override;
  void ResizeEditor(EditorWindow& win, int width, int height) override;
  bool RecordsLogicalSizes() const override { return false; }

  // Bounds that cover width x height window pixels once the kit has
  // multiplied them by the window's scale.
  static void UpdateWebViewBounds(EditorWindow& win, int width, int height);
};

std::unique_ptr<EditorWindowPolicy> MakeAaxWindowPolicy();

}  // namespace qrvn
