/*
 * Turns the effect knob layout, the parameter rows and the voice parameter descriptors into JSON
 * for the page. BuildFxKnobLayoutFixture walks the effect types and hands each knob to KnobJson;
 * BuildPageTables reuses that result and adds the parameter row offsets, the counts and the voice
 * rows. It reads constant tables only and needs no plug-in instance.
 */
#include "plugin/page/page_tables.h"

#include <string>
#include <vector>

#include "effects/effect_base.h"
#include "effects/effect_types.h"
#include "effects/fx_knob_layout.h"
#include "plugin/quorvane_params.h"
#include "tx81z/voice_params.h"

namespace qrvn {

namespace {

// The linear case breaks out to the final return, which also catches a value outside the enum, so
// the result is never null.
const char* CurveName(dsp::FxKnobCurve curve) {
  switch (curve) {
    case dsp::FxKnobCurve::kLog: return "log";
    case dsp::FxKnobCurve::kSquare: return "square";
    case dsp::FxKnobCurve::kCube: return "cube";
    case dsp::FxKnobCurve::kLinear: break;
  }
  return "linear";
}

nlohmann::json KnobJson(const dsp::FxKnob& knob) {
  nlohmann::json out = {{"param", knob.paramOffset}, {"condParam", knob.condParam}, {"enumIndex", knob.enumIndex},
                        {"enumCount", knob.enumCount}, {"default", knob.defaultValue}, {"label", knob.label},
                        {"key", knob.key}};
  // A selector leaves here without unit, range, precision or curve, so a reader has to test for
  // "choices" before it looks for "min" or "max".
  if (!knob.choices.empty()) {
    out["choices"] = nlohmann::json(std::vector<std::string>(knob.choices.begin(), knob.choices.end()));
    return out;
  }
  out["unit"] = knob.unit;
  out["min"] = knob.min;
  out["max"] = knob.max;
  out["precision"] = knob.precision;
  out["curve"] = CurveName(knob.curve);
  // Left out for a knob that is not bipolar; the member's presence is what marks a centred knob.
  if (knob.bipolar) out["center"] = knob.center;
  return out;
}

}  // namespace

nlohmann::json BuildFxKnobLayoutFixture() {
  nlohmann::json types = nlohmann::json::array();
  // The same t indexes the layout, the type names and kEffectTypes, so these must keep one order,
  // and kEffectTypes needs at least as many entries as the layout.
  for (int t = 0; t < static_cast<int>(std::size(dsp::FxKnobLayout)); ++t) {
    const dsp::FxKnobRow& row = dsp::FxKnobLayout[t];
    nlohmann::json knobs = nlohmann::json::array();
    for (int k = 0; k < row.knobCount; ++k) knobs.push_back(KnobJson(row.knobs[k]));
    types.push_back({{"type", t},
                     {"name", dsp::EffectTypeName(t)},
                     {"key", row.key},
                     {"menu", dsp::kEffectTypes[t].menuPosition},
                     {"knobs", std::move(knobs)}});
  }
  return {{"types", std::move(types)}};
}

namespace {

// The voice parameter rows: the operator rows, then the common rows, each
// with its identifier, label, group, range, defaults (one per operator),
// display offset and value names.
nlohmann::json VoiceRowsJson() {
  nlohmann::json out = nlohmann::json::array();
  // Shared by both loops below, so operator and common rows get the same members; "choices"
  // appears only when the descriptor has value names.
  auto add = [&out](const VoiceParamDescriptor& d) {
    nlohmann::json row = {{"id", d.identifier},          {"label", d.label},
                          {"group", d.group},            {"min", d.minimum},
                          {"max", d.maximum},            {"defaults", d.defaults},
                          {"offset", d.displayOffset}};
    if (!d.choices.empty()) row["choices"] = std::vector<std::string>(d.choices.begin(), d.choices.end());
    out.push_back(std::move(row));
  };
  // Operator rows go first; the order matters because "voiceOperatorRows" tells the reader how
  // many rows come before the common ones.
  for (const VoiceParamDescriptor& d : kVoiceOperatorParams) add(d);
  for (const VoiceParamDescriptor& d : kVoiceCommonParams) add(d);
  return out;
}

}  // namespace

nlohmann::json BuildPageTables() {
  nlohmann::json rows = nlohmann::json::array();
  // Running sum of the counts: rows of 3, 1 and 4 parameters start at 0, 3 and 4. The offsets are
  // right only while kParamRows keeps the parameters' own order.
  int32_t first = 0;
  for (const ParamRow& row : kParamRows) {
    rows.push_back({{"name", row.name}, {"first", first}, {"count", row.count}});
    first += row.count;
  }
  // "fxTypes" is lifted out of the layout document rather than built separately, so the two cannot
  // disagree.
  return {{"rows", std::move(rows)},
          {"mappableParams", kNumMappableParams},
          {"numParams", kNumParams},
          {"fxSlots", dsp::kNumFxSlots},
          {"fxParams", dsp::kNumFxParams},
          {"fxTypeChoices", dsp::kEffectTypeChoices},
          {"fxTypes", BuildFxKnobLayoutFixture()["types"]},
          {"voiceOperatorRows", kVoiceOperatorRowCount},
          {"voiceRows", VoiceRowsJson()}};
}

}  // namespace qrvn
