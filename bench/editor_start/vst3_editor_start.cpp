// The VST3 editor's start, from `attached` to the page showing its state,
// step by step, as the view logs it. Run under a display (xvfb-run):
//
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/release/bench/bench_vst3_editor_start [--runs N] BUNDLE...
//
// Each opening runs in a fresh process (a host that has just loaded the
// module and opens its editor once). With several bundles (say a copy of an
// older build beside this one) the openings alternate between them, so a
// load that comes and goes on the machine falls on all alike; each bundle
// keeps one home folder (its library and page file are there from the first,
// uncounted opening on, as for a user). Printed: the median and the spread
// (lower and upper quartile) of each step, in milliseconds after `attached`.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/vst3_host.h"
#include "formats/x11/x11_host.h"

extern char** environ;

namespace {

using namespace qrvn::vst3;
using namespace qrvn::vst3::testhost;
using namespace qrvn::vst3::x11test;
namespace fs = std::filesystem;

constexpr const char* kStepsLine = "VST3 view: the editor's start, ms after attach:";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One opening in this process: prints the view's line of steps.
int OpenOnce(const std::string& bundle, const fs::path& home) {
  for (const auto& [name, sub] : std::vector<std::pair<const char*, const char*>>{
           {"HOME", ""}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
           {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}, {"TMPDIR", "tmp"}}) {
    ::setenv(name, (home / sub).c_str(), 1);
  }
  std::error_code ec;
  fs::create_directories(home / "tmp", ec);
  const fs::path log = home / "tmp" / "quorvane.log";
  fs::remove(log, ec);

  X11Host host;
  if (host.display == nullptr) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  auto module = std::make_unique<Module>(bundle + "/Contents/x86_64-linux/Quorvane.so");
  if (module->factory == nullptr) {
    std::fprintf(stderr, "%s: %s\n", bundle.c_str(), module->error.c_str());
    return 1;
  }
  PClassInfo info{};
  module->factory->getClassInfo(0, &info);
  Uid cid{};
  std::memcpy(cid.bytes, info.cid, 16);
  auto instance = std::make_unique<Instance>(module->factory, cid);
  if (!instance->ok) return 1;
  IPlugView* view = instance->controller->createView(kEditorViewName);
  if (view == nullptr) return 1;
  view->setFrame(&host);
  ViewRect r{};
  view->getSize(&r);
  host.MakeWindow(r.right - r.left, r.bottom - r.top);
  int rc = 1;
  if (view->attached(reinterpret_cast<void*>(host.window), kPlatformTypeX11EmbedWindowID) == kResultOk) {
    std::string steps;
    host.RunUntil(
        [&] {
          const std::string text = ReadAll(log);
          const size_t at = text.find(kStepsLine);
          if (at == std::string::npos) return false;
          const size_t from = at + std::strlen(kStepsLine);
          steps = text.substr(from, text.find('\n', from) - from);
          return true;
        },
        std::chrono::seconds(120));
    if (!steps.empty()) {
      std::printf("%s\n", steps.c_str());
      rc = 0;
    } else {
      std::fprintf(stderr, "the page did not show its state within 120 s; the log:\n%s\n", ReadAll(log).c_str());
    }
    view->removed();
  }
  view->release();
  instance.reset();
  return rc;
}

// Runs one opening in a child process; its steps, empty when it failed.
std::map<std::string, double> OpenInChild(const std::string& self, const std::string& bundle,
                                          const fs::path& home) {
  std::map<std::string, double> steps;
  int out[2];
  if (::pipe(out) != 0) return steps;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string homeText = home.string();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--one"), const_cast<char*>(bundle.c_str()),
                  const_cast<char*>(homeText.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
  }
  ::close(out[0]);
  std::istringstream in(text);
  std::string name;
  double ms = 0;
  while (in >> name >> ms) steps.emplace(name, ms);  // the first of a repeated step
  return steps;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return OpenOnce(argv[2], argv[3]);
  int runs = 15;
  std::vector<std::string> bundles;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      bundles.emplace_back(argv[i]);
    }
  }
  if (bundles.empty()) {
    std::fprintf(stderr, "usage: %s [--runs N] BUNDLE...  (under a display, e.g. xvfb-run)\n", argv[0]);
    return 2;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<fs::path> homes;
  for (size_t b = 0; b < bundles.size(); ++b) {
    std::string templ = (fs::temp_directory_path() / "qrvn-editor-start-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return 1;
    homes.emplace_back(templ);
    // The first opening fills the library and writes the page's file: not counted.
    if (OpenInChild(self, bundles[b], homes[b]).empty()) {
      std::fprintf(stderr, "%s: the editor did not start\n", bundles[b].c_str());
      return 1;
    }
  }
  // Per bundle, per step, the times of all runs.
  std::vector<std::map<std::string, std::vector<double>>> times(bundles.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t k = 0; k < bundles.size(); ++k) {
      const size_t b = (k + static_cast<size_t>(run)) % bundles.size();
      for (const auto& [name, ms] : OpenInChild(self, bundles[b], homes[b])) times[b][name].push_back(ms);
    }
    std::fprintf(stderr, "run %d of %d\n", run + 1, runs);
  }
  for (size_t b = 0; b < bundles.size(); ++b) {
    std::printf("%s (%d runs): ms after attached, median [quartiles]\n", bundles[b].c_str(), runs);
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [name, v] : times[b]) order.emplace_back(Quantile(v, 0.5), name);
    std::sort(order.begin(), order.end());
    for (const auto& [median, name] : order) {
      const auto& v = times[b][name];
      std::printf("  %-22s %8.1f  [%7.1f %7.1f]  n=%zu\n", name.c_str(), median, Quantile(v, 0.25),
                  Quantile(v, 0.75), v.size());
    }
    std::error_code ec;
    fs::remove_all(homes[b], ec);
  }
  return 0;
}
