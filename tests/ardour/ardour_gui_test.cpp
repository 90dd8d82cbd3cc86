// Quorvane's editor in Ardour 7.3's own plug-in window (its GUI under a
// virtual display, xvfb-run), opened with the session, with no click
// (ardour_gui_session.h).
//
// The page draws the parameters the host set before it existed; after the
// editor helper is killed the window says so, and a hide and show of the
// window brings the page back; a hidden window's page sleeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ardour/ardour_gui_session.h"
#include "common/temp_home.h"
#include "formats/x11/page_widget_probe.h"
#include "formats/x11/process_tree.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qrvn::testing::Children;
using qrvn::testing::ReadProcText;

const fs::path kBundle = QRVN_VST3_BUNDLE_PATH;
const fs::path kScripts = QRVN_ARDOUR_SCRIPTS;

class ArdourGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = qrvn::testing::MissingArdourGui();
    if (!missing.empty()) GTEST_SKIP() << "Ardour 7 is not installed (" << missing << " missing; apt-get install ardour)";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
    const std::string failed = qrvn::testing::PrepareArdourGuiHome(home.root, kBundle, kScripts);
    ASSERT_TRUE(failed.empty()) << failed;
  }

  void TearDown() override {
    if (ardour > 0) qrvn::testing::KillProcessTree(ardour);
    if (display != nullptr) XCloseDisplay(display);
  }

  // A session of one track with Quorvane, the given parameters set by the
  // host ("index=value;..." in the parameters' own steps), its editor window
  // marked as open.
  void BuildSession(const std::string& params) {
    const std::string failed = qrvn::testing::BuildArdourGuiSession(home.root, kScripts, params, sessionDir);
    ASSERT_TRUE(failed.empty()) << failed;
  }

  // Ardour's GUI on the session; the page runs `pageScript` once it shows.
  void StartArdour(const std::string& pageScript) {
    home.Set("QUORVANE_PAGE_TEST_SCRIPT", pageScript);
    ardour = qrvn::testing::StartArdourGui(sessionDir, home.root / "ardour.log");
    ASSERT_GT(ardour, 0);
  }

  std::string Log() const { return ReadProcText(home.root / "tmp" / "quorvane.log"); }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (bounded, generously) for the condition; false if Ardour ended.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      if (::waitpid(ardour, nullptr, WNOHANG) == ardour) {
        ardour = -1;
        return false;
      }
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }
  bool WaitLog(const std::string& text, std::chrono::seconds limit, size_t count = 1) {
    return WaitFor([&] { return Count(text) >= count; }, limit);
  }
  std::vector<pid_t> Helpers() const { return Children(ardour, "quorvane-editor"); }

  // Ardour's window of Quorvane's editor (its title names the plug-in), 0 until there is one.
  Window PluginWindow() { return qrvn::testing::TopLevelNamed(display, "Quorvane:"); }

  // Kills the editor's helper; the window says so, from a helper of its own.
  void KillTheHelper() {
    ASSERT_EQ(Helpers().size(), 1u);
    ::kill(Helpers().front(), SIGKILL);
    ASSERT_TRUE(WaitLog("VST3 view: the window says that the editor stopped", 60s)) << Log();
    ASSERT_TRUE(WaitLog("VST3 view: the editor helper up", 120s, 2)) << Log();
  }
  // Ardour's close button hides its window and opening it shows it again,
  // with no `removed` or `attached`: the window unmapped and mapped again,
  // which brings the page back.
  void CloseAndOpenAfterTheHelperDied(Window window) {
    XUnmapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(WaitLog("VST3 view: the window that says the editor stopped is hidden", 60s)) << Log();
    XMapWindow(display, window);
    XSync(display, False);
    ASSERT_TRUE(WaitLog("VST3 view: the window shows again; the editor is started again", 60s)) << Log();
    ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s, 2)) << Log();
  }

  // How many colours the window's lower half shows (the editor's area, below
  // Ardour's bar of plug-in controls); 1 for a flat window.
  size_t Colours(Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable) return 0;
    XImage* image = XGetImage(display, w, 0, a.height / 2, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height / 2), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < image->height; y += 2) {
      for (int x = 0; x < image->width; x += 2) colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return colours.size();
  }

  // The time from `attached` to the page showing its state, as the view
  // logged it, with its steps.
  void PrintStartBreakdown() {
    const std::string log = Log();
    std::cout << "editor start in Ardour's window (ms after attached):";
    for (const char* step : {"the editor helper up ", "the page loaded ", "the page's first frame ",
                             "the page shown with its state "}) {
      const size_t at = log.find(step);
      if (at == std::string::npos) continue;
      const size_t from = at + std::strlen(step);
      std::cout << " " << step << log.substr(from, log.find(' ', from) - from) << ";";
    }
    const size_t steps = log.find("the editor's start, ms after attach:");
    if (steps != std::string::npos) std::cout << " " << log.substr(steps, log.find('\n', steps) - steps) << ";";
    const size_t timing = log.find("page timing ");
    if (timing != std::string::npos) std::cout << " " << log.substr(timing, log.find(" end", timing) - timing);
    std::cout << std::endl;
  }

  // Clicks the page's search field in Ardour's window; it has the focus then.
  void ClickTheSearchField(Window window, size_t reports);
  void GiveTheKeyboardTo(Window window);
  // Types the characters (letters and digits) with the keyboard.
  void Type(const std::string& text);
  std::string TypedSoFar() const;

  // Started at scale 2 by Xft.dpi or by GDK_SCALE (see the tests that call it).
  void ExpectTheWholePageAtTwiceTheScale(bool byGdk);
  void ExpectThePageFitsTheScreen(bool twiceTheScale);

  // The display's resources as a desktop sets them before its programs start.
  void SetDisplayDpi(int dpi) {
    const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
  }

  // The page's own window in Ardour's: the helper's plug (the only window
  // there that says it is embedded), 0 until there is one.
  Window PageWindow(Window top) {
    const Atom embedded = XInternAtom(display, "_XEMBED_INFO", False);
    Window found = 0;
    const std::function<void(Window)> find = [&](Window w) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, w, embedded, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success && type != 0) {
        found = w;
      }
      if (data != nullptr) XFree(data);
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (found != 0 || XQueryTree(display, w, &root, &parent, &children, &n) == 0) return;
      for (unsigned i = 0; i < n && found == 0; ++i) find(children[i]);
      if (children != nullptr) XFree(children);
    };
    find(top);
    return found;
  }

  // The window's top on the screen, its height, and how far down it is seen:
  // the lowest of its own bottom, its ancestors' (which clip it) and the
  // screen's.
  void SeenRows(Window w, int& top, int& height, int& seenBottom) {
    Window child = 0;
    int left = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &left, &top, &child);
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    height = a.height;
    seenBottom = std::min(top + a.height, DisplayHeight(display, DefaultScreen(display)));
    for (Window at = w;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(display, at, &root, &parent, &children, &n) == 0) break;
      if (children != nullptr) XFree(children);
      if (parent == 0 || parent == root) break;
      int x = 0, y = 0;
      XTranslateCoordinates(display, parent, root, 0, 0, &x, &y, &child);
      XWindowAttributes p{};
      XGetWindowAttributes(display, parent, &p);
      seenBottom = std::min(seenBottom, y + p.height);
      at = parent;
    }
  }

  // The window's pixels as a PPM file beside the test program, to look at.
  void SaveScreenshot(Window w, const std::string& name) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable) return;
    XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return;
    const char* folder = std::getenv("QRVN_SHOT_DIR");
    const fs::path file = (folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::current_path()) /
                          ("ardour-gui-" + name + ".ppm");
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image->width << " " << image->height << "\n255\n";
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const char rgb[3] = {static_cast<char>((p >> 16) & 0xFF), static_cast<char>((p >> 8) & 0xFF),
                             static_cast<char>(p & 0xFF)};
        out.write(rgb, 3);
      }
    }
    XDestroyImage(image);
    std::cout << "screenshot: " << file.string() << std::endl;
  }

  qrvn::testing::TempHome home;
  Display* display = nullptr;
  fs::path sessionDir;
  pid_t ardour = -1;
};

// The page's own steps of its start (milliseconds from its navigation:
// loaded, state in, first render in the document, splash gone), left in the
// log as the widgets are.
const std::string kStartTiming =
    "(function(){var n=performance.getEntriesByType('navigation')[0]||{};"
    "var t='page timing load='+(n.loadEventEnd||0).toFixed(0)+performance.getEntriesByType('mark').map("
    "function(e){return ' '+e.name+'='+e.startTime.toFixed(0);}).join('')+' end';"
    "window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:202,ctrlTag:-1,"
    "data:btoa(JSON.stringify({operation:t}))});})();";

// The page's own size in its pixels, its device pixel ratio, how far its
// content reaches and where its bottom row (effects, Volume) ends, five
// seconds after it shows (after the screenshot: the
// report, logged as an unsupported preset action, opens the page's error
// dialog).
const std::string kViewportReport =
    "setTimeout(function(){var d=document.documentElement;"
    "var b=document.querySelector('[data-testid=bottom-row]');"
    "var t='page viewport '+innerWidth+'x'+innerHeight+' dpr '+devicePixelRatio+' content '+d.scrollWidth+'x'+"
    "d.scrollHeight+' bottom row ends at '+(b?b.getBoundingClientRect().bottom.toFixed(1):'-1')+' end';window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:202,ctrlTag:-1,"
    "data:btoa(JSON.stringify({operation:t}))});},5000);";

// Algorithm 6, OP1 Coarse 10, LFO Speed 40, Polyphony 32, Master Tune +10
// and Master Volume -3 dB, in the parameters' own units as Ardour takes them
// (a choice's index, a value in dB).
constexpr const char* kHostParams = "76=5;4=10;80=40;159=3;105=10;104=-3";
// -3 dB on Master Volume's -30..+12 dB, normalised.
constexpr double kHostVolume = 27.0 / 42.0;

TEST_F(ArdourGuiTest, TheEditorOpenedWithTheSessionDrawsTheParametersTheHostSet) {
  BuildSession(kHostParams);
  StartArdour(kStartTiming + qrvn::testing::kWidgetProbe);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  ASSERT_TRUE(WaitFor([&] { return !qrvn::testing::LastWidgets(Log()).empty(); }, 120s)) << Log();
  PrintStartBreakdown();
  qrvn::testing::ExpectWidgetsShowSetValues(qrvn::testing::LastWidgets(Log()), kHostVolume);
}

// Started at twice the usual scale, by the display's resources (Xft.dpi 192)
// or by GTK's scale (GDK_SCALE=2, which only the editor's GTK heeds), the
// editor is what a change to that scale while it is open gives: the plug-in
// knows the scale, the window is the logical size scaled, and the page fills
// it at its logical size, all of it in view, nothing drawn larger; on a
// screen smaller than the default size scaled (2560 x 1440 against
// 2840 x 1800), the window fits the screen.
void ArdourGuiTest::ExpectTheWholePageAtTwiceTheScale(bool byGdk) {
  if (byGdk) {
    home.Set("GDK_SCALE", "2");
  } else {
    SetDisplayDpi(192);
  }
  BuildSession("");
  StartArdour(kViewportReport);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(2s);
  XWindowAttributes top{};
  ASSERT_NE(XGetWindowAttributes(display, window, &top), 0);
  // (A window beyond the screen could not be pictured either.)
  ASSERT_LE(top.width, DisplayWidth(display, DefaultScreen(display))) << "the window is wider than the screen";
  ASSERT_LE(top.height, DisplayHeight(display, DefaultScreen(display))) << "the window is taller than the screen";
  SaveScreenshot(window, byGdk ? "gdk-scale-2" : "xft-dpi-192");
  ASSERT_TRUE(WaitLog("page viewport ", 120s)) << Log();

  const std::string log = Log();
  std::smatch accepted;
  const std::regex acceptedLine(R"(client=(\d+)x(\d+) phys, logical=(\d+)x(\d+) \(DPI ([0-9.]+)\))");
  std::string last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), acceptedLine); it != std::sregex_iterator(); ++it) {
    last = (*it)[0];
  }
  ASSERT_TRUE(std::regex_search(last, accepted, acceptedLine)) << log;
  EXPECT_EQ(accepted[5].str(), "2.00") << last;
  const int logicalW = std::stoi(accepted[3]), logicalH = std::stoi(accepted[4]);
  EXPECT_NEAR(std::stoi(accepted[1]), 2 * logicalW, 2) << last;
  EXPECT_GE(logicalW, 1020) << last;
  EXPECT_GE(logicalH, 620) << last;

  const size_t at = log.rfind("page viewport ");
  int w = 0, h = 0, cw = 0, ch = 0;
  double dpr = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "page viewport %dx%d dpr %lf content %dx%d", &w, &h, &dpr, &cw, &ch), 5)
      << log.substr(at, 200);
  EXPECT_NEAR(w, logicalW, 2) << log.substr(at, 200);
  EXPECT_NEAR(h, logicalH, 2) << log.substr(at, 200);
  EXPECT_LE(cw, w + 1) << "the page reaches beyond its window: " << log.substr(at, 200);
  EXPECT_LE(ch, h + 1) << "the page reaches beyond its window: " << log.substr(at, 200);
}

TEST_F(ArdourGuiTest, AnEditorStartedAt192DpiShowsTheWholePageAtItsLogicalSize) {
  ExpectTheWholePageAtTwiceTheScale(false);
}

TEST_F(ArdourGuiTest, AnEditorStartedWithGdkScale2ShowsTheWholePageAtItsLogicalSize) {
  ExpectTheWholePageAtTwiceTheScale(true);
}

// On a screen smaller than the editor's minimum at the display's scale
// (1920 x 1080 against 1020 x 620 at GDK_SCALE=2, 2040 x 1240), the window
// stays on the screen and the page scales itself down to fit it: all of
// it in view, nothing to scroll. At the usual scale the same screen holds
// the default size. A picture of the whole screen is kept either way.
void ArdourGuiTest::ExpectThePageFitsTheScreen(bool twiceTheScale) {
  if (twiceTheScale) home.Set("GDK_SCALE", "2");
  BuildSession("");
  StartArdour(kViewportReport);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(3s);
  SaveScreenshot(DefaultRootWindow(display), twiceTheScale ? "small-screen-gdk-scale-2" : "small-screen-scale-1");
  XWindowAttributes top{};
  ASSERT_NE(XGetWindowAttributes(display, window, &top), 0);
  EXPECT_LE(top.width, DisplayWidth(display, DefaultScreen(display))) << "the window is wider than the screen";
  EXPECT_LE(top.height, DisplayHeight(display, DefaultScreen(display))) << "the window is taller than the screen";
  ASSERT_TRUE(WaitLog("page viewport ", 120s)) << Log();
  const std::string log = Log();
  const size_t at = log.rfind("page viewport ");
  int w = 0, h = 0, cw = 0, ch = 0;
  double dpr = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "page viewport %dx%d dpr %lf content %dx%d", &w, &h, &dpr, &cw, &ch), 5)
      << log.substr(at, 200);
  // The page lays itself out at no less than its minimum, drawn smaller.
  EXPECT_GE(w, 1019) << log.substr(at, 200);
  EXPECT_GE(h, 619) << log.substr(at, 200);
  EXPECT_LE(cw, w + 1) << "the page reaches beyond its window: " << log.substr(at, 200);
  EXPECT_LE(ch, h + 1) << "the page reaches beyond its window: " << log.substr(at, 200);

  // Its bottom row is on the screen, not cut off by the screen's edge or by
  // Ardour's window around the page: the page's window is its whole height
  // in the page's pixels, and it is seen down to below that row.
  double bottomRow = -1;
  ASSERT_EQ(std::sscanf(std::strstr(log.c_str() + at, " bottom row ends at "), " bottom row ends at %lf", &bottomRow),
            1)
      << log.substr(at, 200);
  ASSERT_GT(bottomRow, 0) << log.substr(at, 200);
  const Window page = PageWindow(window);
  ASSERT_NE(page, 0u) << "no embedded page in Ardour's window";
  int pageTop = 0, pageHeight = 0, seenBottom = 0;
  SeenRows(page, pageTop, pageHeight, seenBottom);
  const double rowOnScreen = pageTop + bottomRow * pageHeight / h;
  EXPECT_LE(rowOnScreen, seenBottom + 1) << "the page's bottom row ends at " << rowOnScreen
                                         << " on the screen, it is seen down to " << seenBottom << " (page window at "
                                         << pageTop << ", " << pageHeight << " high; " << log.substr(at, 200) << ")";
}

TEST_F(ArdourGuiTest, OnAScreenSmallerThanTheMinimumAtTwiceTheScaleThePageFitsIt) {
  ExpectThePageFitsTheScreen(true);
}

TEST_F(ArdourGuiTest, OnTheSameScreenAtTheUsualScaleThePageFitsIt) { ExpectThePageFitsTheScreen(false); }

TEST_F(ArdourGuiTest, AKilledHelperShowsTheMessageAndAHideAndShowBringsThePageBack) {
  BuildSession("");
  StartArdour(qrvn::testing::kWidgetWatch);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(KillTheHelper());

  // The window says so, and goes on saying so: the helper that says it
  // stays, in a window that is still there.
  std::this_thread::sleep_for(3s);
  const auto helpers = Helpers();
  ASSERT_EQ(helpers.size(), 1u) << Log();
  EXPECT_NE(ReadProcText("/proc/" + std::to_string(helpers.front()) + "/cmdline").find("editor stopped"),
            std::string::npos);
  EXPECT_EQ(Count("the editor helper ended"), 1u) << Log();
  // Text on the window's background, not one flat colour.
  EXPECT_TRUE(WaitFor([&] { return Colours(window) > 2; }, 60s)) << Colours(window) << " colours\n" << Log();

  ASSERT_NO_FATAL_FAILURE(CloseAndOpenAfterTheHelperDied(window));
  const size_t widgets = Count("widgets alg=");
  EXPECT_TRUE(WaitFor([&] { return Count("widgets alg=") > widgets; }, 60s)) << Log();
  EXPECT_EQ(Helpers().size(), 1u);
}

// Clicks the page's search field (its place from the `reports`-th "search
// at" report) in Ardour's window and waits until the field says it has the
// focus.
void ArdourGuiTest::ClickTheSearchField(Window window, size_t reports) {
  ASSERT_TRUE(WaitLog("search at ", 120s, reports)) << Log();
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(qrvn::testing::SearchFieldAt(Log(), x, y, &width, &height)) << Log();
  // The page's window: the deepest of the page's size inside Ardour's.
  Window page = 0;
  const std::function<void(Window)> find = [&](Window w) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, w, &a) != 0 && a.width == width && a.height == height &&
        a.map_state == IsViewable) {
      page = w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count) == 0) return;
    for (unsigned i = 0; i < count; ++i) find(children[i]);
    if (children != nullptr) XFree(children);
  };
  find(window);
  ASSERT_NE(page, 0u) << "no window of " << width << "x" << height;
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, page, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  // The answering dialog is gone again by then.
  std::this_thread::sleep_for(3s);
  const auto click = [&] {
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  };
  click();
  // The field says when the click gave it the focus. Once, on a loaded
  // two-core machine, the first click left the focus on the page's body
  // (cause not found): a second click is allowed and said, and the keys
  // are typed only into a focused field, so what they reach is what these
  // tests are about.
  if (!WaitLog("search focused end", 15s)) {
    std::cout << "the first click did not focus the search field; clicking again\n";
    click();
  }
  ASSERT_TRUE(WaitLog("search focused end", 30s)) << Log();
  // The dialog that answers the report gives the focus back to the field.
  std::this_thread::sleep_for(2s);
}

// What a window manager does for a GTK top-level it focuses: it asks the
// window to take the keyboard (WM_TAKE_FOCUS), and GTK gives it to a small
// window of its own in a corner of the top-level, so keys go to Ardour
// wherever the pointer is.
void ArdourGuiTest::GiveTheKeyboardTo(Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &e);
  XSync(display, False);
  const auto focusIsArdours = [&] {
    Window focus = 0, root = 0, parent = 0, *children = nullptr;
    int revert = 0;
    unsigned count = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == 0 || focus == PointerRoot || XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
      return false;
    }
    if (children != nullptr) XFree(children);
    return parent == window;
  };
  ASSERT_TRUE(WaitFor(focusIsArdours, 30s)) << "Ardour's window did not take the keyboard";
}

void ArdourGuiTest::Type(const std::string& text) {
  for (const char c : text) {
    const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(c));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
}

// The text the search field last said it held short of what was typed.
std::string ArdourGuiTest::TypedSoFar() const {
  const std::string log = Log();
  const size_t at = log.rfind("search typed=");
  return at == std::string::npos ? std::string("(nothing said)") : log.substr(at, log.find(" end", at) - at);
}

// After the helper was killed and the window closed and opened again, a
// click into the page's search field and keys typed reach it: Ardour's
// socket still forwards keys and focus to the window the dead helper left,
// so the page takes them itself. (Under Xvfb with no window manager Ardour
// never holds the keyboard focus and keys go where the pointer is, so this
// holds here even without that; the next test gives Ardour's window the
// keyboard first, as a window manager does.)
TEST_F(ArdourGuiTest, KeysReachThePageAfterARecovery) {
  BuildSession("");
  StartArdour(qrvn::testing::kSearchFieldReport);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(KillTheHelper());
  ASSERT_NO_FATAL_FAILURE(CloseAndOpenAfterTheHelperDied(window));
  ASSERT_NO_FATAL_FAILURE(ClickTheSearchField(window, 2));
  Type("bass");
  EXPECT_TRUE(WaitLog("search text=bass end", 60s)) << TypedSoFar() << "\n" << Log();
}

// Ardour's plug-in window holds the keyboard, as a window manager gives it
// to the top-level last clicked, and Ardour takes the keys of its own
// shortcuts (a, l, q, w among the letters) before its socket passes any on
// to the page: a click into the page's search field gives the page the
// keyboard, and every letter and digit typed then arrives.
TEST_F(ArdourGuiTest, EveryLetterAndDigitTypedIntoTheSearchFieldArrives) {
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
  BuildSession("");
  StartArdour(qrvn::testing::SearchFieldReport(typed));
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WaitLog("search at ", 120s)) << Log();
  ASSERT_NO_FATAL_FAILURE(GiveTheKeyboardTo(window));
  ASSERT_NO_FATAL_FAILURE(ClickTheSearchField(window, 1));
  Type(typed);
  EXPECT_TRUE(WaitLog("search text=" + typed + " end", 60s)) << TypedSoFar();
}

TEST_F(ArdourGuiTest, AHiddenWindowsPageSleeps) {
  BuildSession("");
  StartArdour(qrvn::testing::kWidgetWatch);
  ASSERT_TRUE(WaitLog("VST3 view: the page shown with its state", 300s)) << Log();
  ASSERT_TRUE(WaitFor([&] { return Count("widgets alg=") >= 2; }, 120s)) << Log();
  const Window window = PluginWindow();
  ASSERT_NE(window, 0u);
  ASSERT_EQ(Helpers().size(), 1u);
  const pid_t helper = Helpers().front();

  XUnmapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window is hidden; the page sleeps", 60s)) << Log();
  // Hidden, the page's document is hidden: its timers' reports stop, and
  // with them its frames (a hidden page draws none).
  std::this_thread::sleep_for(2s);
  const size_t reports = Count("widgets alg=");
  const auto before = qrvn::testing::TreeCpuTicks(helper);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string parts;
  const double share = qrvn::testing::TreeCpuShare(before, qrvn::testing::TreeCpuTicks(helper), seconds, parts);
  std::printf("hidden editor in Ardour: helper and WebKit processes used %.2f%% of a core over %.1f s (%s)\n",
              share * 100.0, seconds, parts.c_str());
  EXPECT_EQ(Count("widgets alg="), reports) << "a hidden page kept running";

  XMapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(WaitLog("VST3 view: the window shows again; the page resumes", 60s)) << Log();
  EXPECT_TRUE(WaitFor([&] { return Count("widgets alg=") > reports; }, 60s)) << Log();
}

}  // namespace
