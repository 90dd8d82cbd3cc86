// The VST3 editor view in a small X11 host of our own (the test runs under
// xvfb-run): the host loads Quorvane.so through its exports, makes an X11
// window, gives the view its frame and run loop and attaches it. The page
// must show inside that window, parameters must travel between the page and
// the component both ways, the view's resize requests must follow the
// editor-window rules, the helper must end with `removed`, a killed helper
// must leave audio alone, and the host's process must never map GTK or
// WebKit.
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

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBundle = QRVN_VST3_BUNDLE_PATH;
const std::string kModulePath = kBundle + "/Contents/x86_64-linux/Quorvane.so";
const std::filesystem::path kShots = QRVN_SCREENSHOT_DIR;
constexpr ParamID kMasterVolume = 104;
constexpr ParamID kMasterTune = 105;

// The page script: once the page has its state it turns Master Tune to 0.25
// with the gesture its control makes and forwards Ctrl+S (ForwardKeyEvent,
// tag 212, as its key handler does for keys it does not use); when it then
// hears the host set Master Volume to 0.2 it answers by turning Master Tune
// to 0.75.
constexpr const char* kPageScript =
    "(function(){var page=window.__qrvnTest;var set=function(i,v){var p=page.paramStore.getState();"
    "p.beginGesture(i);p.setFromUI(i,v);p.endGesture(i);};set(105,0.25);var done=false;"
    "var key=function(t,c,k){window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:212,ctrlTag:-1,"
    "data:btoa(JSON.stringify({type:t,code:c,keyCode:k,ctrlKey:true}))});};"
    "key('keydown','ControlLeft',17);key('keydown','KeyS',83);key('keyup','KeyS',83);key('keyup','ControlLeft',17);"
    "page.paramStore.subscribe(function(s){var v=s.values[104];"
    "if(!done&&typeof v==='number'&&Math.abs(v-0.2)<0.001){done=true;set(105,0.75);}});})()";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
        std::this_thread::sleep_for(1ms);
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
  bool CompletesBlocks(int count, std::chrono::seconds limit = 60s) const {
    const int target = mBlocks.load() + count;
    const auto until = Clock::now() + limit;
    while (mBlocks.load() < target) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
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

// Live children of a process, of one name when given.
std::vector<pid_t> Children(pid_t parent, const std::string& comm = {}) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || (!comm.empty() && stat.find("(" + comm + ")") == std::string::npos)) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') pids.push_back(std::stoi(name));
  }
  return pids;
}

// The editor helpers this process started.
std::vector<pid_t> HelperPids() { return Children(::getpid(), "quorvane-editor"); }

// Resident kilobytes of a process and, with its descendants, of its tree.
long RssKb(pid_t pid) {
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}
long TreeRssKb(pid_t pid) {
  long kb = RssKb(pid);
  for (pid_t child : Children(pid)) kb += TreeRssKb(child);
  return kb;
}

bool MapsUiToolkit() {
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

TEST_F(Vst3EditorTest, ThePageShowsInTheHostWindowAndParametersTravelBothWays) {
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", kPageScript, 1);
  host.SetDpi(0);
  Open();
  // The page's change reaches the component and the host.
  ASSERT_TRUE(host.RunUntil([&] { return std::fabs(instance->controller->getParamNormalized(kMasterTune) - 0.25) < 0.02; },
                            120s))
      << Log();
  // The host hears it from its run loop's next tick.
  EXPECT_TRUE(host.RunUntil(
      [&] {
        return std::any_of(handler.edits.begin(), handler.edits.end(), [](const auto& e) {
          return e.first == kMasterTune && std::fabs(e.second - 0.25) < 0.02;
        });
      },
      60s))
      << [&] {
    std::string t;
    for (const auto& e : handler.edits) t += std::to_string(e.first) + "=" + std::to_string(e.second) + " ";
    return t;
  }();
  // The keys the page forwarded reach the host's window, Ctrl held.
  const unsigned s = XKeysymToKeycode(host.display, XK_s);
  EXPECT_TRUE(host.RunUntil(
      [&] {
        return std::any_of(host.keys.begin(), host.keys.end(),
                           [&](const auto& k) { return k.first == s && (k.second & ControlMask) != 0; });
      },
      60s))
      << host.keys.size() << " key presses\n"
      << Log();

  // The host's change reaches the page, which answers.
  instance->controller->setParamNormalized(kMasterVolume, 0.2);
  EXPECT_TRUE(host.RunUntil(
      [&] { return std::fabs(instance->controller->getParamNormalized(kMasterTune) - 0.75) < 0.02; }, 30s))
      << Log();

  // The picture of the host's window is the page: not one colour, with the
  // header's red.
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::set<uint32_t> colours;
  size_t red = 0;
  host.RunUntil(
      [&] {
        rgb = host.Capture(w, h);
        colours.clear();
        red = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) {
          if (colours.size() < 16) colours.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
          if (std::abs(rgb[i] - 0xD8) <= 12 && std::abs(rgb[i + 1] - 0x23) <= 12 && std::abs(rgb[i + 2] - 0x32) <= 12)
            ++red;
        }
        return colours.size() > 8 && red > 50;
      },
      60s);
  ASSERT_FALSE(rgb.empty());
  std::filesystem::create_directories(kShots);
  const auto png = kShots / "vst3-editor.png";
  EXPECT_NE(stbi_write_png(png.c_str(), w, h, 3, rgb.data(), w * 3), 0);
  EXPECT_GT(colours.size(), 8u) << "the window is (nearly) one colour: " << png;
  EXPECT_GT(red, 50u) << "no header red in " << png;

  // The figures a reader wants: the page's first frame after attach, and the
  // helper's memory.
  const std::string log = Log();
  const size_t frame = log.find("VST3 view: the page's first frame");
  EXPECT_NE(frame, std::string::npos) << log;
  if (frame != std::string::npos) std::printf("%s\n", log.substr(frame, log.find('\n', frame) - frame).c_str());
  const size_t shown = log.find("VST3 view: the page shown with its state");
  EXPECT_NE(shown, std::string::npos) << log;
  if (shown != std::string::npos) std::printf("%s\n", log.substr(shown, log.find('\n', shown) - shown).c_str());
  const auto helpers = HelperPids();
  ASSERT_EQ(helpers.size(), 1u);
  std::printf("editor helper resident: %ld kB, with WebKit's web and network processes %ld kB\n",
              RssKb(helpers.front()), TreeRssKb(helpers.front()));
  EXPECT_FALSE(MapsUiToolkit()) << "the host process mapped GTK or WebKit";
  Close();
}

TEST_F(Vst3EditorTest, ResizeRequestsFollowTheWindowRules) {
  // At 1.5 without a saved size: the first attach at the unscaled default is
  // asked for the default scaled.
  host.SetDpi(144);
  Open();
  ASSERT_TRUE(host.RunUntil([&] { return !host.requests.empty(); }, 60s)) << Log();
  EXPECT_EQ(host.requests.front().right, 2130);
  EXPECT_EQ(host.requests.front().bottom, 1350);
  int w = 0, h = 0;
  host.RunUntil([&] { return host.WindowSize(w, h) && w == 2130; }, 60s);
  EXPECT_EQ(w, 2130);
  // Below the minimum at this scale, the view asks for more.
  ViewRect small{0, 0, 1200, 700};
  EXPECT_EQ(view->checkSizeConstraint(&small), kResultOk);
  EXPECT_EQ(small.right, 1530);
  EXPECT_EQ(small.bottom, 930);
  // The user drags the host's window to 2400 x 1500: 1600 x 1000 logical,
  // kept when the editor closes.
  host.ResizeWindow(view, 2400, 1500);
  host.RunUntil([] { return false; }, 500ms);
  Close();
  EXPECT_NE(ReadText(home.root / ".config" / "Quorvane" / "window-state.json").find("\"editorWidth\": 1600"),
            std::string::npos)
      << Log();

  // Reopened at a wrong size: corrected back to the size it had, asked
  // again once the page has loaded, since this host ignores what is asked
  // before.
  host.requests.clear();
  host.refuse = true;
  Open(1420, 900);
  ASSERT_TRUE(host.RunUntil([&] { return !host.requests.empty(); }, 60s)) << Log();
  host.refuse = false;
  EXPECT_EQ(host.requests.front().right, 2400);
  EXPECT_EQ(host.requests.front().bottom, 1500);
  ASSERT_TRUE(host.RunUntil([&] { return host.requests.size() >= 2; }, 120s)) << Log();
  EXPECT_EQ(host.requests[1].right, 2400);
  EXPECT_EQ(host.requests[1].bottom, 1500);
  ASSERT_TRUE(host.WindowSize(w, h));
  EXPECT_EQ(w, 2400);
  EXPECT_EQ(h, 1500);
  Close();
  host.SetDpi(0);
}

// The audio thread never waits for the editor side. The side is held where
// it could make it wait: inside `removed` (the host holds the run-loop call
// it makes there until the audio thread has completed blocks), with a
// running, a killed and a stopped helper.
TEST_F(Vst3EditorTest, RemovedEndsTheHelperAndAKilledHelperLeavesAudioAlone) {
  constexpr int kBlocks = 20;
  host.SetDpi(0);
  AudioThread audio(*instance);
  // `removed`, held inside until the audio thread has completed blocks.
  const auto removeHeld = [&](IPlugView* v) {
    bool audioWentOn = false;
    host.insideRemoved = [&] { audioWentOn = audio.CompletesBlocks(kBlocks); };
    v->removed();
    host.insideRemoved = nullptr;
    return audioWentOn;
  };
  Open();
  ASSERT_TRUE(host.RunUntil([] { return HelperPids().size() == 1; }, 30s));
  ASSERT_TRUE(WaitLog("VST3 view: the page's first frame", 120s)) << Log();
  EXPECT_TRUE(removeHeld(view)) << "the audio thread waited while removed ran";
  EXPECT_TRUE(HelperPids().empty()) << "the helper outlived removed";
  view->release();
  view = nullptr;

  // A killed helper.
  Open();
  ASSERT_TRUE(host.RunUntil([] { return HelperPids().size() == 1; }, 30s));
  ASSERT_TRUE(WaitLog("VST3 view: the page's first frame", 120s, 2)) << Log();
  const pid_t killed = HelperPids().front();
  ::kill(killed, SIGKILL);
  EXPECT_TRUE(WaitLog("VST3 view: the editor helper ended", 60s)) << Log();
  // The window then says in a line that the editor stopped (a helper without the page).
  EXPECT_TRUE(WaitLog("VST3 view: the window says that the editor stopped", 60s)) << Log();
  EXPECT_TRUE(host.RunUntil(
      [&] {
        const auto pids = HelperPids();
        return pids.size() == 1 && pids.front() != killed;
      },
      60s));
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::set<uint32_t> colours;
  host.RunUntil(
      [&] {
        rgb = host.Capture(w, h);
        colours.clear();
        for (size_t i = 0; i < rgb.size() && colours.size() < 4; i += 3)
          colours.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
        return colours.size() > 1;
      },
      60s);
  std::filesystem::create_directories(kShots);
  const auto png = kShots / "vst3-editor-stopped.png";
  EXPECT_NE(stbi_write_png(png.c_str(), w, h, 3, rgb.data(), w * 3), 0);
  EXPECT_GT(colours.size(), 1u) << "no line in the window: " << png;
  EXPECT_TRUE(audio.CompletesBlocks(kBlocks)) << "audio stopped";
  Close();

  // The next open starts a fresh helper that shows the page.
  Open();
  EXPECT_TRUE(WaitLog("VST3 view: the page's first frame", 120s, 3)) << Log();
  ASSERT_EQ(HelperPids().size(), 1u);
  // A hung helper (stopped) neither blocks the host's parameter changes,
  // which still queue scripts for it, nor `removed`, which ends it.
  const pid_t stopped = HelperPids().front();
  ::kill(stopped, SIGSTOP);
  for (int i = 0; i < 200; ++i) instance->controller->setParamNormalized(kMasterVolume, (i % 10) / 10.0);
  host.RunUntil([] { return false; }, 200ms);
  auto removing = std::async(std::launch::async, [&] { return removeHeld(view); });
  if (removing.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "removed waits for a stopped helper";
    ::kill(stopped, SIGKILL);
  }
  EXPECT_TRUE(removing.get()) << "the audio thread waited while removed ran with a stopped helper";
  view->release();
  view = nullptr;
  EXPECT_TRUE(HelperPids().empty()) << "a stopped helper outlived removed";

  // The host closes its window without removing the view first: the helper
  // finds its parent gone and ends.
  Open();
  ASSERT_TRUE(host.RunUntil([] { return HelperPids().size() == 1; }, 30s));
  XDestroyWindow(host.display, host.window);
  host.window = 0;
  XSync(host.display, False);
  EXPECT_TRUE(host.RunUntil([] { return HelperPids().empty(); }, 60s)) << Log();
  Close();

  EXPECT_TRUE(audio.CompletesBlocks(kBlocks)) << "audio stopped";
  audio.Stop();
  EXPECT_GT(audio.Peak(), 0.05f) << "no sound";
}

}  // namespace
