#pragma once
// The knobs of each effect type: which of a slot's eight parameters each
// knob drives, in which order they are shown, when a knob is hidden, the
// value it takes when the type is chosen, and how the editor shows it
// (label, unit, range, curve, decimals or choices). The plug-in resolves a
// mapped controller by this layout and the editor page is built from it, so
// both always agree.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>

#include "effects/effect_base.h"
#include "effects/effect_types.h"

namespace qrvn::dsp {

// How a continuous knob spreads its range over the normalised value.
enum class FxKnobCurve : uint8_t { kLinear, kLog, kSquare, kCube };

// A knob with a condition is shown only while the condition parameter, read
// as a choice of enumCount values, equals enumIndex.
struct FxKnob {
  int8_t paramOffset = 0;     // 0..7 for P0..P7
  int8_t condParam = -1;      // negative: always shown
  int8_t enumIndex = 0;
  int8_t enumCount = 0;       // below 2: always shown; the controlling knob's choice count
  double defaultValue = 0.0;  // 0..1, set when the type is chosen (the command line sets the same)
  const char* label = "";     // a line break splits it over two lines
  const char* key = "";       // names its help text within the type
  // A selector of these choices; when empty, a continuous knob from min to
  // max, shown with `precision` decimals and the unit (none when empty).
  std::span<const char* const> choices{};
  const char* unit = "";
  double min = 0.0;
  double max = 1.0;
  int8_t precision = 2;
  FxKnobCurve curve = FxKnobCurve::kLinear;
  bool bipolar = false;  // the knob's centre stands for `center`, each half linear
  double center = 0.0;
};

struct FxKnobRow {
  const char* key = "";  // names the type in the editor and its help texts
  int knobCount = 0;
  FxKnob knobs[kNumFxParams]{};
};

namespace fx_knobs {

constexpr FxKnob Knob(int p, const char* label, const char* key, double def) {
  FxKnob k{};
  k.paramOffset = static_cast<int8_t>(p);
  k.label = label;
  k.key = key;
  k.defaultValue = def;
  return k;
}

constexpr FxKnob Choice(int p, const char* label, const char* key, std::span<const char* const> choices, double def) {
  FxKnob k = Knob(p, label, key, def);
  k.choices = choices;
  return k;
}

constexpr FxKnob Range(int p, const char* label, const char* key, const char* unit, double min, double max,
                       int precision, double def, FxKnobCurve curve = FxKnobCurve::kLinear) {
  FxKnob k = Knob(p, label, key, def);
  k.unit = unit;
  k.min = min;
  k.max = max;
  k.precision = static_cast<int8_t>(precision);
  k.curve = curve;
  return k;
}

constexpr FxKnob Log(int p, const char* label, const char* key, const char* unit, double min, double max,
                     int precision, double def) {
  return Range(p, label, key, unit, min, max, precision, def, FxKnobCurve::kLog);
}

constexpr FxKnob Centred(FxKnob k, double center) {
  k.bipolar = true;
  k.center = center;
  return k;
}

constexpr FxKnob Percent(int p, const char* label, const char* key, double max, double def) {
  return Range(p, label, key, "%", 0.0, max, 0, def);
}

constexpr FxKnob Width(int p, double def) { return Centred(Range(p, "Width", "width", "%", 0.0, 200.0, 0, def), 100.0); }

// Shown only while the knob of parameter condParam stands on choice enumIndex.
constexpr FxKnob ShownWhen(FxKnob k, int condParam, int enumIndex) {
  k.condParam = static_cast<int8_t>(condParam);
  k.enumIndex = static_cast<int8_t>(enumIndex);
  return k;
}

// Knobs in display order; a condition's choice count comes from its knob.
constexpr FxKnobRow Row(const char* key, std::initializer_list<FxKnob> knobs) {
  FxKnobRow row{};
  row.key = key;
  for (const FxKnob& k : knobs) row.knobs[row.knobCount++] = k;
  for (int i = 0; i < row.knobCount; ++i) {
    FxKnob& k = row.knobs[i];
    if (k.condParam < 0) continue;
    for (int j = 0; j < row.knobCount; ++j)
      if (row.knobs[j].paramOffset == k.condParam) k.enumCount = static_cast<int8_t>(row.knobs[j].choices.size());
  }
  return row;
}

inline constexpr const char* kOffOn[] = {"Off", "On"};
inline constexpr const char* kMonoStereo[] = {"Mono", "Stereo"};
inline constexpr const char* kFourModes[] = {"1", "2", "3", "4"};
inline constexpr const char* kSynthChorusModels[] = {"60", "106"};
inline constexpr const char* kSynthChorusModes[] = {"I", "II", "I+II"};
inline constexpr const char* kDelayModes[] = {"Sync", "Free"};
inline constexpr const char* kDelayStereo[] = {"Mono", "Ping-Pong"};
inline constexpr const char* kPhaserStages[] = {"4", "6", "8", "12"};
inline constexpr const char* kFlangerColors[] = {"Normal", "Inv"};
inline constexpr const char* kCompressorModes[] = {"Clean", "Opto", "FET", "Vari-Mu"};
inline constexpr const char* kDistortionAlgos[] = {"Clip", "Overdrive", "Waveshaper", "Tube", "Tape"};
inline constexpr const char* kReverbModes[] = {"Hall", "Plate", "Room"};
inline constexpr const char* kArpModes[] = {"Up", "Down", "Up-Down", "Random", "Played", "Chord"};
inline constexpr const char* kArpRanges[] = {"1 Oct", "2 Oct", "3 Oct", "4 Oct"};

}  // namespace fx_knobs

// Indexed by EffectType, one row per type; the reserved values have no row
// and show no knobs.
inline constexpr FxKnobRow FxKnobLayout[] = {
    fx_knobs::Row("off", {}),
    fx_knobs::Row("synthChorus", {fx_knobs::Choice(0, "Model", "model", fx_knobs::kSynthChorusModels, 0),
                                  fx_knobs::Choice(1, "Mode", "mode", fx_knobs::kSynthChorusModes, 0),
                                  fx_knobs::Width(2, 0.5), fx_knobs::Percent(3, "Amount", "amount", 100, 1)}),
    fx_knobs::Row("studioChorus",
                  {fx_knobs::Choice(0, "Mode", "mode", fx_knobs::kFourModes, 0.3333), fx_knobs::Width(1, 0.5)}),
    fx_knobs::Row("digitalChorus", {fx_knobs::Log(0, "Rate", "rate", "Hz", 0.05, 6, 2, 0.7132),
                                    fx_knobs::Percent(1, "Depth", "depth", 100, 0.05),
                                    fx_knobs::Choice(5, "Voices", "voices", fx_knobs::kFourModes, 0.3333),
                                    fx_knobs::Percent(6, "Detune", "detune", 100, 0.3), fx_knobs::Width(2, 0.5),
                                    fx_knobs::Percent(3, "Feedback", "feedback", 100, 0.5),
                                    fx_knobs::Percent(4, "Mix", "mix", 100, 0.5)}),
    fx_knobs::Row("delay", {fx_knobs::Choice(0, "Mode", "mode", fx_knobs::kDelayModes, 0),
                            fx_knobs::ShownWhen(fx_knobs::Choice(1, "Time", "timeSync", kFxNoteLabels, 0.5455), 0, 0),
                            fx_knobs::ShownWhen(fx_knobs::Log(2, "Time", "timeFree", "ms", 1, 2000, 0, 0.7707), 0, 1),
                            fx_knobs::Choice(3, "Stereo", "stereo", fx_knobs::kDelayStereo, 0),
                            fx_knobs::Percent(4, "Feedback", "feedback", 95, 0.4),
                            fx_knobs::Log(5, "Tone", "tone", "Hz", 500, 18000, 0, 0.7738), fx_knobs::Width(6, 0.5),
                            fx_knobs::Percent(7, "Mix", "mix", 100, 0.3)}),
    fx_knobs::Row("phaser", {fx_knobs::Log(0, "Rate", "rate", "Hz", 0.05, 10, 2, 0.1803),
                             fx_knobs::Percent(1, "Depth", "depth", 100, 0.85),
                             fx_knobs::Percent(2, "Feedback", "feedback", 97, 0.7216),
                             fx_knobs::Choice(3, "Stages", "stages", fx_knobs::kPhaserStages, 0.6667),
                             fx_knobs::Log(4, "Center", "center", "Hz", 200, 4000, 0, 0.5981),
                             fx_knobs::Choice(5, "Stereo", "stereo", fx_knobs::kMonoStereo, 1),
                             fx_knobs::Percent(6, "Mix", "mix", 100, 1),
                             fx_knobs::Log(7, "Sharp", "sharp", "", 0.5, 4, 2, 0.4)}),
    fx_knobs::Row("flanger", {fx_knobs::Log(0, "Rate", "rate", "Hz", 0.05, 8, 2, 0.3531),
                              fx_knobs::Percent(1, "Depth", "depth", 100, 0.6),
                              fx_knobs::Percent(2, "Feedback", "feedback", 97, 0.8247),
                              fx_knobs::Log(3, "Manual", "manual", "ms", 0.5, 12, 2, 0.4362),
                              fx_knobs::Choice(4, "Stereo", "stereo", fx_knobs::kMonoStereo, 1),
                              fx_knobs::Percent(5, "Mix", "mix", 100, 1),
                              fx_knobs::Choice(6, "Color", "color", fx_knobs::kFlangerColors, 0),
                              fx_knobs::Choice(7, "TZF", "tzf", fx_knobs::kOffOn, 0)}),
    fx_knobs::Row("eq3band", {fx_knobs::Centred(fx_knobs::Range(0, "Low\nGain", "lowGain", "dB", -36, 12, 1, 0.5), 0),
                              fx_knobs::Log(1, "Low\nFreq", "lowFreq", "Hz", 50, 500, 0, 0.602),
                              fx_knobs::Centred(fx_knobs::Range(2, "Mid\nGain", "midGain", "dB", -36, 12, 1, 0.5), 0),
                              fx_knobs::Log(3, "Mid\nFreq", "midFreq", "Hz", 200, 5000, 0, 0.5),
                              fx_knobs::Centred(fx_knobs::Range(4, "High\nGain", "highGain", "dB", -36, 12, 1, 0.5), 0),
                              fx_knobs::Log(5, "High\nFreq", "highFreq", "Hz", 2000, 12000, 0, 0.5114)}),
    fx_knobs::Row("compressor",
                  {fx_knobs::Choice(5, "Mode", "mode", fx_knobs::kCompressorModes, 0),
                   fx_knobs::Range(0, "Thresh", "thresh", "dB", -60, 0, 1, 0.8),
                   fx_knobs::Range(1, "Ratio", "ratio", ":1", 1, 20, 1, 0.397, FxKnobCurve::kSquare),
                   fx_knobs::Range(6, "Knee", "knee", "dB", 0, 24, 0, 0.25),
                   fx_knobs::Log(2, "Attack", "attack", "ms", 0.1, 200, 1, 0.6062),
                   fx_knobs::Log(3, "Release", "release", "ms", 5, 1000, 0, 0.5654),
                   fx_knobs::Percent(4, "Mix", "mix", 100, 1)}),
    fx_knobs::Row("distortion", {fx_knobs::Choice(0, "Algo", "algo", fx_knobs::kDistortionAlgos, 0.25),
                                 fx_knobs::Range(1, "Drive", "drive", "dB", 0, 36, 1, 0.1667),
                                 fx_knobs::Centred(fx_knobs::Range(2, "Output", "output", "dB", -24, 12, 1, 0.5), 0),
                                 fx_knobs::Percent(3, "Mix", "mix", 100, 1)}),
    fx_knobs::Row("reverb", {fx_knobs::Choice(0, "Mode", "mode", fx_knobs::kReverbModes, 0.5),
                             fx_knobs::Range(1, "Pre-\nDelay", "preDelay", "ms", 0, 200, 0, 0.175),
                             fx_knobs::Log(2, "Decay", "decay", "s", 0.3, 10, 1, 0.6266),
                             fx_knobs::Percent(3, "Damping", "damping", 100, 0.35),
                             fx_knobs::Percent(4, "Diffusion", "diffusion", 100, 0.5),
                             fx_knobs::Percent(5, "Tone", "tone", 100, 0.5), fx_knobs::Width(6, 0.5),
                             fx_knobs::Percent(7, "Mix", "mix", 100, 0.15)}),
    fx_knobs::Row("pitchChorus",
                  {fx_knobs::Centred(fx_knobs::Range(0, "Pitch A", "pitchA", "cent", -50, 50, 1, 0.59), 0),
                   fx_knobs::Centred(fx_knobs::Range(1, "Pitch B", "pitchB", "cent", -50, 50, 1, 0.41), 0),
                   fx_knobs::Range(2, "Delay A", "delayA", "ms", 0, 500, 1, 0),
                   fx_knobs::Range(3, "Delay B", "delayB", "ms", 0, 500, 1, 0.05),
                   fx_knobs::Percent(4, "Mod Depth", "modDepth", 100, 0.1),
                   fx_knobs::Log(5, "Mod Rate", "modRate", "Hz", 0.05, 6, 2, 0.481),
                   fx_knobs::Percent(6, "Feedback", "feedback", 100, 0),
                   fx_knobs::Percent(7, "Mix", "mix", 100, 0.5)}),
    fx_knobs::Row("arp", {fx_knobs::Choice(0, "Mode", "mode", fx_knobs::kArpModes, 0),
                          fx_knobs::Choice(1, "Range", "range", fx_knobs::kArpRanges, 0),
                          fx_knobs::Choice(2, "Rate", "rate", kFxNoteLabels, 0.2727),
                          fx_knobs::Range(3, "Gate", "gate", "%", 5, 100, 0, 0.4737),
                          fx_knobs::Range(4, "Swing", "swing", "%", 50, 75, 0, 0),
                          fx_knobs::Choice(5, "Hold", "hold", fx_knobs::kOffOn, 0)}),
};

// Each row drives distinct parameters; a selector has choices to select
// from; a condition names a selector of its row; a log range starts above 0.
consteval bool FxKnobRowsWellFormed() {
  for (const FxKnobRow& row : FxKnobLayout) {
    for (int i = 0; i < row.knobCount; ++i) {
      const FxKnob& k = row.knobs[i];
      if (k.paramOffset < 0 || k.paramOffset >= kNumFxParams) return false;
      for (int j = 0; j < i; ++j)
        if (row.knobs[j].paramOffset == k.paramOffset) return false;
      if (k.choices.size() == 1) return false;
      if (k.choices.empty() && !(k.max > k.min)) return false;
      if (k.curve == FxKnobCurve::kLog && !(k.min > 0.0)) return false;
      if (k.condParam >= 0 && k.enumCount < 2) return false;
      if (!(k.defaultValue >= 0.0 && k.defaultValue <= 1.0)) return false;
    }
  }
  return true;
}
static_assert(FxKnobRowsWellFormed(), "an effect knob row is malformed");
static_assert(std::size(FxKnobLayout) == kNumEffectTypes + 1, "every effect type has one knob row");

// Each type has a key of its own.
consteval bool FxKnobRowKeysUnique() {
  for (size_t t = 0; t < std::size(FxKnobLayout); ++t) {
    if (std::string_view(FxKnobLayout[t].key).empty()) return false;
    for (size_t u = 0; u < t; ++u)
      if (std::string_view(FxKnobLayout[u].key) == FxKnobLayout[t].key) return false;
  }
  return true;
}
static_assert(FxKnobRowKeysUnique(), "two effect types share a key");

// The knob row of a type, or null for a value no type uses.
constexpr const FxKnobRow* FxKnobRowOf(int type) {
  return type >= 0 && type <= kNumEffectTypes ? &FxKnobLayout[type] : nullptr;
}

// Whether knob `knob` of the row for `type` is shown, given the slot's eight
// normalised parameter values.
inline bool FxKnobVisible(int type, int knob, const double* params) {
  const FxKnobRow* row = FxKnobRowOf(type);
  if (row == nullptr || knob < 0 || knob >= row->knobCount) return false;
  const FxKnob& k = row->knobs[knob];
  if (k.condParam < 0 || k.enumCount < 2) return true;
  return ParamChoice(params[k.condParam], k.enumCount) == k.enumIndex;
}

}  // namespace qrvn::dsp
