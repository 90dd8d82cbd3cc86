#pragma once
// WindowState: the editor size bookkeeping behind "window-state.json". The
// last observed editor size is written 400 ms after it last changed (a
// failed write is tried again every 1000 ms), and a new instance starts with
// the size found in the file. Sizes are the editor's logical pixels, except
// in the AAX build, which records window pixels. UI thread only; the caller
// passes the steady clock's milliseconds and writes the log lines.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qrvn {

inline constexpr int kEditorDefaultWidth = 1420;
inline constexpr int kEditorDefaultHeight = 900;
inline constexpr int kEditorMinWidth = 1020;
inline constexpr int kEditorMinHeight = 620;
inline constexpr int kEditorMaxSize = 100000;
// A height at which the page shows all of it, down to its bottom row, at
// any width from its minimum: its default height (its controls grow with
// the window's height, so a height from about 820 up to this one can still
// reach below the window; at the minimum the page scrolls its lower part).
inline constexpr int kEditorWholePageHeight = kEditorDefaultHeight;
inline constexpr int64_t kWindowStateSaveDelayMs = 400;
inline constexpr int64_t kWindowStateRetryDelayMs = 1000;
inline constexpr int64_t kResizeGraceMs = 1000;

// GetAppFolder() / "window-state.json".
std::filesystem::path GetWindowStatePath();

// Clamps to 1020..100000 x 620..100000; true when nothing changed.
bool ConstrainEditorSizeToLimits(int& width, int& height);

// A logical length in physical pixels for a display scale, rounded half up:
// trunc(logical x scale + 0.5).
int ScaleToPhysical(int logical, double scale);

// The web view's zoom for a window of this logical size: 1 when it holds
// the editor's minimum; less when it is smaller (a screen smaller than the
// minimum at the display's scale), so that the page lays itself out at no
// less than its minimum width and its whole height and is drawn smaller to
// fit, all of it in view: laid out at the minimum height it would scroll
// its lower part out of the window.
inline double PageFitZoom(double logicalWidth, double logicalHeight) {
  if (logicalWidth <= 0 || logicalHeight <= 0) return 1.0;
  if (logicalWidth >= kEditorMinWidth && logicalHeight >= kEditorMinHeight) return 1.0;
  const double w = logicalWidth / kEditorMinWidth, h = logicalHeight / kEditorWholePageHeight;
  return w < h ? w : h;
}

// A physical length in logical pixels: divided in float and truncated.
inline int PhysicalToLogical(int physical, float scale) {
  return static_cast<int>(static_cast<float>(physical) / scale);
}

class WindowState {
 public:
  enum class SaveResult { kNothing, kUnchanged, kSaved, kFailed };
  enum class LoadResult { kNotFound, kReadFailed, kInvalidKeys, kSeeded };

  // Records an observed size; nothing for a non-positive size or one equal
  // to the pending size (when one is pending), else the saved size.
  void MarkPending(int width, int height, int64_t nowMs);

  // Writes the pending size when due (or at once when forced). kUnchanged:
  // the pending size equalled the saved one and was dropped. kFailed: error
  // holds the writer's text and the next try is due 1000 ms later.
  SaveResult Save(bool force, int64_t nowMs, const std::filesystem::path& path, std::string& error);

  // Reads the file. kNotFound sets the saved size to 1420 x 900; kSeeded
  // sets it to the clamped size in width and height; the others change
  // nothing (error holds the reader's text for kReadFailed, empty for a
  // value that is not an object).
  LoadResult Load(const std::filesystem::path& path, int& width, int& height, std::string& error);

  // The grace period in which the parent's client size is polled.
  void StartGrace(int64_t nowMs) { mGraceDeadlineMs = nowMs + kResizeGraceMs; }
  // True while the grace period runs (at the deadline still); clears an
  // expired deadline.
  bool GraceActive(int64_t nowMs);
  void EndGrace() { mGraceDeadlineMs = 0; }

  bool Pending() const { return mPending; }
  int PendingWidth() const { return mPendingWidth; }
  int PendingHeight() const { return mPendingHeight; }
  int SavedWidth() const { return mSavedWidth; }
  int SavedHeight() const { return mSavedHeight; }
  int64_t SaveDueMs() const { return mSaveDueMs; }
  int64_t GraceDeadlineMs() const { return mGraceDeadlineMs; }

 private:
  int mPendingWidth = 0;
  int mPendingHeight = 0;
  int mSavedWidth = 0;
  int mSavedHeight = 0;
  int64_t mSaveDueMs = 0;
  int64_t mGraceDeadlineMs = 0;
  bool mPending = false;
};

}  // namespace qrvn
