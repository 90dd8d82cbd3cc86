#pragma once
// The VST3 editor view on Linux. The host hands the view an X11 window and
// its run loop; the page needs WebKitGTK, and a host may run another GTK (two
// GTKs in one process abort), so the page runs in our editor helper
// (quorvane-editor, beside the module in the bundle). `attached` starts it
// with the host window's ID and one end of a socket pair; the view keeps the
// other end, watched through the host's run loop, and drives the instance's
// 20 ms UI timer from a run-loop timer, so everything happens on the host's
// UI thread. The helper reports the window's client size and the display's
// DPI, which the instance's window rules poll as their parent window.
//
// A helper that dies or stops reading never blocks the host: the socket is
// never waited on, and `removed` waits for the helper a bounded time before
// it kills it. Where it died, the window shows one line saying so (a helper
// without the page) in the window the dead helper left behind (the X server
// keeps it), and the next show of the host's window or the next attach
// starts a fresh page.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "formats/vst3/abi/vst3_view.h"
#include "editor/protocol/editor_channel.h"
#include "kit/thread_tags.h"
#include "kit/web_view.h"
#include "platform/native_window.h"

namespace qrvn::vst3 {

class Vst3Component;

// The host's window as the helper sees it: its client size and DPI as last
// reported; unreadable until the first report. The host sizes it, never us.
class HelperReportedWindow final : public platform::NativeWindow {
 public:
  bool GetClientRect(platform::WindowRect& rect) const override;
  bool GetWindowRect(platform::WindowRect& rect) const override { return GetClientRect(rect); }
  int GetDpi() const override { return mReport.dpi; }
  void SetWindowSize(int, int) override {}
  void SetMinimumSizeSource(MinimumSizeSource) override {}
  bool GetClientRoom(platform::WindowSize& room) const override;

  void Report(const EditorSizeReport& report) { mReport = report; }
  void Forget() { mReport = {}; }

  // The view whose window this is (keys the page forwards go through it).
  class Vst3PlugView* owner = nullptr;

 private:
  EditorSizeReport mReport;
};

// The page's transport to the helper: commands queued for the socket.
class HelperWebView final : public kit::WebView {
 public:
  explicit HelperWebView(class Vst3PlugView& view) : mView(view) {}
  void EvaluateJavaScript(const std::string& script, Completion completion) override;
  void LoadFile(const std::string& path) override;
  void LoadHTML(const std::string& html) override;

 private:
  Vst3PlugView& mView;
};

class Vst3PlugView final : public IPlugView, public IEventHandler, public ITimerHandler {
 public:
  explicit Vst3PlugView(Vst3Component& component);
  Vst3PlugView(const Vst3PlugView&) = delete;
  Vst3PlugView& operator=(const Vst3PlugView&) = delete;

  // FUnknown
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;

  // IPlugView
  tresult isPlatformTypeSupported(FIDString type) override;
  tresult attached(void* parent, FIDString type) override;
  tresult removed() override;
  // The editor asks for a new size (the component's host callback, UI lock
  // held): queued for the host's frame, asked from the run loop.
  QRVN_UI bool QueueHostResize(int width, int height);
  tresult onWheel(float) override { return kResultFalse; }
  tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
  tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
  tresult getSize(ViewRect* size) override;
  tresult onSize(ViewRect* newSize) override;
  tresult onFocus(TBool) override { return kResultOk; }
  tresult setFrame(IPlugFrame* frame) override;
  tresult canResize() override { return kResultTrue; }
  tresult checkSizeConstraint(ViewRect* rect) override;

  // IEventHandler: the helper's socket is readable.
  void onFDIsSet(FileDescriptor fd) override;
  // ITimerHandler: the 20 ms UI timer.
  void onTimer() override;

  // A command for the helper (any thread that holds the instance's UI side).
  void Queue(std::string_view verb, std::string_view text);

  // A key the page forwards, as the key poster gets it (a Windows key
  // message): sent to the helper, which gives it to the host's window.
  void ForwardKey(uint32_t message, uint16_t virtualKey);

  // The helper's process, -1 when none runs.

 private:
  ~Vst3PlugView();

  // With a reason, the helper shows that line instead of the page.
  bool StartHelper(const char* reason = nullptr);
  // Closes the socket, then waits for the helper a bounded time and kills it
  // if it is still there.
  void StopHelper();
  void HelperGone(const char* reason);
  void ReadSocket();
  void FlushOut();
  void HandleLine(const std::string& line);
  void SetViewable(bool viewable);
  void RestartPage();
  void IssueResizes();
  // A step of the editor's start (a time of the monotonic clock in
  // microseconds), kept until the page shows its state; then they are logged
  // in one line, in milliseconds after attach.
  void MarkStep(const char* name, int64_t us);

  std::atomic<uint32> mRefCount{1};
  Vst3Component& mComponent;
  IPlugFrame* mFrame = nullptr;
  IRunLoop* mRunLoop = nullptr;
  bool mAttached = false;
  bool mHandlersRegistered = false;
  ViewRect mRect{};

  HelperReportedWindow mWindow;
  HelperWebView mWebView{*this};
  pid_t mPid = -1;
  int mFd = -1;
  EditorLineReader mReader;
  std::mutex mOutMutex;
  std::string mOut;
  // Resize requests made while the instance's UI side was busy; asked of the
  // host's frame once it is free again (the host answers with onSize).
  std::mutex mResizeMutex;
  std::vector<ViewRect> mResizes;
  int64_t mAttachedAtUs = 0;
  std::vector<std::pair<double, std::string>> mStartSteps;
  int64_t mShownAtUs = 0;
  bool mStartLogged = false;
  bool mHelperUpLogged = false;
  uint64_t mParentWindow = 0;
  // Where helpers embed: the host's window, or after a helper that embedded
  // there died, the window the X server kept of it (the host's embedder
  // destroys itself when its embedded window goes, so that window is kept);
  // freed on `removed`.
  uint64_t mPageParent = 0;
  // The window the running helper asked the server to keep, 0 when none.
  uint64_t mRetainedPlug = 0;
  // After the page's helper died: a helper that says so is due, and was started.
  bool mReasonDue = false;
  bool mReasonShown = false;
  // Modifier keys the page forwarded as held (X modifier mask).
  unsigned mKeyState = 0;
  // Whether the host's window can be seen, as the helper last said. Hidden,
  // the page hears nothing (no meters, scope frames or values) and sleeps;
  // shown again, it gets the whole state at once.
  bool mViewable = true;
  // The window said that the editor stopped and was then hidden: its next
  // show brings the page back, a few times per attach.
  bool mReasonHidden = false;
  bool mRestartDue = false;
  int mRestarts = 0;
};

}  // namespace qrvn::vst3
