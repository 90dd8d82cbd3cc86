#include "plugin/param_display.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kit/param.h"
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

std::string ParamValueText(const kit::IParam& param, int32_t index, double real) {
  ParamDisplay d;
  if (!ParamDisplayOf(index, d) || std::isnan(real)) return param.DisplayTextOf(real);
  const double value = param.RoundToStep(param.Constrain(real));
  if (!d.choices.empty()) {
    const double at = std::round(value - param.GetMin());
    if (at >= 0.0 && at < static_cast<double>(d.choices.size())) return d.choices[static_cast<size_t>(at)];
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d.decimals), value + d.offset);
  std::string text = buf;
  // A value that rounds to zero is "0", never "-0".
  if (text[0] == '-' && std::strtod(buf, nullptr) == 0.0) text.erase(0, 1);
  if (d.showSign && std::strtod(text.c_str(), nullptr) > 0.0) text.insert(0, "+");
  if (d.unit[0] != 0) text += std::string(" ") + d.unit;
  return text;
}

bool ParamValueOfText(const kit::IParam& param, int32_t index, std::string_view text, double& real) {
  ParamDisplay d;
  if (!ParamDisplayOf(index, d)) return param.ValueOfText(std::string(text), real);
  text = Trimmed(text);
  for (size_t i = 0; i < d.choices.size(); ++i) {
    if (kit::SameTextIgnoringCase(std::string(text), d.choices[i])) {
      real = param.GetMin() + static_cast<double>(i);
      return true;
    }
  }
  if (d.unit[0] != 0 && EndsWithIgnoringCase(text, d.unit))
    text = Trimmed(text.substr(0, text.size() - std::string_view(d.unit).size()));
  const std::string number(text);
  char* end = nullptr;
  const double shown = std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(shown)) return false;
  real = param.Constrain(shown - d.offset);
  return true;
}

}  // namespace qrvn
