#pragma once
// The texts a host shows for the plug-in's parameter values, and reads back:
// the page's texts (value names, offsets, units, signs), taken from the same
// tables the page is built from (the parameter rows and the voice table).
// Pure functions, any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qrvn {

namespace kit {
class IParam;
}

// How parameter index is shown.
struct ParamDisplay {
  std::span<const char* const> choices{};  // the text of each value from the minimum on
  double offset = 0.0;                     // added to the value shown
  const char* unit = "";
  int32_t decimals = 0;
  bool showSign = false;  // "+" before a positive value
};
// False for a parameter shown as its plain number (effect knobs, the
// controller map) or its kit texts (the effect types and switches).
bool ParamDisplayOf(int32_t index, ParamDisplay& out);

// The text of a real value of parameter index (param is its kit parameter).
std::string ParamValueText(const kit::IParam& param, int32_t index, double real);
// The real value a text stands for: a value's name, or a number with or
// without its unit; false when the text is neither.
bool ParamValueOfText(const kit::IParam& param, int32_t index, std::string_view text, double& real);

}  // namespace qrvn
