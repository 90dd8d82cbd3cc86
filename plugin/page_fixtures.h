#pragma once
// What the editor page must agree with, written from the program's own
// tables as JSON files, so the page's tests check against the real values:
// the parameter schema, the effect knob layouts and the MIDI-learn targets.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qrvn {

// The schema the page receives first (tag -1): {"id": "params", "params": [...]}.
nlohmann::json BuildParamSchemaFixture();
// {"types": [{"type", "knobs": [{"param", "condParam", "enumIndex", "enumCount"}]}]} for types 0..12.
nlohmann::json BuildFxKnobLayoutFixture();
// {"targets": [...]}: parameters 0..160, the two preset actions, the 32 Performance fields.
nlohmann::json BuildMidiLearnTargetFixture();

// Writes "param-schema.json", "fx-knob-layouts.json" and
// "midi-learn-targets.json" into folder (created when missing). False with
// the writer's error text on failure.
bool WritePageFixtures(const std::filesystem::path& folder, std::string& error);

}  // namespace qrvn
