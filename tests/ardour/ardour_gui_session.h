// Ardour 7.3's own GUI on a session of one track with Quorvane whose editor
// window opens with the session, in a private home: for the GUI tests and
// the editor's CPU benchmark. Ardour comes up with no dialog: an empty
// ~/.config/ardour7/.a7 marks the first run as done and a `config` shows,
// remembers and starts the Dummy backend; the session, built with
// ardour7-lua, has its UI state mark Quorvane's window as open.
//
// Every function expects HOME and the XDG variables already pointed at the
// private home; the ones that can fail give the reason, empty when all went well.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ardour/ardour_tools.h"
#include "formats/x11/process_tree.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace qrvn::testing {

inline const std::filesystem::path kArdourGui = "/usr/bin/ardour";
inline const std::filesystem::path kArdourScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
inline const std::filesystem::path kArdourLua = "/usr/bin/ardour7-lua";

// Ardour's settings: the first run done, the Dummy backend shown,
// remembered as the one in use and started without asking.
inline constexpr const char* kArdourGuiConfig = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0"
               input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
)xml";

// The Ardour programs the GUI runs need, the first one missing or empty.
inline std::string MissingArdourGui() {
  for (const std::filesystem::path& p : {kArdourGui, kArdourScanner, kArdourLua}) {
    if (!std::filesystem::exists(p)) return p.string();
  }
  return {};
}

// Runs a tool to its end (at most `seconds`), its output in `log`; true when
// the output holds `marker`.
inline bool RunArdourTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& log, const std::string& marker, int seconds = 120) {
  return RunProgram(argv, env, log, seconds, {marker, {}}).output.find(marker) != std::string::npos;
}

// Installs the bundle in ~/.vst3 and has Ardour's scanner find it; writes
// Ardour's settings and puts the test-notes script where Ardour finds it.
inline std::string PrepareArdourGuiHome(const std::filesystem::path& home, const std::filesystem::path& bundle,
                                        const std::filesystem::path& scripts) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  // Ardour reads only bundles in ~/.vst3 and its scan cache; a cache
  // written in the same second as the module is stale.
  const fs::path installed = home / ".vst3" / "Quorvane.vst3";
  fs::create_directories(installed.parent_path());
  fs::copy(bundle, installed, fs::copy_options::recursive);
  const auto past = fs::file_time_type::clock::now() - 30s;
  for (const auto& e : fs::recursive_directory_iterator(installed)) fs::last_write_time(e.path(), past);
  fs::last_write_time(installed, past);
  if (!RunArdourTool({kArdourScanner.string(), "-f", installed.string()}, {"LD_LIBRARY_PATH=/usr/lib/ardour7"},
                     home / "scan.log", "Found Plugin: Quorvane", 60)) {
    return "the scanner did not find Quorvane: " + ReadProcText(home / "scan.log");
  }
  const fs::path config = home / ".config" / "ardour7";
  fs::create_directories(config / "scripts");
  fs::copy_file(scripts / "quorvane_test_notes.lua", config / "scripts" / "quorvane_test_notes.lua",
                fs::copy_options::overwrite_existing);
  std::ofstream(config / ".a7").flush();
  std::ofstream(config / "config") << kArdourGuiConfig;
  return {};
}

// Ardour 7.3's headless tools now and then abort or hang (see Watch): a
// run without its marker is tried again.
inline std::string RunArdourLua(const std::filesystem::path& home, const std::filesystem::path& scripts,
                                const std::string& script, const std::vector<std::string>& env,
                                const std::string& marker) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::filesystem::path log = home / (script + "-" + std::to_string(attempt) + ".log");
    if (RunArdourTool({kArdourLua.string(), (scripts / script).string()}, env, log, marker)) return {};
    std::cout << script << ": attempt " << attempt << " did not finish" << std::endl;
  }
  return script + " did not finish in five attempts";
}

// A session "gui" in home/gui of one track with Quorvane, the given
// parameters set by the host ("index=value;..." in the parameters' own
// steps), its editor window marked as open.
inline std::string BuildArdourGuiSession(const std::filesystem::path& home, const std::filesystem::path& scripts,
                                         const std::string& params, std::filesystem::path& sessionDir) {
  sessionDir = home / "gui";
  const std::string dir = "QRVN_SESSION_DIR=" + sessionDir.string();
  std::string failed =
      RunArdourLua(home, scripts, "build_session.lua", {dir, "QRVN_SESSION_NAME=gui", "QRVN_TRACKS=69,-1,0"},
                   "QRVN-SESSION-SAVED");
  if (failed.empty() && !params.empty()) {
    failed = RunArdourLua(home, scripts, "reopen_session.lua",
                          {dir, "QRVN_SESSION_NAME=gui", "QRVN_PARAMS=" + params}, "QRVN-SESSION-REOPENED");
  }
  if (!failed.empty()) return failed;
  // The window of a processor is named after its route and itself.
  const std::filesystem::path file = sessionDir / "gui.ardour";
  std::string xml = ReadProcText(file);
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<Processor id=\"(\\d+)\" name=\"Quorvane\"[^>]*type=\"vst3\""))) {
    return "no Quorvane in the session: " + xml.substr(0, 2000);
  }
  const std::string processor = m[1];
  const std::string before = xml.substr(0, static_cast<size_t>(m.position(0)));
  const std::regex routeTag("<Route [^>]*id=\"(\\d+)\"");
  std::string routeId;
  for (auto it = std::sregex_iterator(before.begin(), before.end(), routeTag); it != std::sregex_iterator(); ++it) {
    routeId = (*it)[1];
  }
  const size_t end = xml.rfind("</Session>");
  if (routeId.empty() || end == std::string::npos) return "the session has no route or no end";
  xml.insert(end, "<Extra><UI><Window name=\"P-" + routeId + "-" + processor +
                      "\" visible=\"1\" x-off=\"0\" y-off=\"0\" x-size=\"1420\" y-size=\"960\" custom-ui=\"1\"/>"
                      "</UI></Extra>\n");
  std::ofstream(file, std::ios::trunc) << xml;
  return {};
}

// Ardour's GUI on the session, its output in `log`; the process, -1 when it did not start.
inline pid_t StartArdourGui(const std::filesystem::path& sessionDir, const std::filesystem::path& log) {
  const std::string logText = log.string();
  const std::string session = sessionDir.string();
  std::vector<char*> argv = {const_cast<char*>(kArdourGui.c_str()), const_cast<char*>(session.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Ends a process and then whatever it started that is still there.
inline void KillProcessTree(pid_t pid) {
  std::vector<pid_t> tree;
  std::function<void(pid_t)> collect = [&](pid_t p) {
    for (pid_t c : Children(p)) {
      tree.push_back(c);
      collect(c);
    }
  };
  collect(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (pid_t p : tree) ::kill(p, SIGKILL);
}

// The top-level window whose title starts with `prefix`, 0 until there is one.
inline Window TopLevelNamed(Display* display, const std::string& prefix) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace qrvn::testing
