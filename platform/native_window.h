#pragma once
// The window that holds the editor: a host's plug-in view or the standalone
// application's main window. The window code reads its client and outer
// rectangles and its display scale, resizes it keeping its frame and keeps
// its minimum size in step with the scale. The app implements it over its
// GTK window; tests and the simulated host use FakeNativeWindow.
#include <functional>
#include <optional>
#include <vector>

namespace qrvn::platform {

struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

class NativeWindow {
 public:
  // Asked whenever the window needs its minimum outer size.
  using MinimumSizeSource = std::function<WindowSize()>;

  virtual ~NativeWindow() = default;
  // Client area in physical pixels; false when it cannot be read.
  virtual bool GetClientRect(WindowRect& rect) const = 0;
  // Outer rectangle, frame included; false when it cannot be read.
  virtual bool GetWindowRect(WindowRect& rect) const = 0;
  // The window's DPI, 0 when the system cannot tell.
  virtual int GetDpi() const = 0;
  // Sets the outer size without moving, raising or activating the window.
  virtual void SetWindowSize(int width, int height) = 0;
  // Installs (or with an empty function removes) what the window asks for its
  // minimum outer size.
  virtual void SetMinimumSizeSource(MinimumSizeSource source) = 0;
  // The largest client size the window can have on its screen: the screen's
  // work area (without panels and docks) less the window's frame, physical
  // pixels. False when the system cannot tell.
  virtual bool GetClientRoom(WindowSize& room) const {
    (void)room;
    return false;
  }
};

// DPI / 96 of the window; 1 for no window or an unknown DPI.
float GetWindowDpiScale(const NativeWindow* window);

// Outer size minus client size; 0 x 0 when either cannot be read.
WindowSize GetFrameSize(const NativeWindow& window);

// Resizes the window so that its client area becomes width x height,
// keeping the frame it has now.
void ResizeClientKeepingFrame(NativeWindow& window, int width, int height);

// A window that exists only in memory: settable rectangles and DPI, reads
// that can be made to fail, and a record of the sizes it was given.
class FakeNativeWindow : public NativeWindow {
 public:
  FakeNativeWindow(int clientWidth, int clientHeight, int frameWidth = 0, int frameHeight = 0, int dpi = 96);

  bool GetClientRect(WindowRect& rect) const override;
  bool GetWindowRect(WindowRect& rect) const override;
  int GetDpi() const override { return mDpi; }
  // Follows the request unless refused; the frame stays.
  void SetWindowSize(int width, int height) override;
  void SetMinimumSizeSource(MinimumSizeSource source) override { mMinimumSizeSource = std::move(source); }
  // The work area less the frame, once a work area is set.
  bool GetClientRoom(WindowSize& room) const override;

  // ---- Test side ------------------------------------------------------
  void SetClientSize(int width, int height);
  void SetDpi(int dpi) { mDpi = dpi; }
  void SetRectsReadable(bool readable) { mReadable = readable; }
  void SetWorkArea(int width, int height) { mWorkArea = WindowSize{width, height}; }
  WindowSize ClientSize() const { return {mClientWidth, mClientHeight}; }
  // What the window code last asked for its minimum outer size; none when
  // no source is installed.
  std::optional<WindowSize> MinimumSize() const;
  bool HasMinimumSizeSource() const { return static_cast<bool>(mMinimumSizeSource); }
  // Every outer size given to SetWindowSize, in order.
  std::vector<WindowSize> setWindowSizes;

 private:
  int mClientWidth;
  int mClientHeight;
  int mFrameWidth;
  int mFrameHeight;
  int mDpi;
  bool mReadable = true;
  MinimumSizeSource mMinimumSizeSource;
  std::optional<WindowSize> mWorkArea;
};

}  // namespace qrvn::platform
