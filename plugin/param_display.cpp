#include "plugin/param_display.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "effects/fx_knob_value.h"
#include "kit/param.h"
#include "kit/plugin_base.h"
#include "plugin/quorvane_params.h"
#include "tx81z/voice_params.h"

namespace qrvn {

namespace {

// The row that makes parameter index, or nullptr for a controller-map entry.
const ParamRow* RowOf(int32_t index) {
  int32_t at = index;
  for (const ParamRow& row : kParamRows) {
    if (at >= 0 && at < row.count) return &row;
    at -= row.count;
  }
  return nullptr;
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

bool EndsWithIgnoringCase(std::string_view text, const char* end) {
  const std::string_view e(end);
  return text.size() >= e.size() && kit::SameTextIgnoringCase(std::string(text.substr(text.size() - e.size())), end);
}

// x with `decimals` decimals as the page writes numbers (JavaScript's
// toFixed): the nearest, a tie away from zero (printf would take the even
// one: 48.5 shows "49", as on the page), and never "-0".
std::string Fixed(double x, int decimals) {
  decimals = decimals < 0 ? 0 : (decimals > 20 ? 20 : decimals);
  char buf[512];
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
  }
  // Sixty decimals are every digit of a double from 2^-8 up; a smaller one
  // is never a tie at the decimals shown.
  std::snprintf(buf, sizeof buf, "%.60f", std::fabs(x));
  std::string text = buf;
  const size_t dot = text.find('.');
  const bool up = text[dot + 1 + static_cast<size_t>(decimals)] >= '5';
  text.resize(decimals > 0 ? dot + 1 + static_cast<size_t>(decimals) : dot);
  for (size_t i = text.size(); up;) {
    if (i == 0) {
      text.insert(0, "1");
      break;
    }
    char& d = text[--i];
    if (d == '.') continue;
    d = d == '9' ? '0' : static_cast<char>(d + 1);
    if (d != '0') break;
  }
  if (x < 0.0 && text.find_first_not_of("0.") != std::string::npos) text.insert(0, "-");
  return text;
}

// A number, with or without the unit after it; false for anything else.
bool NumberOfText(std::string_view text, const char* unit, double& number) {
  text = Trimmed(text);
  if (unit[0] != 0 && EndsWithIgnoringCase(text, unit))
    text = Trimmed(text.substr(0, text.size() - std::string_view(unit).size()));
  const std::string digits(text);
  char* end = nullptr;
  number = std::strtod(digits.c_str(), &end);
  return !digits.empty() && end == digits.c_str() + digits.size() && std::isfinite(number);
}

// The knob row of effect knob parameter index for its slot's current type;
// nullptr for any other parameter, or a knob the type does not use.
const dsp::FxKnob* FxKnobOfParam(const kit::PluginBase& plugin, int32_t index) {
  if (index < kParamFxFirst || index > kParamFxLast) return nullptr;
  const int32_t slot = (index - kParamFxFirst) / dsp::kNumFxSlotValues;
  const int32_t knob = index - FxTypeParam(slot) - 1;
  if (knob < 0) return nullptr;
  return dsp::FindFxKnob(plugin.GetParam(FxTypeParam(slot))->Int(), knob);
}

// A knob's text at normalised v, as the page shows it.
std::string FxKnobText(const dsp::FxKnob& k, double v) {
  if (!k.choices.empty()) return k.choices[static_cast<size_t>(dsp::FxKnobChoice(k, v))];
  std::string text = Fixed(dsp::FxKnobValue(k, v), k.precision);
  if (k.unit[0] != 0) text += std::string(" ") + k.unit;
  return text;
}

// The normalised value of a knob's text: a choice's name, or a number in its
// units with or without the unit (clamped to its range).
bool FxKnobValueOfText(const dsp::FxKnob& k, std::string_view text, double& v) {
  const std::string typed(Trimmed(text));
  for (size_t i = 0; i < k.choices.size(); ++i) {
    if (kit::SameTextIgnoringCase(typed, k.choices[i])) {
      v = dsp::FxKnobNormalised(k, static_cast<double>(i));
      return true;
    }
  }
  double number = 0.0;
  if (!k.choices.empty() || !NumberOfText(typed, k.unit, number)) return false;
  v = dsp::FxKnobNormalised(k, number);
  return true;
}

}  // namespace

bool ParamDisplayOf(int32_t index, ParamDisplay& out) {
  const ParamRow* row = RowOf(index);
  if (row == nullptr) return false;
  out = {};
  switch (row->family) {
    case ParamFamily::kVoice: {
      const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
      out.choices = d.choices;
      out.offset = d.displayOffset;
      // A value that may be shown below zero is shown signed.
      out.showSign = d.minimum + d.displayOffset < 0;
      return true;
    }
    case ParamFamily::kSingle:
      if (row->shape == ParamShape::kChoice) return false;
      out.unit = row->unit;
      out.decimals = row->decimals;
      out.showSign = row->showSign;
      return true;
    case ParamFamily::kFxSlots:
    case ParamFamily::kFxBypass:
      break;
  }
  return false;
}

std::string ParamValueText(const kit::PluginBase& plugin, int32_t index, double real) {
  const kit::IParam& param = *plugin.GetParam(index);
  if (const dsp::FxKnob* knob = FxKnobOfParam(plugin, index)) return FxKnobText(*knob, param.ToNormalized(real));
  ParamDisplay d;
  if (!ParamDisplayOf(index, d) || std::isnan(real)) return param.DisplayTextOf(real);
  // A stepped parameter shows the step it plays; a continuous one (the
  // volumes, which the page sets in tenths of a dB) the value it plays.
  const double value = param.StepCount() > 0 ? param.RoundToStep(param.Constrain(real)) : param.Constrain(real);
  if (!d.choices.empty()) {
    const double at = std::round(value - param.GetMin());
    if (at >= 0.0 && at < static_cast<double>(d.choices.size())) return d.choices[static_cast<size_t>(at)];
  }
  std::string text = Fixed(value + d.offset, d.decimals);
  if (d.showSign && std::strtod(text.c_str(), nullptr) > 0.0) text.insert(0, "+");
  if (d.unit[0] != 0) text += std::string(" ") + d.unit;
  return text;
}

bool ParamValueOfText(const kit::PluginBase& plugin, int32_t index, std::string_view text, double& real) {
  const kit::IParam& param = *plugin.GetParam(index);
  if (const dsp::FxKnob* knob = FxKnobOfParam(plugin, index)) {
    double v = 0.0;
    if (!FxKnobValueOfText(*knob, text, v)) return false;
    real = param.FromNormalized(v);
    return true;
  }
  ParamDisplay d;
  if (!ParamDisplayOf(index, d)) return param.ValueOfText(std::string(text), real);
  text = Trimmed(text);
  for (size_t i = 0; i < d.choices.size(); ++i) {
    if (kit::SameTextIgnoringCase(std::string(text), d.choices[i])) {
      real = param.GetMin() + static_cast<double>(i);
      return true;
    }
  }
  double shown = 0.0;
  if (!NumberOfText(text, d.unit, shown)) return false;
  real = param.Constrain(shown - d.offset);
  return true;
}

std::string ParamDisplayName(const kit::PluginBase& plugin, int32_t index) {
  const dsp::FxKnob* knob = FxKnobOfParam(plugin, index);
  if (knob == nullptr) return plugin.GetParam(index)->GetName();
  const int32_t slot = (index - kParamFxFirst) / dsp::kNumFxSlotValues;
  const dsp::FxKnobRow& row = dsp::FxKnobLayout[plugin.GetParam(FxTypeParam(slot))->Int()];
  // The label on one line: "Pre-\nDelay" -> "Pre-Delay", "Low\nGain" -> "Low Gain".
  std::string name = "FX " + std::to_string(slot + 1) + " ";
  for (const char* c = knob->label; *c != '\0'; ++c) {
    if (*c != '\n') name += *c;
    else if (name.back() != '-') name += ' ';
  }
  int sameLabel = 0;
  for (int k = 0; k < row.knobCount; ++k) sameLabel += std::string_view(row.knobs[k].label) == knob->label;
  const dsp::FxKnob* selector =
      knob->condParam >= 0 ? dsp::FindFxKnob(plugin.GetParam(FxTypeParam(slot))->Int(), knob->condParam) : nullptr;
  if (sameLabel > 1 && selector != nullptr && knob->enumIndex < static_cast<int>(selector->choices.size()))
    name += std::string(" (") + selector->choices[static_cast<size_t>(knob->enumIndex)] + ")";
  return name;
}

std::span<const char* const> FxKnobChoicesOf(const kit::PluginBase& plugin, int32_t index) {
  const dsp::FxKnob* knob = FxKnobOfParam(plugin, index);
  return knob != nullptr ? knob->choices : std::span<const char* const>{};
}

}  // namespace qrvn
