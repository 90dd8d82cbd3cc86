#pragma once
// Driving the preset actions of a real instance and reading its answers.
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "quorvane_test_support.h"

namespace qrvn::testing {

// A SysEx file import runs in the background and answers on a later UI tick:
// ticks until it has answered (bounded, generously).
inline void FinishSysExImport(Quorvane& plugin) {
  for (int i = 0; i < 120000 && plugin.Presets().SysExImportRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    plugin.Tick();
  }
}

// The replies without the progress reports of a running import.
inline std::vector<kit::RecordingWebView::ArbitraryMsg> WithoutImportProgress(
    std::vector<kit::RecordingWebView::ArbitraryMsg> messages) {
  std::erase_if(messages, [](const kit::RecordingWebView::ArbitraryMsg& m) {
    return m.Text().find("\"operation\":\"importSysExFileProgress\"") != std::string::npos;
  });
  return messages;
}

class PresetActionFixture : public QuorvaneFixture {
 protected:
  void SetUp() override {
    QuorvaneFixture::SetUp();
    p = MakePrepared();
    p->AttachWebView(&view);
  }

  // Runs one request and returns the PresetActionResult replies it caused.
  std::vector<nlohmann::json> Act(const nlohmann::json& request) { return ActText(request.dump()); }
  std::vector<nlohmann::json> ActText(const std::string& text) {
    view.Clear();
    p->HandlePresetAction(text);
    FinishSysExImport(*p);
    return Replies();
  }
  // The one reply of a request (fails the test when there is not exactly one).
  nlohmann::json Act1(const nlohmann::json& request) {
    const auto replies = Act(request);
    EXPECT_EQ(replies.size(), 1u) << request.dump();
    return replies.empty() ? nlohmann::json() : replies.back();
  }
  std::vector<nlohmann::json> Replies() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : WithoutImportProgress(view.ArbitraryMessages(kMsgTagPresetActionResult)))
      out.push_back(nlohmann::json::parse(m.Text()));
    return out;
  }
  std::vector<nlohmann::json> Snapshots() const { return Messages(kMsgTagPresetLibrary); }
  std::vector<nlohmann::json> Messages(int tag) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : view.ArbitraryMessages(tag)) out.push_back(nlohmann::json::parse(m.Text()));
    return out;
  }


 public:
  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 protected:
  kit::RecordingWebView view;
  std::unique_ptr<Quorvane> p;
};

}  // namespace qrvn::testing
