#pragma once
// The host's side of an X11 editor window for the VST3 view: a window, the
// view's frame and the run loop that drives its timers and socket. Shared by
// the editor tests and the editor start measurement (no test framework here).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/vst3/abi/vst3_view.h"

// Xlib last: its macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status

namespace qrvn::vst3::x11test {

using namespace qrvn::vst3;
using Clock = std::chrono::steady_clock;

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
      RunOnce(std::chrono::milliseconds(10));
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

}  // namespace qrvn::vst3::x11test
