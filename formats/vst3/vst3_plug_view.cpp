#include "formats/vst3/vst3_plug_view.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/vst3/vst3_component.h"
#include "editor/protocol/key_forwarding.h"
#include "platform/key_poster.h"
#include "platform/logger.h"
#include "plugin/quorvane.h"

extern char** environ;

namespace qrvn::vst3 {

namespace {

constexpr TimerInterval kUiTimerMs = 20;
// The helper's name beside the module.
constexpr const char* kHelperName = "quorvane-editor";
// The socket end the helper is given.
constexpr int kHelperFd = 3;
// How long `removed` waits for a helper to end by itself, then after it was
// killed.
constexpr int64_t kHelperEndWaitMs = 500;
constexpr int64_t kHelperKillWaitMs = 500;
// What the window shows once the page's helper has died.
constexpr const char* kHelperDiedText = "Quorvane's editor stopped. Close this window and open it again.";
// How often one attach brings a stopped page back when its window shows again.
constexpr int kMaxPageRestarts = 3;
// A helper that leaves this much unread has stopped: it is ended.
constexpr size_t kMaxUnsent = 64u << 20;

int64_t NowUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The folder of the module this code is in.
std::string ModuleFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reaps the child within the time, true when it ended.
bool WaitForExit(pid_t pid, int64_t ms) {
  const int64_t until = NowUs() + ms * 1000;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (NowUs() >= until) return false;
    timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// X modifier masks and the Windows virtual keys that hold them.
constexpr unsigned kShiftMask = 1, kControlMask = 4, kAltMask = 8;
// The generic, left and right codes of each.
unsigned ModifierMask(uint16_t vk) {
  switch (vk) {
    case 0x10: case 0xA0: case 0xA1: return kShiftMask;
    case 0x11: case 0xA2: case 0xA3: return kControlMask;
    case 0x12: case 0xA4: case 0xA5: return kAltMask;
    default: return 0;
  }
}

// Keys forwarded by any view of this module go to that view's helper: the
// editor window a key comes with is the view's reported window.
class HelperKeyPoster final : public platform::KeyPoster {
 public:
  void* FindTargetWindow(void* editorWindow) override { return editorWindow; }
  uint32_t ScanCode(uint16_t) override { return 0; }
  void Post(void* window, uint32_t message, uint16_t virtualKey, uint32_t) override {
    auto* reported = static_cast<HelperReportedWindow*>(window);
    if (reported != nullptr && reported->owner != nullptr) reported->owner->ForwardKey(message, virtualKey);
  }
};

HelperKeyPoster gKeyPoster;

}  // namespace

// ---- The window the helper reports ---------------------------------------------

bool HelperReportedWindow::GetClientRect(platform::WindowRect& rect) const {
  if (mReport.width <= 0 || mReport.height <= 0) return false;
  rect = {0, 0, mReport.width, mReport.height};
  return true;
}

bool HelperReportedWindow::GetClientRoom(platform::WindowSize& room) const {
  if (mReport.roomWidth <= 0 || mReport.roomHeight <= 0) return false;
  room = {mReport.roomWidth, mReport.roomHeight};
  return true;
}

// ---- The page's transport -------------------------------------------------------

void HelperWebView::EvaluateJavaScript(const std::string& script, Completion completion) {
  mView.Queue("js", script);
  if (completion) completion("");
}

void HelperWebView::LoadFile(const std::string& path) { mView.Queue("load", path); }

void HelperWebView::LoadHTML(const std::string&) {
  Logger::Instance().Log("VST3 view: the page could not be written to a file; the editor stays empty");
}

// ---- The view ------------------------------------------------------------------------

Vst3PlugView::Vst3PlugView(Vst3Component& component) : mComponent(component) {
  mComponent.addRef();
  mWindow.owner = this;
}

Vst3PlugView::~Vst3PlugView() {
  if (mAttached) removed();
  if (mFrame != nullptr) mFrame->release();
  mComponent.release();
}

tresult Vst3PlugView::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  void* found = nullptr;
  if (kFUnknownIid.Matches(iid) || kIPlugViewIid.Matches(iid)) {
    found = static_cast<IPlugView*>(this);
  } else if (kIEventHandlerIid.Matches(iid)) {
    found = static_cast<IEventHandler*>(this);
  } else if (kITimerHandlerIid.Matches(iid)) {
    found = static_cast<ITimerHandler*>(this);
  }
  *obj = found;
  if (found == nullptr) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 Vst3PlugView::addRef() { return mRefCount.fetch_add(1) + 1; }

uint32 Vst3PlugView::release() {
  const uint32 left = mRefCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

tresult Vst3PlugView::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult Vst3PlugView::setFrame(IPlugFrame* frame) {
  if (frame != nullptr) frame->addRef();
  if (mFrame != nullptr) mFrame->release();
  mFrame = frame;
  return kResultOk;
}

tresult Vst3PlugView::getSize(ViewRect* size) {
  if (size == nullptr) return kInvalidArgument;
  int w = 0, h = 0;
  mComponent.WithUi([&](Quorvane& q) {
    w = q.GetEditorWidth();
    h = q.GetEditorHeight();
  });
  *size = {0, 0, w, h};
  return kResultOk;
}

tresult Vst3PlugView::onSize(ViewRect* newSize) {
  if (newSize == nullptr) return kInvalidArgument;
  mRect = *newSize;
  mComponent.WithUi(
      [&](Quorvane& q) { q.OnHostViewResize(newSize->right - newSize->left, newSize->bottom - newSize->top); });
  IssueResizes();
  return kResultOk;
}

tresult Vst3PlugView::checkSizeConstraint(ViewRect* rect) {
  if (rect == nullptr) return kInvalidArgument;
  int w = rect->right - rect->left, h = rect->bottom - rect->top;
  mComponent.WithUi([&](Quorvane& q) { q.ConstrainEditorResize(w, h); });
  rect->right = rect->left + w;
  rect->bottom = rect->top + h;
  return kResultOk;
}

tresult Vst3PlugView::attached(void* parent, FIDString type) {
  Logger& log = Logger::Instance();
  if (isPlatformTypeSupported(type) != kResultTrue || parent == nullptr) return kResultFalse;
  if (mAttached) return kResultFalse;
  // Timers and the socket come from the host's run loop, on its UI thread.
  IRunLoop* runLoop = nullptr;
  if (mFrame == nullptr || mFrame->queryInterface(kIRunLoopIid.bytes, reinterpret_cast<void**>(&runLoop)) != kResultOk ||
      runLoop == nullptr) {
    log.Log("VST3 view: the host gives no run loop; no editor");
    return kResultFalse;
  }
  mRunLoop = runLoop;
  mAttached = true;
  mAttachedAtUs = NowUs();
  mParentWindow = mPageParent = reinterpret_cast<uintptr_t>(parent);
  mRetainedPlug = 0;
  mReasonDue = mReasonShown = false;
  mViewable = true;
  mReasonHidden = mRestartDue = false;
  mRestarts = 0;
  mStartSteps.clear();
  mShownAtUs = 0;
  mStartLogged = false;
  if (StartHelper()) {
    MarkStep("helper-spawned", NowUs());
    Queue("retain", "");
  } else {
    log.Log("VST3 view: the editor helper could not start; the editor stays empty");
  }

  mComponent.WithUi([&](Quorvane& q) {
    mComponent.SetResizeView(this);
    q.OpenWindow(&mWindow);
    q.SetEditorWindowHandle(&mWindow);
    q.AttachWebView(&mWebView);
    platform::SetKeyPoster(&gKeyPoster);
  });
  mComponent.SetHostTicks(true);
  if (mFd >= 0) mHandlersRegistered = mRunLoop->registerEventHandler(this, mFd) == kResultOk;
  mRunLoop->registerTimer(this, kUiTimerMs);
  FlushOut();
  MarkStep("attached-returns", NowUs());
  return kResultOk;
}

bool Vst3PlugView::QueueHostResize(int width, int height) {
  QRVN_CHECK_UI();
  // Asked of the host's frame from its run loop, not from inside the call.
  std::lock_guard<std::mutex> lock(mResizeMutex);
  mResizes.push_back({0, 0, width, height});
  return true;
}

tresult Vst3PlugView::removed() {
  if (!mAttached) return kResultFalse;
  mAttached = false;
  if (mRunLoop != nullptr) {
    mRunLoop->unregisterTimer(this);
    if (mHandlersRegistered) mRunLoop->unregisterEventHandler(this);
    mHandlersRegistered = false;
  }
  mComponent.WithUi([&](Quorvane& q) {
    q.CloseWindow();
    q.SetEditorWindowHandle(nullptr);
    mComponent.SetResizeView(nullptr);
  });
  mComponent.SetHostTicks(false);
  if (mPageParent != mParentWindow) {
    // What the dead helper left is freed by the helper inside it.
    Queue("free", std::to_string(mPageParent));
    FlushOut();
  }
  StopHelper();
  mWindow.Forget();
  {
    std::lock_guard<std::mutex> lock(mResizeMutex);
    mResizes.clear();
  }
  if (mRunLoop != nullptr) mRunLoop->release();
  mRunLoop = nullptr;
  return kResultOk;
}

bool Vst3PlugView::StartHelper(const char* reason) {
  const uint64_t window = mPageParent;
  const std::string folder = ModuleFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "/" + kHelperName;
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // The helper's end as fd 3 of the helper; a copy above it, so that the
  // move to 3 always clears close-on-exec.
  const int childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  if (childEnd < 0) {
    ::close(fds[0]);
    return false;
  }
  const std::string windowText = std::to_string(window);
  const std::string fdText = std::to_string(kHelperFd);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(windowText.c_str()),
                  const_cast<char*>(fdText.c_str()), const_cast<char*>(reason), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperFd + 1);
  posix_spawnattr_init(&attributes);
  // The host's blocked or ignored signals are not the helper's.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(childEnd);
  if (rc != 0) {
    Logger::Instance().Log("VST3 view: could not start %s (%s)", path.c_str(), std::strerror(rc));
    ::close(fds[0]);
    return false;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  mPid = pid;
  mFd = fds[0];
  mReader = EditorLineReader();
  mHelperUpLogged = false;
  mRetainedPlug = 0;
  Logger::Instance().Log("VST3 view: editor helper %d started on window 0x%llx", static_cast<int>(pid),
                         static_cast<unsigned long long>(window));
  return true;
}

void Vst3PlugView::StopHelper() {
  {
    std::lock_guard<std::mutex> lock(mOutMutex);
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mOut.clear();
  }
  if (mPid <= 0) return;
  // A closed socket ends the helper; one that does not end is killed.
  if (!WaitForExit(mPid, kHelperEndWaitMs)) {
    Logger::Instance().Log("VST3 view: editor helper %d did not end; killed", static_cast<int>(mPid));
    ::kill(mPid, SIGKILL);
    WaitForExit(mPid, kHelperKillWaitMs);
  }
  mPid = -1;
}

void Vst3PlugView::HelperGone(const char* reason) {
  Logger::Instance().Log("VST3 view: the editor helper ended (%s); the editor stays empty until it is opened again",
                         reason);
  if (mHandlersRegistered && mRunLoop != nullptr) mRunLoop->unregisterEventHandler(this);
  mHandlersRegistered = false;
  {
    std::lock_guard<std::mutex> lock(mOutMutex);
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mOut.clear();
  }
  if (mPid > 0) {
    ::kill(mPid, SIGKILL);
    WaitForExit(mPid, kHelperKillWaitMs);
    mPid = -1;
  }
  // The next helper embeds into the window the server kept of this one.
  if (mRetainedPlug != 0 && mPageParent == mParentWindow) mPageParent = mRetainedPlug;
  mRetainedPlug = 0;
  // Once per attach: a helper that died while saying so is not replaced.
  mReasonDue = mAttached && !mReasonShown;
}

void Vst3PlugView::ForwardKey(uint32_t message, uint16_t virtualKey) {
  const bool down = message == kWmKeyDown || message == kWmSysKeyDown;
  const unsigned mask = ModifierMask(virtualKey);
  // A modifier's own event carries the state from before it.
  const unsigned state = mKeyState;
  mKeyState = down ? (mKeyState | mask) : (mKeyState & ~mask);
  char text[48];
  std::snprintf(text, sizeof text, "%d %u %u", down ? 1 : 0, static_cast<unsigned>(virtualKey), state);
  Queue("key", text);
}

void Vst3PlugView::Queue(std::string_view verb, std::string_view text) {
  std::lock_guard<std::mutex> lock(mOutMutex);
  if (mFd < 0) return;
  mOut += EditorCommand(verb, text);
}

void Vst3PlugView::FlushOut() {
  bool stuck = false;
  {
    std::lock_guard<std::mutex> lock(mOutMutex);
    while (mFd >= 0 && !mOut.empty()) {
      const ssize_t n = ::send(mFd, mOut.data(), mOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        mOut.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    stuck = mOut.size() > kMaxUnsent;
  }
  if (stuck) HelperGone("it stopped reading");
}

void Vst3PlugView::ReadSocket() {
  std::vector<std::string> lines;
  bool closed = false;
  for (;;) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mOutMutex);
      fd = mFd;
    }
    if (fd < 0) return;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      mReader.Feed(buffer, static_cast<size_t>(n), lines);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  for (const auto& line : lines) {
    HandleLine(line);
    // What a line asked for leaves at once: the page's answer to its
    // RequestInit does not wait for the state sent for the page's load.
    FlushOut();
  }
  if (closed) HelperGone("its socket closed");
}

void Vst3PlugView::HandleLine(const std::string& line) {
  std::string_view verb, text;
  if (!SplitEditorCommand(line, verb, text)) return;
  if (verb == "msg") {
    mComponent.WithUi([&](Quorvane& q) { q.OnMessageFromWebView(std::string(text)); });
  } else if (verb == "size") {
    EditorSizeReport report;
    if (!mHelperUpLogged) {
      // Where the time to the page goes: the helper up (GTK and the window),
      // then the page loaded, drawn and showing its state.
      mHelperUpLogged = true;
      Logger::Instance().Log("VST3 view: the editor helper up %.1f ms after attach",
                             static_cast<double>(NowUs() - mAttachedAtUs) / 1000.0);
    }
    if (ParseEditorSize(text, report)) mComponent.WithUi([&](Quorvane&) { mWindow.Report(report); });
  } else if (verb == "plug") {
    unsigned long long id = 0;
    if (std::sscanf(std::string(text).c_str(), "%llu", &id) == 1 && mPageParent == mParentWindow) mRetainedPlug = id;
  } else if (verb == "viewable") {
    SetViewable(text == "1");
  } else if (verb == "loaded") {
    Logger::Instance().Log("VST3 view: the page loaded %.1f ms after attach",
                           static_cast<double>(NowUs() - mAttachedAtUs) / 1000.0);
    MarkStep("page-loaded", NowUs());
    mComponent.WithUi([&](Quorvane& q) {
      if (q.IsWindowOpen()) q.OnWebContentLoaded();
    });
    MarkStep("state-queued", NowUs());
  } else if (verb == "frame") {
    Logger::Instance().Log("VST3 view: the page's first frame %.1f ms after attach",
                           static_cast<double>(NowUs() - mAttachedAtUs) / 1000.0);
    MarkStep("first-frame", NowUs());
  } else if (verb == "shown") {
    // The helper saw the page shown (its splash gone, that frame painted) at
    // shown-seen; the page's own steps came with it.
    const int64_t shown = mShownAtUs > 0 ? mShownAtUs : NowUs();
    Logger::Instance().Log("VST3 view: the page shown with its state %.1f ms after attach",
                           static_cast<double>(shown - mAttachedAtUs) / 1000.0);
    if (!mStartLogged) {
      mStartLogged = true;
      std::stable_sort(mStartSteps.begin(), mStartSteps.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string steps;
      for (const auto& [ms, name] : mStartSteps) {
        char text[64];
        std::snprintf(text, sizeof text, " %s %.1f", name.c_str(), ms);
        steps += text;
      }
      Logger::Instance().Log("VST3 view: the editor's start, ms after attach:%s", steps.c_str());
    }
  } else if (verb == "mark") {
    char name[32];
    long long us = 0;
    if (std::sscanf(std::string(text).c_str(), "%24s %lld", name, &us) == 2) {
      if (std::strcmp(name, "shown-seen") == 0) mShownAtUs = us;
      MarkStep(name, us);
    }
  } else if (verb == "log") {
    Logger::Instance().Log("Editor helper: %.*s", static_cast<int>(text.size()), text.data());
  }
}

void Vst3PlugView::MarkStep(const char* name, int64_t us) {
  if (mStartLogged || mStartSteps.size() >= 64) return;
  mStartSteps.emplace_back(static_cast<double>(us - mAttachedAtUs) / 1000.0, name);
}

void Vst3PlugView::SetViewable(bool viewable) {
  if (mReasonShown) {
    // The window that says the editor stopped: hidden, then shown again, is
    // the user closing and opening it, which brings the page back.
    if (!viewable && !mReasonHidden) {
      mReasonHidden = true;
      Logger::Instance().Log("VST3 view: the window that says the editor stopped is hidden");
    } else if (viewable && mReasonHidden && mRestarts < kMaxPageRestarts) {
      mRestartDue = true;
    }
    return;
  }
  if (viewable == mViewable) return;
  mViewable = viewable;
  Logger::Instance().Log(viewable ? "VST3 view: the window shows again; the page resumes"
                                  : "VST3 view: the window is hidden; the page sleeps");
  mComponent.WithUi([&](Quorvane& q) {
    if (!q.IsWindowOpen()) return;
    if (!viewable) {
      q.DetachWebView();
      return;
    }
    q.ResumeWebView(&mWebView);
    q.SendInitialState(true);
  });
}

void Vst3PlugView::RestartPage() {
  mRestartDue = mReasonHidden = mReasonShown = mReasonDue = false;
  ++mRestarts;
  if (mHandlersRegistered && mRunLoop != nullptr) mRunLoop->unregisterEventHandler(this);
  mHandlersRegistered = false;
  StopHelper();
  mViewable = true;
  if (!StartHelper()) return;
  Logger::Instance().Log("VST3 view: the window shows again; the editor is started again");
  mHandlersRegistered = mRunLoop->registerEventHandler(this, mFd) == kResultOk;
  // A fresh page: loaded and given its state as on attach.
  mComponent.WithUi([&](Quorvane& q) {
    if (q.IsWindowOpen()) q.AttachWebView(&mWebView);
  });
}

void Vst3PlugView::IssueResizes() {
  std::vector<ViewRect> resizes;
  {
    std::lock_guard<std::mutex> lock(mResizeMutex);
    resizes.swap(mResizes);
  }
  for (ViewRect& r : resizes) {
    if (mFrame == nullptr) break;
    Logger::Instance().Log("VST3 view: asking the host for %dx%d", r.right, r.bottom);
    mFrame->resizeView(this, &r);
  }
}

void Vst3PlugView::onFDIsSet(FileDescriptor) {
  ReadSocket();
  FlushOut();
  IssueResizes();
}

void Vst3PlugView::onTimer() {
  if (mRestartDue) RestartPage();
  if (mReasonDue) {
    // Started from the timer, not from inside the run loop's socket callback.
    mReasonDue = false;
    mReasonShown = true;
    if (StartHelper(kHelperDiedText)) {
      Logger::Instance().Log("VST3 view: the window says that the editor stopped");
      mHandlersRegistered = mRunLoop->registerEventHandler(this, mFd) == kResultOk;
    }
  }
  ReadSocket();
  mComponent.HostTick();
  FlushOut();
  IssueResizes();
}

}  // namespace qrvn::vst3
