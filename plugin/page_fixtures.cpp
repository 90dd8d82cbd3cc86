/*
 * Builds three JSON documents, the parameter schema, a short form of the effect knob layout and
 * the MIDI-learn targets, and writes each to its own file. The schema and the targets come from
 * one parameter table that is filled on first use and then shared; the knob layout is read
 * straight from the effects' constant table.
 */
#include "plugin/page_fixtures.h"

#include <memory>

#include "effects/effect_base.h"
#include "kit/plugin_base.h"
#include "library/file_helpers.h"
#include "plugin/quorvane.h"
#include "plugin/quorvane_params.h"

namespace qrvn {

namespace {
// The parameters as the plug-in creates them, without a whole instance.
const kit::PluginBase& ParameterTable() {
  // The lambda runs once, on the first call; the table then lives until the program ends, so the
  // returned reference stays valid between calls.
  static const std::unique_ptr<kit::PluginBase> table = [] {
    auto base = std::make_unique<kit::PluginBase>(kit::InstanceInfo{}, Quorvane::MakeConfig());
    InitQuorvaneParams(*base);
    return base;
  }();
  return *table;
}
}  // namespace

nlohmann::json BuildParamSchemaFixture() { return nlohmann::json::parse(ParameterTable().GetParamSchemaJson()); }

nlohmann::json BuildFxKnobLayoutFixture() {
  nlohmann::json types = nlohmann::json::array();
  // The bound is fixed: types 0 to 12 are written, and dsp::FxKnobLayout must have at least 13
  // rows.
  for (int t = 0; t < 13; ++t) {
    const dsp::FxKnobRow& row = dsp::FxKnobLayout[t];
    nlohmann::json knobs = nlohmann::json::array();
    for (int k = 0; k < row.knobCount; ++k) {
      const dsp::FxKnob& knob = row.knobs[k];
      knobs.push_back({{"param", knob.paramOffset},
                       {"condParam", knob.condParam},
                       {"enumIndex", knob.enumIndex},
                       {"enumCount", knob.enumCount}});
    }
    types.push_back({{"type", t}, {"knobs", std::move(knobs)}});
  }
  return {{"types", std::move(types)}};
}

nlohmann::json BuildMidiLearnTargetFixture() {
  nlohmann::json targets = nlohmann::json::array();
  const kit::PluginBase& table = ParameterTable();
  for (int p = 0; p < kNumMappableParams; ++p) {
    targets.push_back({{"target", p}, {"kind", "param"}, {"name", table.GetParam(p)->GetName()}});
  }
  targets.push_back({{"target", 10000}, {"kind", "action"}, {"name", "presetPrev"}});
  targets.push_back({{"target", 10001}, {"kind", "action"}, {"name", "presetNext"}});
  static const char* const kFields[4] = {"pan", "volume", "mute", "solo"};
  // Four fields to a part: i = 31 gives target 20031, part 31 / 4 + 1 = 8 and kFields[3], "solo".
  for (int i = 0; i < 32; ++i) {
    targets.push_back({{"target", 20000 + i}, {"kind", "performanceField"}, {"part", i / 4 + 1}, {"name", kFields[i % 4]}});
  }
  return {{"targets", std::move(targets)}};
}

bool WritePageFixtures(const std::filesystem::path& folder, std::string& error) {
  // A failed write skips the files after it, so a false result can leave the folder with only some
  // of them renewed.
  return WriteJsonFile(folder / "param-schema.json", BuildParamSchemaFixture(), error) &&
         WriteJsonFile(folder / "fx-knob-layouts.json", BuildFxKnobLayoutFixture(), error) &&
         WriteJsonFile(folder / "midi-learn-targets.json", BuildMidiLearnTargetFixture(), error);
}

}  // namespace qrvn
