// What an open editor costs the processor, read from /proc: the share of one
// core used by the program (or the VST3 editor's helper) and all its WebKit
// processes while the editor is open and idle, while eight notes play
// (meters and scope moving; they start and stop every second), and while
// its window is hidden. Run under a display (xvfb-run):
//
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/release/bench/bench_editor_cpu [--seconds N] standalone PROGRAM
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/release/bench/bench_editor_cpu [--seconds N] ardour BUNDLE
//
// standalone: the program with --no-io (no sound, so no playing row);
// ardour: Ardour 7.3's GUI on the Dummy backend, the editor in Ardour's
// plug-in window (the helper's tree is counted, not Ardour). The notes come
// from the page itself (MIDI from the editor), so no transport is needed.
// Each phase measures N seconds (20 unless given) after a few seconds to settle,
// the hidden one three times N.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ardour/ardour_gui_session.h"
#include "formats/x11/process_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace qrvn::testing;
using Clock = std::chrono::steady_clock;

// The page starts eight notes after `delayMs`, then every second stops or
// starts them all, for `forMs`; then all stay off.
std::string PlayScript(int delayMs, int forMs) {
  return "setTimeout(function(){var notes=[48,52,55,59,60,64,67,71],on=false,post=function(s,n,v){"
         "window.webkit.messageHandlers.callback.postMessage({msg:'SMMFUI',statusByte:s,dataByte1:n,dataByte2:v});};"
         "var step=function(){on=!on;notes.forEach(function(n){post(on?144:128,n,on?100:0);});};step();"
         "var t=setInterval(step,1000);setTimeout(function(){clearInterval(t);if(on)step();}," +
         std::to_string(forMs) + ");}," + std::to_string(delayMs) + ");";
}

void SetHome(const fs::path& home) {
  for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
           {"HOME", ""}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
           {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}, {"TMPDIR", "tmp"}}) {
    ::setenv(name, (home / sub).c_str(), 1);
  }
  fs::create_directories(home / "tmp");
  // The program's single-instance socket lives there: a run of its own.
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

// The hidden phase is three phases long: at a few tenths of a percent, what
// /proc gives (each process's exact run time, in whole 10 ms ticks) is a few
// ticks, and one tick more or less at either reading of each process moved a
// 20 s figure by 0.05%; WebKit's own timers fire in bursts besides.
constexpr int kHiddenRounds = 3;

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

// The share of a core the tree of `root` uses over `rounds` stretches of
// `seconds` each, printed as a row: the whole time's share, then each
// stretch's when there are several.
void Measure(const char* host, const char* phase, const std::function<pid_t()>& root, int seconds, int rounds = 1) {
  const pid_t pid = root();
  if (pid <= 0) {
    std::printf("%-10s %-8s  (no process to measure)\n", host, phase);
    return;
  }
  const auto first = TreeCpuTicks(pid);
  const auto t0 = Clock::now();
  auto before = first;
  auto at = t0;
  std::string each;
  for (int r = 0; r < rounds; ++r) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = TreeCpuTicks(pid);
    const auto now = Clock::now();
    std::string unused;
    char text[32];
    std::snprintf(text, sizeof text, "%s%.2f", r == 0 ? "" : " ",
                  TreeCpuShare(before, after, std::chrono::duration<double>(now - at).count(), unused) * 100.0);
    each += text;
    before = after;
    at = now;
  }
  const double elapsed = std::chrono::duration<double>(at - t0).count();
  std::string parts;
  const double share = TreeCpuShare(first, before, elapsed, parts);
  std::printf("%-10s %-8s %6.2f%% of a core over %.1f s (%s)", host, phase, share * 100.0, elapsed, parts.c_str());
  if (rounds > 1) std::printf(" [each %d s: %s]", seconds, each.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void Hide(Display* display, Window window) {
  XUnmapWindow(display, window);
  XSync(display, False);
}

int Standalone(const fs::path& program, const fs::path& home, int seconds) {
  const fs::path log = home / "tmp" / "quorvane.log";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--no-io"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 1;
  Display* display = XOpenDisplay(nullptr);
  int status = 0;
  if (display == nullptr || !WaitFor([&] { return ReadProcText(log).find("MainWindow: page shown") != std::string::npos; }, 300)) {
    std::fprintf(stderr, "the page was not shown\n%s\n", ReadProcText(log).c_str());
    status = 1;
  } else {
    const auto root = [&] { return pid; };
    std::this_thread::sleep_for(std::chrono::seconds(5));
    Measure("standalone", "idle", root, seconds);
    const Window window = TopLevelNamed(display, "Quorvane");
    Hide(display, window);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Measure("standalone", "hidden", root, seconds, kHiddenRounds);
  }
  if (display != nullptr) XCloseDisplay(display);
  KillProcessTree(pid);
  return status;
}

int InArdour(const fs::path& bundle, const fs::path& home, int seconds) {
  const std::string missing = MissingArdourGui();
  if (!missing.empty()) {
    std::fprintf(stderr, "Ardour 7 is not installed (%s missing)\n", missing.c_str());
    return 1;
  }
  std::string failed = PrepareArdourGuiHome(home, bundle, QRVN_ARDOUR_SCRIPTS);
  fs::path session;
  if (failed.empty()) failed = BuildArdourGuiSession(home, QRVN_ARDOUR_SCRIPTS, "", session);
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    return 1;
  }
  // Idle from 5 s after the page shows, then the notes for a phase, then hidden.
  const int playAt = 5 + seconds + 3;
  ::setenv("QUORVANE_PAGE_TEST_SCRIPT", PlayScript(playAt * 1000, (seconds + 4) * 1000).c_str(), 1);
  const pid_t ardour = StartArdourGui(session, home / "ardour.log");
  if (ardour <= 0) return 1;
  const fs::path log = home / "tmp" / "quorvane.log";
  Display* display = XOpenDisplay(nullptr);
  int status = 0;
  if (display == nullptr ||
      !WaitFor([&] { return ReadProcText(log).find("VST3 view: the page shown with its state") != std::string::npos; },
               300)) {
    std::fprintf(stderr, "the page was not shown\n%s\n", ReadProcText(log).c_str());
    status = 1;
  } else {
    const auto t0 = Clock::now();
    const auto helper = [&] {
      const auto helpers = Children(ardour, "quorvane-editor");
      return helpers.empty() ? -1 : helpers.front();
    };
    const auto at = [&](int s) { std::this_thread::sleep_until(t0 + std::chrono::seconds(s)); };
    at(5);
    Measure("ardour", "idle", helper, seconds);
    at(playAt + 2);
    Measure("ardour", "playing", helper, seconds);
    at(playAt + seconds + 6);
    Hide(display, TopLevelNamed(display, "Quorvane:"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Measure("ardour", "hidden", helper, seconds, kHiddenRounds);
  }
  if (display != nullptr) XCloseDisplay(display);
  KillProcessTree(ardour);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  int i = 1;
  if (argc > 2 && std::strcmp(argv[1], "--seconds") == 0) {
    seconds = std::max(1, std::atoi(argv[2]));
    i = 3;
  }
  if (argc - i != 2 || (std::strcmp(argv[i], "standalone") != 0 && std::strcmp(argv[i], "ardour") != 0)) {
    std::fprintf(stderr, "usage: %s [--seconds N] standalone PROGRAM | ardour BUNDLE\n", argv[0]);
    return 2;
  }
  char templ[] = "/tmp/qrvn-cpu-XXXXXX";
  if (::mkdtemp(templ) == nullptr) return 1;
  const fs::path home = templ;
  SetHome(home);
  const fs::path target = fs::absolute(argv[i + 1]);
  const int status = std::strcmp(argv[i], "standalone") == 0 ? Standalone(target, home, seconds)
                                                            : InArdour(target, home, seconds);
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}
