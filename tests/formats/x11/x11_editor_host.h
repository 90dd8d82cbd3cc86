#pragma once
// The small X11 host of the VST3 editor tests (they run under xvfb-run): it
// loads Quorvane.so through its exports, makes an X11 window, gives the view
// its frame and run loop, and reads the processes the view starts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_home.h"
#include "common/vst3_host.h"
#include "formats/x11/process_tree.h"
#include "formats/vst3/abi/vst3_view.h"

// Xlib last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace qrvn::vst3::x11test {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBundle = QRVN_VST3_BUNDLE_PATH;
const std::string kModulePath = kBundle + "/Contents/x86_64-linux/Quorvane.so";
const std::filesystem::path kShots = QRVN_SCREENSHOT_DIR;
constexpr ParamID kMasterVolume = 104;
constexpr ParamID kMasterTune = 105;

inline std::string ReadText(const std::filesystem::path& path) { return qrvn::testing::ReadProcText(path); }

// The host's frame and run loop in one object, over one X11 window.
class X11Host final : public IPlugFrame, public IRunLoop {
 public:
  X11Host() {
    display = XOpenDisplay(nullptr);
  }
  ~X11Host() {
    if (window != 0) XDestroyWindow(display, window);
    if (display != nullptr) XCloseDisplay(display);
  }

  tresult queryInterface(const TUID iid, void** obj) override {
    *obj = nullptr;
    if (kIRunLoopIid.Matches(iid)) {
      *obj = static_cast<IRunLoop*>(this);
    } else if (kIPlugFrameIid.Matches(iid) || kFUnknownIid.Matches(iid)) {
      *obj = static_cast<IPlugFrame*>(this);
    }
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }

  // The Xft.dpi the display announces (0 removes it).
  void SetDpi(int dpi) {
    const Window root = DefaultRootWindow(display);
    const Atom rm = XInternAtom(display, "RESOURCE_MANAGER", False);
    if (dpi <= 0) {
      XDeleteProperty(display, root, rm);
    } else {
      const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
      XChangeProperty(display, root, rm, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    XSync(display, False);
  }

  void MakeWindow(int w, int h) {
    if (window != 0) XDestroyWindow(display, window);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 0, 0, 0x000000);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, window);
    XSync(display, False);
  }

  void ResizeWindow(IPlugView* view, int w, int h) {
    XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display, False);
    if (view != nullptr) {
      ViewRect r{0, 0, w, h};
      view->onSize(&r);
    }
  }

  bool WindowSize(int& w, int& h) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, window, &a) == 0) return false;
    w = a.width;
    h = a.height;
    return true;
  }

  // IPlugFrame: the host follows every request unless told to refuse.
  tresult resizeView(IPlugView* view, ViewRect* r) override {
    requests.push_back(*r);
    if (refuse) return kResultFalse;
    ResizeWindow(view, r->right - r->left, r->bottom - r->top);
    return kResultOk;
  }

  // IRunLoop
  tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) override {
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult unregisterEventHandler(IEventHandler* handler) override {
    std::erase_if(handlers, [&](const auto& h) { return h.handler == handler; });
    return kResultOk;
  }
  tresult registerTimer(ITimerHandler* handler, TimerInterval ms) override {
    timers.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
  }
  tresult unregisterTimer(ITimerHandler* handler) override {
    // The view gives its timer back from inside `removed`: a test can hold it there.
    if (insideRemoved) insideRemoved();
    std::erase_if(timers, [&](const auto& t) { return t.handler == handler; });
    return kResultOk;
  }

  // Runs the loop until the condition holds or the time is up.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      RunOnce(10ms);
    }
    return done();
  }

  void RunOnce(std::chrono::milliseconds most) {
    std::vector<pollfd> fds;
    for (const auto& h : handlers) fds.push_back({h.fd, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(most.count()));
    if (n > 0) {
      const auto copy = handlers;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const bool still = std::any_of(handlers.begin(), handlers.end(),
                                       [&](const auto& h) { return h.handler == copy[i].handler; });
        if (still) copy[i].handler->onFDIsSet(copy[i].fd);
      }
    }
    const auto now = Clock::now();
    const auto due = timers;
    for (const auto& t : due) {
      if (t.next > now) continue;
      auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& x) { return x.handler == t.handler; });
      if (it == timers.end()) continue;
      it->next = now + it->period;
      t.handler->onTimer();
    }
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == KeyPress) keys.push_back({e.xkey.keycode, e.xkey.state});
    }
  }

  // The window's picture as RGB rows.
  std::vector<uint8_t> Capture(int& w, int& h) {
    std::vector<uint8_t> rgb;
    if (!WindowSize(w, h)) return rgb;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return rgb;
    rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        o[0] = static_cast<uint8_t>((p >> 16) & 0xFF);
        o[1] = static_cast<uint8_t>((p >> 8) & 0xFF);
        o[2] = static_cast<uint8_t>(p & 0xFF);
      }
    }
    XDestroyImage(image);
    return rgb;
  }

  struct Handler {
    IEventHandler* handler;
    int fd;
  };
  struct Timer {
    ITimerHandler* handler;
    std::chrono::milliseconds period;
    Clock::time_point next;
  };
  Display* display = nullptr;
  Window window = 0;
  std::vector<Handler> handlers;
  std::vector<Timer> timers;
  std::vector<ViewRect> requests;
  bool refuse = false;
  std::function<void()> insideRemoved;
  // Key presses that reached the window: key code and modifier state.
  std::vector<std::pair<unsigned, unsigned>> keys;
};

// Records what the component tells the host.
class Handler final : public Unowned<IComponentHandler> {
 public:
  tresult beginEdit(ParamID) override { return kResultOk; }
  tresult performEdit(ParamID id, ParamValue v) override {
    edits.emplace_back(id, v);
    return kResultOk;
  }
  tresult endEdit(ParamID) override { return kResultOk; }
  tresult restartComponent(int32) override { return kResultOk; }
  std::vector<std::pair<ParamID, double>> edits;
};

// The host's audio thread: blocks of a held note, one after another, counted.
class AudioThread {
 public:
  explicit AudioThread(Instance& instance) : mInstance(instance) {
    EventList on;
    on.NoteOn(0, 69, 0.8f);
    mInstance.Process(512, &on);
    mThread = std::thread([this] {
      while (!mStop.load()) {
        mInstance.Process(512);
        float p = 0;
        for (float s : mInstance.left) p = std::max(p, std::fabs(s));
        mPeak.store(std::max(mPeak.load(), p));
        mBlocks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~AudioThread() { Stop(); }
  void Stop() {
    mStop.store(true);
    if (mThread.joinable()) mThread.join();
  }
  float Peak() const { return mPeak.load(); }
  // True once the thread has completed `count` more blocks; false when it
  // has not within the (generous) limit: it is waiting for something.
  bool CompletesBlocks(int count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const int target = mBlocks.load() + count;
    const auto until = Clock::now() + limit;
    while (mBlocks.load() < target) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  Instance& mInstance;
  std::atomic<bool> mStop{false};
  std::atomic<int> mBlocks{0};
  std::atomic<float> mPeak{0};
  std::thread mThread;
};

using qrvn::testing::Children;

// The editor helpers this process started.
inline std::vector<pid_t> HelperPids() { return Children(::getpid(), "quorvane-editor"); }

// Resident kilobytes of a process and, with its descendants, of its tree.
inline long RssKb(pid_t pid) {
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}
inline long TreeRssKb(pid_t pid) {
  long kb = RssKb(pid);
  for (pid_t child : Children(pid)) kb += TreeRssKb(child);
  return kb;
}

inline bool MapsUiToolkit() {
  const std::string maps = ReadText("/proc/self/maps");
  return maps.find("libgtk") != std::string::npos || maps.find("libgdk") != std::string::npos ||
         maps.find("libwebkit") != std::string::npos || maps.find("libjavascriptcore") != std::string::npos;
}

class Vst3EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host.display, nullptr) << "no X display";
    ASSERT_NE(module.factory, nullptr) << module.error;
    PClassInfo info{};
    module.factory->getClassInfo(0, &info);
    Uid cid{};
    std::memcpy(cid.bytes, info.cid, 16);
    instance = std::make_unique<Instance>(module.factory, cid);
    ASSERT_TRUE(instance->ok);
    instance->controller->setComponentHandler(&handler);
  }
  void TearDown() override {
    if (view != nullptr) view->release();
    instance.reset();
  }

  IPlugView* NewView() {
    IPlugView* v = instance->controller->createView(kEditorViewName);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    EXPECT_EQ(v->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(v->isPlatformTypeSupported("HWND"), kResultFalse);
    v->setFrame(&host);
    return v;
  }
  // A window at the view's own size (or the given one), the view attached.
  void Open(int w = 0, int h = 0) {
    view = NewView();
    ASSERT_NE(view, nullptr);
    ViewRect r{};
    ASSERT_EQ(view->getSize(&r), kResultOk);
    host.MakeWindow(w > 0 ? w : r.right - r.left, h > 0 ? h : r.bottom - r.top);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(host.window), kPlatformTypeX11EmbedWindowID), kResultOk);
  }
  void Close() {
    if (view == nullptr) return;
    view->removed();
    view->release();
    view = nullptr;
  }
  std::string Log() const { return ReadText(home.root / "tmp" / "quorvane.log"); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit, size_t count = 1) {
    return host.RunUntil(
        [&] {
          const std::string log = Log();
          size_t n = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
          return n >= count;
        },
        limit);
  }

  qrvn::testing::TempHome home;
  X11Host host;
  Module module{kModulePath};
  std::unique_ptr<Instance> instance;
  Handler handler;
  IPlugView* view = nullptr;
};

}  // namespace qrvn::vst3::x11test
