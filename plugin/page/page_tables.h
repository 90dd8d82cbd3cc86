#pragma once
// The tables the editor page is built from, as JSON: where each row of the
// parameter table starts, how many parameters may take a controller, the
// effect types and their knobs, and the voice parameter rows. The page build writes them with
// quorvane-page-tables, so the page never carries a copy of its own.
// Needs nothing but the tables' headers, so that tool builds before the
// plug-in does.
#include <nlohmann/json.hpp>

namespace qrvn {

// {"types": [{"type", "name", "key", "menu" (the place in the type menu),
// "knobs": [{"param", "condParam",
// "enumIndex", "enumCount", "default", "label", "key", and "choices" for a
// selector, else "unit", "min", "max", "precision", "curve" and, when the
// knob is centred, "center"}]}]} for types 0..kNumEffectTypes.
nlohmann::json BuildFxKnobLayoutFixture();

// {"rows": [{"name", "first", "count"}], "mappableParams", "numParams",
// "fxSlots", "fxParams", "fxTypeChoices" (the values of a slot's type
// parameter), "fxTypes": the "types" above, "voiceOperatorRows" (rows per
// operator), "voiceRows": [{"id", "label",
// "group", "min", "max", "defaults" (operators 1 to 4; a common row repeats
// its one default), "offset", and "choices" for a parameter with value
// names}] for the 19 operator rows, then the 28 common rows}.
nlohmann::json BuildPageTables();

}  // namespace qrvn
