// The editor window and its size bookkeeping: the kit's window calls go to
// the deliverable's EditorWindowPolicy; the window state is shared by all.
#include "plugin/window/editor_window.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "library/path_text.h"
#include "platform/clock.h"
#include "platform/native_window.h"
#include "platform/logger.h"
#include "plugin/window/standalone_window_policy.h"

namespace qrvn {

EditorWindow::EditorWindow(EditorWindowHost& host, std::unique_ptr<EditorWindowPolicy> policy)
    : mHost(host), mPolicy(std::move(policy)) {
  // A null policy falls back to the standalone one, because the methods below call mPolicy without
  // testing it.
  if (!mPolicy) mPolicy = std::make_unique<StandaloneWindowPolicy>();
}

EditorWindow::~EditorWindow() = default;

void* EditorWindow::Open(platform::NativeWindow* parent) { QRVN_CHECK_UI(); return mPolicy->OpenWindow(*this, parent); }

void EditorWindow::Close() { QRVN_CHECK_UI(); mPolicy->CloseWindow(*this); }

void EditorWindow::OnHostViewResize(int width, int height) { QRVN_CHECK_UI(); mPolicy->OnHostViewResize(*this, width, height); }

void EditorWindow::OnParentWindowResize(int width, int height) {
  QRVN_CHECK_UI();
  mPolicy->OnParentWindowResize(*this, width, height);
}

bool EditorWindow::ConstrainEditorResize(int& width, int& height) const {
  QRVN_CHECK_UI();
  return mPolicy->ConstrainEditorResize(*this, width, height);
}

// The payload is two little-endian 32-bit integers, width then height; bytes after the eighth are
// ignored. True means the payload was read, not that the size changed, since the policy may still
// leave it as it is.
bool EditorWindow::OnResizeEditorMessage(const void* data, int size) {
  QRVN_CHECK_UI();
  if (data == nullptr || size < 8) {
    Logger::Instance().Log("OnMessage[ResizeEditor]: bad payload (size=%d)", size);
    return false;
  }
  const auto* b = static_cast<const uint8_t*>(data);
  const auto le32 = [](const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, so a high top byte never shifts into the
    // sign bit of an int. The bytes 20 03 00 00 (hex) give 800.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  };
  int w = le32(b);
  int h = le32(b + 4);
  // The limits are applied before the policy sees the size, as the message can carry any 32-bit
  // value, negative ones included.
  ConstrainEditorSizeToLimits(w, h);
  mPolicy->ResizeEditor(*this, w, h);
  return true;
}

void EditorWindow::MarkEditorSizePending(int width, int height) {
  QRVN_CHECK_UI();
  // Only notes the size and the time; writing it to disk is left to SaveWindowState.
  mWindowState.MarkPending(width, height, platform::NowMs());
}

void EditorWindow::PollHostWindowSize() { QRVN_CHECK_UI(); mPolicy->PollHostWindowSize(*this); }

// The default poll: it reads the parent only while a grace period runs, in the unit the policy
// records, so a size the host settles on after a resize request is still picked up.
void EditorWindowPolicy::PollHostWindowSize(EditorWindow& win) {
  if (!win.GetWindowState().GraceActive(platform::NowMs())) return;
  int w = 0, h = 0;
  if (win.ReadParentClientSize(w, h, RecordsLogicalSizes())) win.MarkEditorSizePending(w, h);
}

// Only ever shrinks, and leaves the size alone when the room is unknown or empty. Each side is cut
// separately, so proportions may change: 1200x900 in a room of 1000x950 becomes 1000x900.
void FitClientToScreen(const platform::NativeWindow* window, int& width, int& height) {
  platform::WindowSize room;
  if (window == nullptr || !window->GetClientRoom(room) || room.width <= 0 || room.height <= 0) return;
  width = std::min(width, room.width);
  height = std::min(height, room.height);
}

void EditorWindow::StartResizeGrace() {
  QRVN_CHECK_UI();
  // The grace period has to start before the poll, because the default poll returns at once
  // without one.
  mWindowState.StartGrace(platform::NowMs());
  PollHostWindowSize();
}

void EditorWindow::SaveWindowState(bool force) {
  QRVN_CHECK_UI();
  // Runs on every timer tick: nothing pending is the common case, and finding
  // the file's path costs folder look-ups.
  if (!mWindowState.Pending()) return;
  const std::filesystem::path path = GetWindowStatePath();
  std::string error;
  switch (mWindowState.Save(force, platform::NowMs(), path, error)) {
    case WindowState::SaveResult::kSaved:
      Logger::Instance().Log("WindowState: saved editor size %dx%d to %s", mWindowState.SavedWidth(),
                             mWindowState.SavedHeight(), PathToUtf8String(path).c_str());
      break;
    case WindowState::SaveResult::kFailed:
      Logger::Instance().Log("WindowState: save failed (%s)", error.c_str());
      break;
    case WindowState::SaveResult::kNothing:
    // Silent, since a log line here could repeat on every tick.
    case WindowState::SaveResult::kUnchanged:
      break;
  }
}

void EditorWindow::LoadWindowState() {
  QRVN_CHECK_UI();
  const std::filesystem::path path = GetWindowStatePath();
  int w = 0, h = 0;
  std::string error;
  Logger& log = Logger::Instance();
  // Only kSeeded uses w and h; after any other result the editor keeps the size it had.
  switch (mWindowState.Load(path, w, h, error)) {
    case WindowState::LoadResult::kNotFound:
      log.Log("WindowState: %s not found, using default editor size", PathToUtf8String(path).c_str());
      break;
    case WindowState::LoadResult::kReadFailed:
      log.Log("WindowState: load failed/invalid (%s)", error.c_str());
      break;
    case WindowState::LoadResult::kInvalidKeys:
      log.Log("WindowState: missing/invalid size keys, using default");
      break;
    case WindowState::LoadResult::kSeeded:
      SetEditorSize(w, h);
      // Called once the editor size is set, so the policy can adjust from the new value.
      mPolicy->OnWindowStateLoaded(*this, w, h);
      log.Log("WindowState: seeded new-instance editor size %dx%d", w, h);
      break;
  }
}

void EditorWindow::PollParentClientRect() { QRVN_CHECK_UI(); mPolicy->PollParentClientRect(*this); }

void EditorWindow::RunDeferredHostResize() { QRVN_CHECK_UI(); mPolicy->RunDeferredHostResize(*this); }

void EditorWindow::ResetEditorSizeForStateRestore() {
  QRVN_CHECK_UI();
  // The window state is left alone: a saved size only seeds new instances.
  SetEditorSize(kEditorDefaultWidth, kEditorDefaultHeight);
  mPolicy->OnStateRestored(*this);
}

void* EditorWindow::OpenKitWindow(platform::NativeWindow* parent) {
  QRVN_CHECK_UI();
  // Set before the kit opens its window, so anything that runs during that call can already read
  // the parent. It stays set even when the result is null, until CloseKitWindow.
  mNativeParent = parent;
  void* result = mHost.WindowOpenKit(parent);
  Logger::Instance().Log("OpenWindow: hwnd=%p, editor=%dx%d, result=%p", static_cast<void*>(parent), GetEditorWidth(),
                         GetEditorHeight(), result);
  return result;
}

void EditorWindow::CloseKitWindow() {
  QRVN_CHECK_UI();
  mWindowState.EndGrace();
  // The stored library snapshot text is emptied here once the library
  // snapshot exists, so a reopened page scans afresh.
  mHost.WindowCloseKit();
  // From here ReadParentClientSize returns false, so a last size must be read before this method
  // runs.
  mNativeParent = nullptr;
}

// Gives the parent's client size, in window pixels or converted by its DPI scale. Use width and
// height only when it returns true: the early exits leave them untouched, while the last one has
// already written them.
bool EditorWindow::ReadParentClientSize(int& width, int& height, bool logical) const {
  QRVN_CHECK_UI();
  platform::WindowRect rect;
  if (mNativeParent == nullptr || !mNativeParent->GetClientRect(rect)) return false;
  if (rect.Width() <= 0 || rect.Height() <= 0) return false;
  if (!logical) {
    width = rect.Width();
    height = rect.Height();
    return true;
  }
  const float scale = platform::GetWindowDpiScale(mNativeParent);
  width = PhysicalToLogical(rect.Width(), scale);
  height = PhysicalToLogical(rect.Height(), scale);
  // Tested again after the conversion, so true means both sides are above zero in either unit.
  return width > 0 && height > 0;
}

// The size kept comes from the client size and scale; argWidth and argHeight are only logged. The
// logical size goes to the caller, the pending state and the web view bounds alike, so the three
// agree.
void EditorWindow::AcceptParentClientSize(int argWidth, int argHeight, int clientWidth, int clientHeight, float scale,
                                          int& logicalWidth, int& logicalHeight) {
                                            QRVN_CHECK_UI();
  logicalWidth = PhysicalToLogical(clientWidth, scale);
  logicalHeight = PhysicalToLogical(clientHeight, scale);
  Logger::Instance().Log("OnParentWindowResize: arg=%dx%d, client=%dx%d phys, logical=%dx%d (DPI %.2f)", argWidth,
                         argHeight, clientWidth, clientHeight, logicalWidth, logicalHeight,
                         static_cast<double>(scale));
  MarkEditorSizePending(logicalWidth, logicalHeight);
  SetWebViewBounds(0, 0, static_cast<float>(logicalWidth), static_cast<float>(logicalHeight), 1.0f);
}

bool EditorWindow::AskHostForEditorSize(int width, int height, int hostWidth, int hostHeight) {
  QRVN_CHECK_UI();
  Logger& log = Logger::Instance();
  log.Log("OnMessage[ResizeEditor]: logical=%dx%d, toHost=%dx%d, current=%dx%d", width, height, hostWidth, hostHeight,
          GetEditorWidth(), GetEditorHeight());
  // The comparison uses the size meant for the host, in the unit the editor size is held in; width
  // and height serve the log only. Stopping here spares the host a request for the size it already
  // has.
  if (hostWidth == GetEditorWidth() && hostHeight == GetEditorHeight()) return false;
  EditorResizeFromUI(hostWidth, hostHeight, true);
  log.Log("OnMessage[ResizeEditor]: after EditorResize, current=%dx%d", GetEditorWidth(), GetEditorHeight());
  // True means the request was made, not that it was granted.
  return true;
}

void EditorWindow::SaveSizeOnClose(bool logical) {
  QRVN_CHECK_UI();
  // Tests for a deadline that is set rather than for an active grace period, so one that has
  // passed but was not cleared still leads to a last read.
  if (!mWindowState.Pending() && mWindowState.GraceDeadlineMs() == 0) return;
  int w = 0, h = 0;
  // If the parent can't be read, a size already pending is still the one saved below.
  if (ReadParentClientSize(w, h, logical)) MarkEditorSizePending(w, h);
  SaveWindowState(true);
}

}  // namespace qrvn
