/*
 * Builds the page's test data as JSON and writes it to a folder. The schema and learn-target
 * builders read one shared parameter table, made on first use. The initial-state builder instead
 * runs a real plug-in against a recording web view and turns the captured messages into JSON.
 * WritePageFixtures runs these and the page_tables builders in turn, one file each.
 */
#include "plugin/page/page_fixtures.h"

#include <cstring>
#include <memory>

#include "editor/protocol/msg_tags.h"
#include "kit/plugin_base.h"
#include "kit/recording_web_view.h"
#include "library/file_helpers.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace qrvn {

namespace {
// The parameters as the plug-in creates them, without a whole instance.
const kit::PluginBase& ParameterTable() {
  static const std::unique_ptr<kit::PluginBase> table = [] {
    auto base = std::make_unique<kit::PluginBase>(kit::InstanceInfo{}, Quorvane::MakeConfig());
    InitQuorvaneParams(*base);
    return base;
  }();
  return *table;
}
}  // namespace

nlohmann::json BuildParamSchemaFixture() { return nlohmann::json::parse(ParameterTable().GetParamSchemaJson()); }

nlohmann::json BuildMidiLearnTargetFixture() {
  nlohmann::json targets = nlohmann::json::array();
  const kit::PluginBase& table = ParameterTable();
  // The parameter index doubles as the target number, so kNumMappableParams must stay at or below
  // 10000, where the action targets begin.
  for (int p = 0; p < kNumMappableParams; ++p) {
    targets.push_back({{"target", p}, {"kind", "param"}, {"name", table.GetParam(p)->GetName()}});
  }
  targets.push_back({{"target", 10000}, {"kind", "action"}, {"name", "presetPrev"}});
  targets.push_back({{"target", 10001}, {"kind", "action"}, {"name", "presetNext"}});
  static const char* const kFields[4] = {"pan", "volume", "mute", "solo"};
  // Eight parts of four fields: i = 5 gives target 20005, part 5 / 4 + 1 = 2 and kFields[1],
  // "volume".
  for (int i = 0; i < 32; ++i) {
    targets.push_back({{"target", 20000 + i}, {"kind", "performanceField"}, {"part", i / 4 + 1}, {"name", kFields[i % 4]}});
  }
  return {{"targets", std::move(targets)}};
}

namespace {
// The {int32 index, float64 value} records of a parameter-value message.
nlohmann::json DecodeParamRecords(const std::vector<uint8_t>& data) {
  nlohmann::json params = nlohmann::json::array();
  // The bound leaves out a partial record at the end: 30 bytes give records at 0 and 12, since 24
  // + 12 exceeds 30.
  for (std::size_t at = 0; at + kParamRealValueMsgSize <= data.size(); at += kParamRealValueMsgSize) {
    int32_t index = 0;
    double value = 0.0;
    std::memcpy(&index, data.data() + at, sizeof index);
    // Copied rather than read through a cast pointer, because a double at offset 4 of a 12-byte
    // record need not be aligned.
    std::memcpy(&value, data.data() + at + 4, sizeof value);
    params.push_back({{"index", index}, {"value", value}});
  }
  return params;
}
}  // namespace

nlohmann::json BuildInitialStateFixture() {
  // Declared before the plug-in so that it is destroyed after it; the plug-in is given its
  // address.
  kit::RecordingWebView view;
  Quorvane plugin{kit::InstanceInfo{}};
  plugin.HostReset(48000.0, 512);
  plugin.AttachWebView(&view);
  // Must come after attaching and before the request, so that only messages recorded from the
  // request on are listed.
  view.Clear();
  plugin.OnMessage(kMsgTagRequestInit, -1, 0, nullptr);

  nlohmann::json messages = nlohmann::json::array();
  for (const auto& m : view.ArbitraryMessages()) {
    nlohmann::json entry = {
        {"tag", m.tag}, {"length", m.length}, {"bytes", m.data.size()}, {"base64", m.base64}};
    if (m.tag == kMsgTagParamRealValue) {
      entry["params"] = DecodeParamRecords(m.data);
    } else {
      // Parsing with exceptions off marks bad JSON as discarded. A bare number such as 42 parses
      // but is not structured, so it stays text.
      nlohmann::json value = nlohmann::json::parse(m.data.begin(), m.data.end(), nullptr, false);
      if (!value.is_discarded() && value.is_structured()) {
        entry["json"] = std::move(value);
      } else {
        entry["text"] = m.Text();
      }
    }
    messages.push_back(std::move(entry));
  }
  plugin.DetachWebView();
  return {{"request", kMsgTagRequestInit}, {"messages", std::move(messages)}};
}

bool WritePageFixtures(const std::filesystem::path& folder, std::string& error) {
  // The && chain stops at the first failed write: error then belongs to that file, and files
  // already written stay.
  return WriteJsonFile(folder / "param-schema.json", BuildParamSchemaFixture(), error) &&
         WriteJsonFile(folder / "fx-knob-layouts.json", BuildFxKnobLayoutFixture(), error) &&
         WriteJsonFile(folder / "page-tables.json", BuildPageTables(), error) &&
         WriteJsonFile(folder / "midi-learn-targets.json", BuildMidiLearnTargetFixture(), error) &&
         WriteJsonFile(folder / "initial-state.json", BuildInitialStateFixture(), error);
}

}  // namespace qrvn
