#pragma once
// What the editor page must agree with, written from the program's own
// tables as JSON files, so the page's tests check against the real values:
// the parameter schema, the effect knob layouts, the MIDI-learn targets and
// the initial state a fresh instance sends.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/page/page_tables.h"

namespace qrvn {

// The schema the page receives first (tag -1): {"id": "params", "params": [...]}.
nlohmann::json BuildParamSchemaFixture();
// {"targets": [...]}: every parameter that may take a controller, the two preset
// actions, the 32 Performance fields.
nlohmann::json BuildMidiLearnTargetFixture();

// What a fresh instance sends when the page asks for its initial state
// (RequestInit), in order: {"request": 222, "messages": [{"tag", "length"
// (as the script call gives it: the base64 text's size + 1), "bytes" (the
// payload's size), "base64", and "json" for a JSON payload, "text" for other
// text, "params" [{"index", "value"}] for the parameter values}]}. The instance reads HOME,
// the XDG folders and the locale as always, so callers choose them.
nlohmann::json BuildInitialStateFixture();

// Writes "param-schema.json", "fx-knob-layouts.json", "page-tables.json",
// "midi-learn-targets.json" and "initial-state.json" into folder (created
// when missing). False with the writer's error text on failure.
bool WritePageFixtures(const std::filesystem::path& folder, std::string& error);

}  // namespace qrvn
