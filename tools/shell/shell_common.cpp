// The pieces every command of quorvane-shell uses: failing with one line,
// standard output, numbers and names from the command line, and parameters
// found by ID or name.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "effects/fx_knob_layout.h"
#include "kit/param.h"
#include "plugin/param_display.h"
#include "library/path_text.h"
#include "tools/shell/shell.h"

namespace qrvn::shell {

[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Standard output: a write that fails (a full disk, a closed pipe) is an
// error like any other, found by the stream's error flag at the end.
void WriteStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FinishStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) Fail("cannot write the output");
}

// Whole-string number parsing; nothing else is accepted.
std::optional<double> ParseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long> ParseLong(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// ASCII letters lower-cased: names are found in any letter case.
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// A path as given, made absolute: a bare file name is a file in the current folder.
std::filesystem::path OutputPath(const std::string& text) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(qrvn::Utf8ToPath(text), ec);
  if (path.empty() || ec) Fail("cannot write " + text);
  return path;
}

std::string ParamName(const Quorvane& plugin, int index) { return ParamDisplayName(plugin, index); }

std::span<const char* const> KnobChoices(const Quorvane& plugin, int index) { return FxKnobChoicesOf(plugin, index); }

namespace {

// A selecting knob's value (0..1) for choice i of n: the knob picks choice
// round(v (n - 1)).
double KnobChoiceValue(size_t i, size_t n) { return n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0; }

// The parameter a number or a name gives, with the sound as it stands: a
// knob's name depends on the effect type its slot holds. A number is the
// parameter's host ID, which stays with its parameter when the table grows


// (its index would move), so a script keeps its meaning after an update.
int FindParam(const std::string& text, const qrvn::Quorvane& plugin) {
  if (const auto id = ParseLong(text)) {
    const int index = *id >= 0 && *id <= INT32_MAX ? qrvn::ParamOfHostId(static_cast<int32_t>(*id)) : -1;
    if (index < 0) Fail("no parameter has the ID " + text + " (quorvane-shell list params shows them)");
    return index;
  }
  const std::string wanted = Folded(text);
  std::vector<int> found;
  for (int i = 0; i < plugin.NParams(); ++i)
    if (wanted == Folded(ParamName(plugin, i)) || wanted == Folded(plugin.GetParam(i)->GetName())) found.push_back(i);
  if (found.size() == 1) return found.front();
  if (found.empty()) Fail("no parameter named " + text + " (quorvane-shell list params shows them)");
  std::string list;
  for (int i : found) list += (list.empty() ? "" : ", ") + std::to_string(qrvn::HostIdOfParam(i));
  Fail(std::to_string(found.size()) + " parameters are named " + text + ": give its ID (" + list + ")");
}

// A choice's value by the text list params shows beside its number ("Reverb"),
// in any letter case.
std::optional<double> ChoiceValue(const qrvn::kit::IParam& p, const std::string& text) {
  const std::string wanted = Folded(text);
  for (int i = 0; i < p.NDisplayTexts(); ++i)
    if (Folded(p.GetDisplayText(p.GetMin() + i)) == wanted) return p.GetMin() + i;
  return std::nullopt;
}

// The choices of a parameter, as an error message lists them.
std::string ChoiceList(const qrvn::kit::IParam& p) {
  std::string list;
  for (int i = 0; i < p.NDisplayTexts(); ++i) {
    const std::string name = p.GetDisplayText(p.GetMin() + i);
    if (!name.starts_with("(")) list += (list.empty() ? "" : ", ") + name;  // not "(reserved)"
  }
  return list;
}

}  // namespace

bool IsParamNumber(const std::string& text) { return ParseLong(text.substr(0, text.find('='))).has_value(); }

ParamSetting ParseParam(const std::string& text, const qrvn::Quorvane& plugin) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) Fail("bad --param (NAME=VALUE or ID=VALUE): " + text);
  const int index = FindParam(text.substr(0, eq), plugin);
  const qrvn::kit::IParam* p = plugin.GetParam(index);
  const std::string valueText = text.substr(eq + 1);
  // A number in the range is the value; else a choice of that name (the
  // polyphony's choices are numbers themselves: "16").
  std::optional<double> value = ParseDouble(valueText);
  if (!value || *value < p->GetMin() || *value > p->GetMax())
    if (const auto choice = ChoiceValue(*p, valueText)) value = choice;
  // An effect knob that selects takes its choice's name as well as its
  // value from 0 to 1.
  const std::span<const char* const> knobChoices = KnobChoices(plugin, index);
  if (!value) {
    for (size_t i = 0; i < knobChoices.size(); ++i)
      if (Folded(knobChoices[i]) == Folded(valueText)) value = KnobChoiceValue(i, knobChoices.size());
  }
  if (!value && !knobChoices.empty()) {
    std::string list;
    for (const char* choice : knobChoices) list += (list.empty() ? "" : ", ") + std::string(choice);
    Fail("bad parameter value: " + valueText + " (" + ParamName(plugin, index) + " takes 0 to 1 or one of " + list +
         ")");
  }
  if (!value && p->NDisplayTexts() > 0)
    Fail("bad parameter value: " + valueText + " (" + ParamName(plugin, index) + " takes a number or one of " +
         ChoiceList(*p) + ")");
  if (!value) Fail("bad parameter value: " + valueText);
  if (*value < p->GetMin() || *value > p->GetMax())
    Fail("value " + valueText + " outside the range of parameter " + std::to_string(qrvn::HostIdOfParam(index)));
  return {index, *value};
}

// Sets one parameter as a host does. Choosing an effect type also sets the
// type's knobs to the defaults the editor sets when the type is chosen, so
// that a Reverb chosen here sounds as one chosen in the editor. The defaults
// are taken at the knobs' step, as a saved state keeps them, so that the
// state saved after a render plays the same samples again.
void SetParameter(qrvn::Quorvane& plugin, const ParamSetting& s) {
  plugin.HostSetParameter(s.index, plugin.GetParam(s.index)->ToNormalized(s.value));
  if (s.index < qrvn::kParamFxFirst || s.index > qrvn::kParamFxLast ||
      (s.index - qrvn::kParamFxFirst) % qrvn::dsp::kNumFxSlotValues != 0)
    return;
  const long type = std::lround(s.value);
  const qrvn::dsp::FxKnobRow* row = qrvn::dsp::FxKnobRowOf(static_cast<int>(type));
  if (row == nullptr) return;
  for (int k = 0; k < row->knobCount; ++k) {
    const int index = s.index + 1 + row->knobs[k].paramOffset;
    const qrvn::kit::IParam* knob = plugin.GetParam(index);
    plugin.HostSetParameter(index, knob->ToNormalized(knob->RoundToStep(row->knobs[k].defaultValue)));
  }
}


// A number as the listing shows it.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A value as the listing shows it: the number --param takes, and a choice's
// text beside it (an effect knob's that selects too).
std::string ValueText(const qrvn::Quorvane& plugin, int index, double value) {
  const qrvn::kit::IParam& p = *plugin.GetParam(index);
  if (p.NDisplayTexts() > 0) return NumberText(value) + " (" + p.DisplayTextOf(value) + ")";
  const std::span<const char* const> choices = KnobChoices(plugin, index);
  if (!choices.empty()) {
    const auto i = static_cast<size_t>(std::clamp(std::lround(value * static_cast<double>(choices.size() - 1)), 0L,
                                                  static_cast<long>(choices.size() - 1)));
    return NumberText(value) + " (" + choices[i] + ")";
  }
  return NumberText(value);
}

}  // namespace qrvn::shell
