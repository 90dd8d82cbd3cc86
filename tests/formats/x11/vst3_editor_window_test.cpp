// The VST3 editor as a host's window treats it: the page opened after the
// host set parameters or restored a state draws every control at the
// plug-in's values; a hidden window's page sleeps and wakes at once when it
// shows; a display scale changed while the editor is open is followed; and
// after its helper died the window says so and brings the page back when it
// is shown again (hosts hide and show their window without `removed`).
#include "formats/x11/x11_editor_host.h"
#include "formats/x11/page_widget_probe.h"

#include <map>

namespace {

using namespace qrvn::vst3::x11test;
using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace std::chrono_literals;

constexpr ParamID kAlgorithm = 76;
constexpr ParamID kOp1Coarse = 4;
constexpr ParamID kLfoSpeed = 80;
constexpr ParamID kPolyphony = 159;

using qrvn::testing::kWidgetProbe;
using qrvn::testing::kWidgetWatch;

using qrvn::testing::MainThreadWakes;
using qrvn::testing::ThreadWakes;
using qrvn::testing::WakesBetween;
using qrvn::testing::TreeCpuShare;
using qrvn::testing::TreeCpuTicks;

class Vst3EditorWindowTest : public Vst3EditorTest {
 protected:
  // The widgets line the probe left in the log, empty until there is one.
  std::string Widgets() const { return qrvn::testing::LastWidgets(Log()); }
  void SetParam(ParamID id, double normalized) { instance->controller->setParamNormalized(id, normalized); }
  // What the page must draw for the values set below.
  void ExpectSetValues() {
    ASSERT_TRUE(host.RunUntil([&] { return !Widgets().empty(); }, 120s)) << Log();
    qrvn::testing::ExpectWidgetsShowSetValues(Widgets(), instance->controller->getParamNormalized(104));
  }
  void SetValues(Instance& target) {
    target.controller->setParamNormalized(kAlgorithm, 5.0 / 7.0);
    target.controller->setParamNormalized(kOp1Coarse, 10.0 / 63.0);
    target.controller->setParamNormalized(kLfoSpeed, 40.0 / 99.0);
    target.controller->setParamNormalized(kPolyphony, 1.0);
    target.controller->setParamNormalized(105, 74.0 / 127.0);  // Master Tune +10
    target.controller->setParamNormalized(104, 0.8);
  }
};

TEST_F(Vst3EditorWindowTest, APageOpenedAfterTheHostSetParametersDrawsThem) {
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", kWidgetProbe.c_str(), 1);
  host.SetDpi(0);
  SetValues(*instance);
  Open();
  ExpectSetValues();
  Close();
}

TEST_F(Vst3EditorWindowTest, APageOpenedAfterAStateRestoreDrawsIt) {
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", kWidgetProbe.c_str(), 1);
  host.SetDpi(0);
  PClassInfo info{};
  module.factory->getClassInfo(0, &info);
  Uid cid{};
  std::memcpy(cid.bytes, info.cid, 16);
  Instance other(module.factory, cid);
  ASSERT_TRUE(other.ok);
  SetValues(other);
  MemoryStream saved;
  ASSERT_EQ(other.component->getState(&saved), kResultOk);
  MemoryStream restore(saved.Bytes());
  ASSERT_EQ(instance->component->setState(&restore), kResultOk);
  restore.Rewind();
  instance->controller->setComponentState(&restore);
  Open();
  ExpectSetValues();
  Close();
}

TEST_F(Vst3EditorWindowTest, AHiddenWindowsPageSleepsAndWakesWithTheState) {
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", kWidgetWatch.c_str(), 1);
  host.SetDpi(0);
  Open();
  ASSERT_TRUE(host.RunUntil([&] { return Widgets().find("alg=1 ") != std::string::npos; }, 120s)) << Log();
  ASSERT_EQ(HelperPids().size(), 1u);
  const pid_t helper = HelperPids().front();

  // Hidden (the host's close button, or minimised): the page sleeps.
  XUnmapWindow(host.display, host.window);
  XSync(host.display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window is hidden; the page sleeps", 10s)) << Log();
  SetValues(*instance);
  host.RunUntil([] { return false; }, 2s);
  EXPECT_NE(Widgets().find("alg=1 "), std::string::npos) << "a hidden page heard the change: " << Widgets();
  const auto before = TreeCpuTicks(helper);
  const long long wakesBefore = MainThreadWakes(helper);
  const auto webs = Children(helper, "WebKitWebProces");
  ASSERT_EQ(webs.size(), 1u);
  const auto webWakesBefore = ThreadWakes(webs.front());
  const auto t0 = Clock::now();
  host.RunUntil([] { return false; }, 10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long wakes = MainThreadWakes(helper) - wakesBefore;
  // The web process's main thread has timers of WebKit's own; its other
  // threads have nothing to do for a page that sleeps. WebKit's allocator
  // kept a thread returning freed memory to the system two to three times a
  // second whatever the page did (25 wakes here, all threads but the main one).
  auto webWakesAfter = ThreadWakes(webs.front());
  const long long webMainWakes = webWakesAfter[webs.front()] - webWakesBefore.at(webs.front());
  const long long webWakes = WakesBetween(webWakesBefore, webWakesAfter) - webMainWakes;
  std::string parts;
  const double total = TreeCpuShare(before, TreeCpuTicks(helper), seconds, parts);
  std::printf("hidden editor: helper and WebKit processes used %.2f%% of a core over %.1f s (%s); "
              "the helper's main thread woke %lld times, the web process's main thread %lld times and "
              "its other threads %lld times\n",
              total * 100.0, seconds, parts.c_str(), wakes, webMainWakes, webWakes);
  // Nothing to ask while hidden: the helper's main thread sleeps until the
  // window shows again (a one-second check woke it 20 times and more here).
  EXPECT_LE(wakes, 5) << "the hidden helper's main thread kept waking";
  EXPECT_LE(webWakes, 15) << "the hidden page's web process kept waking";

  // Shown again: the page wakes with what changed while it slept.
  XMapWindow(host.display, host.window);
  XSync(host.display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window shows again; the page resumes", 10s)) << Log();
  ASSERT_TRUE(host.RunUntil([&] { return Widgets().find("alg=6 ") != std::string::npos; }, 30s)) << Widgets();
  ExpectSetValues();

  // Hidden again, then closed by the host without removing the view: the
  // helper, asleep, hears its window go and ends.
  XUnmapWindow(host.display, host.window);
  XSync(host.display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window is hidden; the page sleeps", 10s, 2)) << Log();
  XDestroyWindow(host.display, host.window);
  host.window = 0;
  XSync(host.display, False);
  EXPECT_TRUE(host.RunUntil([] { return HelperPids().empty(); }, 60s)) << "a hidden helper outlived its window";
  Close();
}

TEST_F(Vst3EditorWindowTest, ADisplayScaleChangedWhileOpenIsFollowed) {
  host.SetDpi(96);
  Open();
  ASSERT_TRUE(WaitLog("VST3 view: the page's first frame", 120s)) << Log();
  host.requests.clear();
  host.SetDpi(144);
  // At 1.5 the default logical size is asked for scaled, and the limits scale.
  ASSERT_TRUE(host.RunUntil([&] { return !host.requests.empty(); }, 30s)) << Log();
  EXPECT_EQ(host.requests.back().right, 2130);
  EXPECT_EQ(host.requests.back().bottom, 1350);
  host.RunUntil([] { return false; }, 300ms);
  ViewRect small{0, 0, 1200, 700};
  EXPECT_EQ(view->checkSizeConstraint(&small), kResultOk);
  EXPECT_EQ(small.right, 1530);
  EXPECT_EQ(small.bottom, 930);
  Close();
  host.SetDpi(0);
}

TEST_F(Vst3EditorWindowTest, AfterItsHelperDiedTheWindowSaysSoAndItsNextShowBringsThePageBack) {
  host.SetDpi(0);
  Open();
  ASSERT_TRUE(WaitLog("VST3 view: the page's first frame", 120s)) << Log();
  const pid_t killed = HelperPids().front();
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(WaitLog("VST3 view: the window says that the editor stopped", 20s)) << Log();
  ASSERT_TRUE(host.RunUntil(
      [&] {
        const auto pids = HelperPids();
        return pids.size() == 1 && pids.front() != killed;
      },
      20s));
  ASSERT_TRUE(WaitLog("VST3 view: the editor helper up", 60s, 2)) << Log();
  // The host closes its window (hides it) and opens it again, no `removed`.
  XUnmapWindow(host.display, host.window);
  XSync(host.display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window that says the editor stopped is hidden", 20s)) << Log();
  XMapWindow(host.display, host.window);
  XSync(host.display, False);
  EXPECT_TRUE(WaitLog("VST3 view: the window shows again; the editor is started again", 20s)) << Log();
  EXPECT_TRUE(WaitLog("VST3 view: the page shown with its state", 120s)) << Log();
  EXPECT_EQ(HelperPids().size(), 1u);
  Close();
  EXPECT_TRUE(HelperPids().empty());
}

// Clicked, a page that no XEmbed socket forwards keys to (in a plain X11
// window, as inside the window a dead helper left behind, which the host's
// socket still forwards to) takes the keyboard focus from the host's window
// that had it, and what is typed then reaches the page's search field.
TEST_F(Vst3EditorWindowTest, AClickedPageThatNoSocketForwardsKeysToTakesThem) {
  host.SetDpi(0);
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", qrvn::testing::kSearchFieldReport.c_str(), 1);
  Open();
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 120s)) << Log();
  ASSERT_TRUE(WaitLog("search at ", 60s)) << Log();
  int x = 0, y = 0;
  {
    const std::string log = Log();
    ASSERT_TRUE(qrvn::testing::SearchFieldAt(log, x, y)) << log;
  }
  // The dialog that answered is gone again.
  host.RunUntil([] { return false; }, 3s);
  // The host's window has the keys, as a host's top-level has them from the window manager.
  XSetInputFocus(host.display, host.window, RevertToParent, CurrentTime);
  XTestFakeMotionEvent(host.display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(host.display, 1, False, CurrentTime);
  XSync(host.display, False);
  // The page takes the focus: a window inside the host's.
  const auto focusInside = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(host.display, &focus, &revert);
    for (Window w = focus; w != 0 && w != PointerRoot;) {
      if (w == host.window) return focus != host.window;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(host.display, w, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      w = parent;
    }
    return false;
  };
  ASSERT_TRUE(host.RunUntil(focusInside, 20s)) << "the keyboard focus stayed with the host's window\n" << Log();
  host.RunUntil([] { return false; }, 1s);
  ASSERT_TRUE(focusInside()) << "the page let the keyboard focus go again";
  // The field says it has the focus; the dialog answering that gives it back.
  ASSERT_TRUE(WaitLog("search focused end", 30s)) << Log();
  host.RunUntil([] { return false; }, 2s);
  for (const KeySym sym : {XK_b, XK_a, XK_s, XK_s}) {
    const KeyCode code = XKeysymToKeycode(host.display, sym);
    XTestFakeKeyEvent(host.display, code, True, CurrentTime);
    XTestFakeKeyEvent(host.display, code, False, CurrentTime);
  }
  XSync(host.display, False);
  EXPECT_TRUE(WaitLog("search text=bass end", 30s)) << Log();
  EXPECT_TRUE(host.keys.empty()) << host.keys.size() << " keys stayed with the host's window";
  Close();
  ::unsetenv("QUORVANE_PAGE_TEST_SCRIPT");
}

}  // namespace
