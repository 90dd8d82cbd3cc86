// The VST3 editor view in a small X11 host of our own (the test runs under
// xvfb-run): the host loads Quorvane.so through its exports, makes an X11
// window, gives the view its frame and run loop and attaches it. The page
// must show inside that window, parameters must travel between the page and
// the component both ways, the view's resize requests must follow the
// editor-window rules, the helper must end with `removed`, a killed helper
// must leave audio alone, and the host's process must never map GTK or
// WebKit.
#include "formats/x11/x11_editor_host.h"
#include "common/manual_menu_script.h"

namespace {

using namespace qrvn::vst3::x11test;
using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// The HELP menu's "Open PDF manual" opens the installed manual of the page's
// language with the desktop's opener (xdg-open, here one of the test's own
// first on PATH that notes what it was given), from the host's process.
TEST_F(Vst3EditorTest, HelpMenuOpensTheInstalledManualInEachLanguage) {
  const auto installed = home.root / ".local/share/quorvane";
  std::filesystem::create_directories(installed);
  for (const char* lang : {"en", "ja"})
    std::ofstream(installed / ("Quorvane-Manual-" + std::string(lang) + ".pdf")) << "%PDF-1.4\n%%EOF\n";
  const auto bin = home.root / "bin";
  const auto opened = home.root / "opened.txt";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  home.Set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", qrvn::testing::kManualMenuScript, 1);
  Open();
  const std::string en = (installed / "Quorvane-Manual-en.pdf").string();
  const std::string ja = (installed / "Quorvane-Manual-ja.pdf").string();
  EXPECT_TRUE(host.RunUntil([&] { return ReadText(opened).find(ja) != std::string::npos; }, 120s))
      << ReadText(opened) << Log();
  EXPECT_EQ(ReadText(opened), en + "\n" + ja + "\n") << Log();
  EXPECT_EQ(Log().find("manual PDF not found"), std::string::npos);
  Close();
}

// The helper's socket to the plug-in is the helper's alone: WebKit's web and
// network processes, which the helper starts, must not inherit it, or a page
// could write to the plug-in past the helper's check of where messages come
// from.
TEST_F(Vst3EditorTest, OnlyTheHelperHoldsItsSocketToThePlugin) {
  host.SetDpi(0);
  Open();
  ASSERT_TRUE(host.RunUntil([&] { return Log().find("VST3 view: the page shown with its state") != std::string::npos; },
                            120s))
      << Log();
  const auto helpers = HelperPids();
  ASSERT_EQ(helpers.size(), 1u);
  std::string socket;
  {
    std::error_code ec;
    socket = std::filesystem::read_symlink("/proc/" + std::to_string(helpers.front()) + "/fd/3", ec).string();
  }
  ASSERT_EQ(socket.rfind("socket:", 0), 0u) << socket;
  std::vector<pid_t> web;
  qrvn::testing::Descendants(helpers.front(), web);
  EXPECT_FALSE(web.empty()) << "WebKit started no process of its own";
  for (pid_t pid : web) {
    const auto targets = qrvn::testing::OpenDescriptorTargets(pid);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), socket), 0)
        << qrvn::testing::ReadProcText("/proc/" + std::to_string(pid) + "/comm") << " holds the helper's " << socket;
  }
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
  // The view takes the size up at its next poll of the parent window.
  ASSERT_TRUE(host.RunUntil([&] { return Log().find("OnParentWindowResize: arg=2400x1500") != std::string::npos; }, 60s))
      << Log();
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
