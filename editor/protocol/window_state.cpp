/*
 * Keeps the editor's size across runs in a small JSON file, with the size arithmetic around it.
 * Load seeds the saved size, MarkPending compares each observed size with it and sets a due time,
 * and Save writes once the time passed in reaches that. A pending size becomes the saved one only
 * after a successful write.
 */
#include "editor/protocol/window_state.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "library/file_helpers.h"
#include "library/library_root.h"

namespace qrvn {

namespace fs = std::filesystem;

fs::path GetWindowStatePath() { return GetAppFolder() / "window-state.json"; }

bool ConstrainEditorSizeToLimits(int& width, int& height) {
  const int w = std::clamp(width, kEditorMinWidth, kEditorMaxSize);
  const int h = std::clamp(height, kEditorMinHeight, kEditorMaxSize);
  const bool unchanged = w == width && h == height;
  width = w;
  height = h;
  return unchanged;
}

// For example, 621 at scale 1.5 is 931.5, and adding 0.5 before truncating gives 932.
int ScaleToPhysical(int logical, double scale) { return static_cast<int>(std::trunc(logical * scale + 0.5)); }

void WindowState::MarkPending(int width, int height, int64_t nowMs) {
  if (width <= 0 || height <= 0) return;
  // Comparing with the pending size first keeps repeated reports of one size from pushing the due
  // time back.
  const int cw = mPending ? mPendingWidth : mSavedWidth;
  const int ch = mPending ? mPendingHeight : mSavedHeight;
  if (width == cw && height == ch) return;
  mPendingWidth = width;
  mPendingHeight = height;
  mPending = true;
  // Each new size restarts the delay: changes at 0 and 300 ms are written at 700 at the earliest.
  mSaveDueMs = nowMs + kWindowStateSaveDelayMs;
}

WindowState::SaveResult WindowState::Save(bool force, int64_t nowMs, const fs::path& path, std::string& error) {
  if (!mPending) return SaveResult::kNothing;
  if (!force && nowMs < mSaveDueMs) return SaveResult::kNothing;
  if (mSavedWidth == mPendingWidth && mSavedHeight == mPendingHeight) {
    mPending = false;
    return SaveResult::kUnchanged;
  }
  const nlohmann::json doc = {{"editorWidth", mPendingWidth}, {"editorHeight", mPendingHeight}};
  if (!WriteJsonFile(path, doc, error)) {
    // mPending stays set, so the size is kept for the next try; a forced save does not wait for
    // it.
    mSaveDueMs = nowMs + kWindowStateRetryDelayMs;
    return SaveResult::kFailed;
  }
  mPending = false;
  mSavedWidth = mPendingWidth;
  mSavedHeight = mPendingHeight;
  return SaveResult::kSaved;
}

namespace {

// An integer member clamped to lo..hi; false for a missing key or a value
// that is not an integer. Integers beyond int64 (unsigned) clamp to hi
// rather than wrap around.
bool ReadClampedInteger(const nlohmann::json& doc, const char* key, int lo, int hi, int& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return false;
  // is_number_integer() holds for unsigned values too, so they are split off here; the cast of lo
  // needs it non-negative. A negative value takes the other branch and becomes lo.
  if (it->is_number_unsigned()) {
    out = static_cast<int>(std::clamp<uint64_t>(it->get<uint64_t>(), static_cast<uint64_t>(lo),
                                                static_cast<uint64_t>(hi)));
  } else {
    out = static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), lo, hi));
  }
  return true;
}

}  // namespace

WindowState::LoadResult WindowState::Load(const fs::path& path, int& width, int& height, std::string& error) {
  error.clear();
  std::error_code ec;
  if (!fs::exists(path, ec)) {  // a status that cannot be read counts as missing
    mSavedWidth = kEditorDefaultWidth;
    mSavedHeight = kEditorDefaultHeight;
    return LoadResult::kNotFound;
  }
  nlohmann::json doc;
  if (!ReadJsonFile(path, doc, error, kMaxSettingsFileBytes)) return LoadResult::kReadFailed;
  if (!doc.is_object()) {
    error.clear();
    return LoadResult::kReadFailed;
  }
  // Read into locals, so a good width beside a bad height changes nothing.
  int w = 0, h = 0;
  if (!ReadClampedInteger(doc, "editorWidth", kEditorMinWidth, kEditorMaxSize, w) ||
      !ReadClampedInteger(doc, "editorHeight", kEditorMinHeight, kEditorMaxSize, h)) {
    return LoadResult::kInvalidKeys;
  }
  mSavedWidth = width = w;
  mSavedHeight = height = h;
  return LoadResult::kSeeded;
}

bool WindowState::GraceActive(int64_t nowMs) {
  // Zero means no grace period. One started at 5000 is active through 6000 and cleared at 6001.
  if (mGraceDeadlineMs == 0) return false;
  if (mGraceDeadlineMs < nowMs) {
    mGraceDeadlineMs = 0;
    return false;
  }
  return true;
}

}  // namespace qrvn
