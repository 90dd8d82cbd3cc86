#pragma once
// An effect knob's normalised value in its units, read from its row of the
// knob layout: the effects apply it, the host's texts show it, and the
// editor page computes the same numbers (model/effectKnob.js, written with
// the same operations in the same order).
#include <cmath>
#include <iterator>
#include <string_view>

#include "effects/effect_base.h"
#include "effects/fx_knob_layout.h"

namespace qrvn::dsp {

// Where in type's row the knob that drives parameter `param` stands, or -1.
constexpr int FxKnobPosition(int type, int param) {
  // By index, not through FxKnobRowOf: the sanitizer build cannot compare
  // an element's address with null at compile time.
  if (type < 0 || type >= static_cast<int>(std::size(FxKnobLayout))) return -1;
  const FxKnobRow& row = FxKnobLayout[type];
  for (int i = 0; i < row.knobCount; ++i)
    if (row.knobs[i].paramOffset == param) return i;
  return -1;
}

// The knob that drives parameter `param` of type's row, or nullptr.
inline const FxKnob* FindFxKnob(int type, int param) {
  const int at = FxKnobPosition(type, param);
  return at < 0 ? nullptr : &FxKnobLayout[type].knobs[at];
}

// The same for an effect's own code: a knob its row lacks does not compile.
consteval FxKnob FxKnobOf(EffectType type, int param) {
  const int at = FxKnobPosition(static_cast<int>(type), param);
  if (at < 0) throw "the effect's row has no knob for that parameter";
  return FxKnobLayout[static_cast<int>(type)].knobs[at];
}

// A percentage knob on one straight line from min to max (a centred one
// whose centre is the middle of its range), which its effect applies as a
// fraction; anything else does not compile.
consteval FxKnob FxShareKnobOf(EffectType type, int param) {
  const FxKnob k = FxKnobOf(type, param);
  const std::string_view unit = k.unit;
  if (unit != "%" || !k.choices.empty() || k.curve != FxKnobCurve::kLinear) throw "not a straight percentage knob";
  if (k.bipolar && k.center * 2.0 != k.min + k.max) throw "a centred knob off its range's middle";
  return k;
}

// A selector's choice: round(v (n - 1)), clamped.
inline int FxKnobChoice(const FxKnob& k, double v) { return ParamChoice(v, static_cast<int>(k.choices.size())); }

// The knob's value in its units at normalised v (clamped; NaN as 0): a
// selector's choice index, else the value on the knob's curve.
inline double FxKnobValue(const FxKnob& k, double v) {
  const double x = ClampParam(v);
  if (!k.choices.empty()) return FxKnobChoice(k, x);
  if (k.bipolar) {
    return x < 0.5 ? k.min + (k.center - k.min) * 2.0 * x : k.center + (k.max - k.center) * 2.0 * (x - 0.5);
  }
  switch (k.curve) {
    case FxKnobCurve::kLog:
      return ParamExp(x, k.min, k.max);
    case FxKnobCurve::kSquare:
      return k.min + (k.max - k.min) * x * x;
    case FxKnobCurve::kCube:
      return k.min + (k.max - k.min) * x * x * x;
    case FxKnobCurve::kLinear:
      break;
  }
  return k.min + (k.max - k.min) * x;
}

// The normalised value that shows `value` in the knob's units (for a
// selector, its choice index), clamped to the knob's range: the inverse of
// FxKnobValue.
inline double FxKnobNormalised(const FxKnob& k, double value) {
  const auto clamp = [](double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); };
  const int n = static_cast<int>(k.choices.size());
  if (n > 0) return n <= 1 ? 0.0 : clamp(std::round(value), 0.0, n - 1.0) / (n - 1);
  if (!(k.max > k.min)) return 0.0;
  if (k.bipolar) {
    return value <= k.center ? clamp((value - k.min) / (k.center - k.min) * 0.5, 0.0, 0.5)
                             : clamp(0.5 + (value - k.center) / (k.max - k.center) * 0.5, 0.5, 1.0);
  }
  const double line = clamp((value - k.min) / (k.max - k.min), 0.0, 1.0);
  switch (k.curve) {
    case FxKnobCurve::kLog:
      return value > 0.0 ? clamp(std::log(value / k.min) / std::log(k.max / k.min), 0.0, 1.0) : line;
    case FxKnobCurve::kSquare:
      return std::sqrt(line);
    case FxKnobCurve::kCube:
      return std::cbrt(line);
    case FxKnobCurve::kLinear:
      break;
  }
  return line;
}

// A straight percentage knob (FxShareKnobOf) as a fraction: 100% is 1.
inline double FxKnobShare(const FxKnob& k, double v) {
  return k.min / 100.0 + (k.max - k.min) / 100.0 * ClampParam(v);
}

}  // namespace qrvn::dsp
