#pragma once
// A fresh HOME, log folder and fake clock for the editor window tests, with
// the log read back line by line and window-state.json written or read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_home.h"
#include "common/temp_log_folder.h"
#include "editor/protocol/window_state.h"
#include "platform/clock.h"
#include "plugin/quorvane.h"

namespace qrvn::testing {

class EditorWindowFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStartMs = 10000;

  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logs.LogPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 15 ? line.substr(15) : line);
    return lines;
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : LogLines()) {
      if (l == text) return true;
    }
    return false;
  }
  int CountLogged(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : LogLines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  static void WriteStateText(const std::string& text) {
    std::filesystem::create_directories(GetWindowStatePath().parent_path());
    std::ofstream(GetWindowStatePath(), std::ios::binary) << text;
  }
  static std::string ReadStateText() {
    std::ifstream in(GetWindowStatePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string StateText(int w, int h) {
    return "{\n  \"editorHeight\": " + std::to_string(h) + ",\n  \"editorWidth\": " + std::to_string(w) + "\n}\n";
  }

  // The window steps of the UI timer: the VST3 parent poll first, the grace
  // poll and the due save last.
  static void WindowIdle(Quorvane& q) {
    q.Window().PollParentClientRect();
    q.Window().PollHostWindowSize();
    q.Window().SaveWindowState(false);
  }

  void AdvanceMs(int64_t ms) { clock.clock.AdvanceMs(ms); }

  TempHome home;
  TempLogFolder logs;
  platform::ScopedFakeClock clock{kStartMs};
};

}  // namespace qrvn::testing
