/*
 * Keeps an editor window and its web view sized in the parent's own pixels. Opening sets the
 * browser arguments in the environment first, then opens the kit window and gives the web view its
 * bounds. Later size changes, from the parent or from the page, pass through the same bounds
 * calculation, and the window object keeps the size to be saved.
 */
#include "plugin/window/aax_window_policy.h"

#include <stdlib.h>

#include "platform/native_window.h"
#include "platform/logger.h"
#include "plugin/window/editor_window.h"

namespace qrvn {

std::optional<std::string> MergeBrowserArguments(std::optional<std::string_view> current) {
  if (!current) return std::string(kDeviceScaleFactorArgument);
  if (current->find("--force-device-scale-factor") != std::string_view::npos) return std::nullopt;
  std::string merged(*current);
  if (!merged.empty()) merged += ' ';
  merged += kDeviceScaleFactorArgument;
  return merged;
}

namespace {

// Set in the process's own environment before the web view is created, so
// the web view the kit creates next picks it up; never removed.
void ForceDeviceScaleFactor() {
  const char* value = ::getenv(kBrowserArgumentsVariable);
  const auto merged =
      MergeBrowserArguments(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  if (merged) ::setenv(kBrowserArgumentsVariable, merged->c_str(), 1);
}

}  // namespace

void AaxWindowPolicy::UpdateWebViewBounds(EditorWindow& win, int width, int height) {
  double d = 1.0;
  if (const platform::NativeWindow* parent = win.GetNativeParent()) {
    const int dpi = parent->GetDpi();
    if (dpi > 0) {
      // At 144 dpi s is 1.5 and d about 0.667, so a width of 900 is passed on as 600. No parent,
      // or a dpi of 0, leaves d at 1.
      const double s = dpi / 96.0;
      if (s > 0) d = 1.0 / s;
    }
  }
  win.SetWebViewBounds(0, 0, static_cast<float>(width * d), static_cast<float>(height * d), 1.0f);
}

void* AaxWindowPolicy::OpenWindow(EditorWindow& win, platform::NativeWindow* parent) {
  ForceDeviceScaleFactor();
  void* result = win.OpenKitWindow(parent);
  UpdateWebViewBounds(win, win.GetEditorWidth(), win.GetEditorHeight());
  return result;
}

void AaxWindowPolicy::OnParentWindowResize(EditorWindow& win, int width, int height) {
  Logger::Instance().Log("OnParentWindowResize: arg=%dx%d, mNativeParent=%p", width, height,
                         static_cast<void*>(win.GetNativeParent()));
  UpdateWebViewBounds(win, width, height);
  win.EditorResizeFromUI(width, height, false);
  // The size recorded is the one read back from the parent, not the arguments; a failed read
  // records nothing.
  int cw = 0, ch = 0;
  if (win.ReadParentClientSize(cw, ch, false)) win.MarkEditorSizePending(cw, ch);
}

void AaxWindowPolicy::CloseWindow(EditorWindow& win) {
  // Must come before CloseKitWindow, which ends the grace period and clears the parent that this
  // reads.
  win.SaveSizeOnClose(false);
  win.CloseKitWindow();
}

void AaxWindowPolicy::ResizeEditor(EditorWindow& win, int width, int height) {
  // Both pairs are equal because page and host use the same unit here. An unchanged size ends the
  // call, with no new bounds or grace period.
  if (!win.AskHostForEditorSize(width, height, width, height)) return;
  UpdateWebViewBounds(win, width, height);
  win.StartResizeGrace();
}

std::unique_ptr<EditorWindowPolicy> MakeAaxWindowPolicy() { return std::make_unique<AaxWindowPolicy>(); }

}  // namespace qrvn
