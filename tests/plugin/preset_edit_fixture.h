#pragma once
// Drives preset actions on a real instance the way the page does and reads
// back the replies it sent.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/protocol/msg_tags.h"
#include "kit/recording_web_view.h"
#include "library/library_root.h"
#include "platform/scripted_dialogs.h"
#include "plugin/preset_action_test_support.h"
#include "plugin/quorvane_test_support.h"
#include "presets/builtin_performances.h"
#include "presets/performance_document.h"

namespace qrvn::testing {

class PresetEditFixture : public QuorvaneFixture {
 protected:
  void SetUp() override {
    QuorvaneFixture::SetUp();
    plugin = MakePrepared();
    plugin->AttachWebView(&view);
    library = GetLibraryRoot();
  }

  // Runs one request and gives the one reply it sent (null when none).
  nlohmann::json Act(const nlohmann::json& request) {
    view.Clear();
    plugin->HandlePresetAction(request.dump());
    FinishSysExImport(*plugin);
    const auto msgs = WithoutImportProgress(view.ArbitraryMessages(kMsgTagPresetActionResult));
    EXPECT_EQ(msgs.size(), 1u) << request.dump();
    return msgs.empty() ? nlohmann::json() : nlohmann::json::parse(msgs.back().Text(), nullptr, false);
  }

  // Makes the built-in "Init SINGLE" the active Performance.
  void EnterPerformance() {
    PerformanceRecord record;
    const auto entry = FindBuiltinPerformance(kBuiltinInitSingleName);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(PerformanceFromJson(nlohmann::json::parse(entry->document), record));
    plugin->InstallPerformance(record, "- Initialize/Init SINGLE.qvp", false);
  }

  std::string Generation() {
    std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
    return std::to_string(plugin->Performance().Generation());
  }

  PerformanceRecord Active() {
    std::lock_guard<StateMutex> lock(plugin->GetStateMutex());
    return plugin->Performance().Active();
  }

  // Status and message of a reply, for tables of cases.
  static std::string StatusOf(const nlohmann::json& reply) {
    std::string s = reply.value("status", std::string("?"));
    if (reply.contains("message")) s += ": " + reply["message"].get<std::string>();
    return s;
  }

  kit::RecordingWebView view;
  platform::ScriptedDialogs dialogs;
  std::unique_ptr<Quorvane> plugin;
  LibraryRoot library;
};

}  // namespace qrvn::testing
