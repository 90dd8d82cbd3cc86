#pragma once
// The texts a host shows for the plug-in's parameter values, and reads back:
// the page's texts (value names, offsets, units, signs), taken from the same
// tables the page is built from (the parameter rows, the voice table and
// the effect knob rows). Any thread: they only read parameter values.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qrvn {

namespace kit {
class PluginBase;
}

// How parameter index is shown.
struct ParamDisplay {
  std::span<const char* const> choices{};  // the text of each value from the minimum on
  double offset = 0.0;                     // added to the value shown
  const char* unit = "";
  int32_t decimals = 0;
  bool showSign = false;  // "+" before a positive value
};
// False for a parameter shown as its plain number (the controller map), its
// kit texts (the effect types and switches) or its effect knob row (the
// effect knobs, which depend on their slot's type).
bool ParamDisplayOf(int32_t index, ParamDisplay& out);

// The text of a real value of parameter index of plugin. An effect knob is
// shown in the units of its slot's current type, shown or hidden.
std::string ParamValueText(const kit::PluginBase& plugin, int32_t index, double real);
// The real value a text stands for: a value's name, or a number with or
// without its unit; false when the text is neither.
bool ParamValueOfText(const kit::PluginBase& plugin, int32_t index, std::string_view text, double& real);

// The name of parameter index as hosts and the command line show it: the
// table's own, except that an effect knob is named for the knob of the
// effect type its slot holds ("FX 1 Decay" while slot 1 holds a Reverb; a
// knob the type leaves unused keeps "FX 1 P2"). Two knobs of one label (the
// Delay's two Times) are told apart by the choice that shows each.
std::string ParamDisplayName(const kit::PluginBase& plugin, int32_t index);
// The choices of an effect knob that selects (the Reverb's Mode), or none.
std::span<const char* const> FxKnobChoicesOf(const kit::PluginBase& plugin, int32_t index);

}  // namespace qrvn
