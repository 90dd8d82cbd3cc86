#pragma once
// Driving the preset actions of a real instance and reading its answers.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "quorvane_test_support.h"

namespace qrvn::testing {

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
    return Replies();
  }
  // The one reply of a request (fails the test when there is not exactly one).
  nlohmann::json Act1(const nlohmann::json& request) {
    const auto replies = Act(request);
    EXPECT_EQ(replies.size(), 1u) << request.dump();
    return replies.empty() ? nlohmann::json() : replies.back();
  }
  std::vector<nlohmann::json> Replies() const { return Messages(kMsgTagPresetActionResult); }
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
