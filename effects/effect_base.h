#pragma once
// The one interface every effect of the chain implements, and the small
// shared pieces the effects agree on: the type numbering, the parameter
// mapping helpers, the tempo note values and the soft clipper.
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace qrvn::dsp {

enum class EffectType : uint8_t {
  Off = 0,
  SynthChorus = 1,
  StudioChorus = 2,
  DigitalChorus = 3,
  Delay = 4,
  Phaser = 5,
  Flanger = 6,
  EQ = 7,
  Compressor = 8,
  Distortion = 9,
  Reverb = 10,
  PitchChorus = 11,
  Arpeggiator = 12,
};

inline constexpr int kNumFxSlots = 5;
inline constexpr int kNumFxParams = 8;
inline constexpr int kNumEffectTypes = 12;        // 1..12 select an effect
inline constexpr int kNumEffectValues = kNumFxSlots * (1 + kNumFxParams);  // 45
inline constexpr double kDefaultEffectRate = 48000.0;

// Display texts of the type parameter, indexed by type 0..15.
inline constexpr const char* kEffectTypeNames[16] = {
    "Off",        "Synth Chorus", "Studio Chorus", "Digital Chorus", "Delay",      "Phaser",
    "Flanger",    "EQ",           "Compressor",    "Distortion",     "Reverb",     "Pitch Chorus",
    "Arpeggiator", "(reserved)",  "(reserved)",    "(reserved)"};

class EffectBase {
 public:
  virtual ~EffectBase() = default;
  // Stores the rate (anything not > 0, NaN included, becomes 48000),
  // recomputes what depends on it and clears the state.
  virtual void Prepare(double sampleRate) { (void)sampleRate; }
  // Clears lines, filter and envelope states and LFO phases; coefficients stay.
  virtual void Reset() {}
  // One normalised parameter 0..1 (clamped by the effect); unknown indexes are ignored.
  virtual void SetParam(int index, double value) = 0;
  // Beats per minute; only tempo-synced effects use it, and they ignore
  // values that are not > 0 or NaN.
  virtual void SetTempo(double bpm) { (void)bpm; }
  // One stereo sample, in place.
  virtual void Process(double& left, double& right) { (void)left; (void)right; }
};

// A rate that is not a finite positive number prepares as 48000.
inline double SanitizeSampleRate(double rate) {
  return (rate > 0.0 && std::isfinite(rate)) ? rate : kDefaultEffectRate;
}

// Parameter values are clamped to 0..1 before any mapping (NaN counts as 0).
inline double ClampParam(double v) {
  if (!(v > 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Rounding half away from zero, used by every choice.
inline double RoundHalfAway(double x) { return std::round(x); }

// A choice of n values from a normalised parameter: round(v * (n - 1)),
// half away from zero, clamped to 0..n-1.
inline int ParamChoice(double v, int n) {
  if (n < 2) return 0;
  int c = static_cast<int>(std::round(ClampParam(v) * (n - 1)));
  return c < 0 ? 0 : (c > n - 1 ? n - 1 : c);
}

// Exponential mapping base * ratio^v, so v = 0 and 1 give the ends of a range.
inline double ParamExp(double v, double lo, double hi) {
  return lo * std::pow(hi / lo, ClampParam(v));
}

// Twelve note lengths in beats, shared by the Delay and the Arpeggiator.
inline constexpr double kFxNoteValues[12] = {0.0625, 0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375,
                                             0.5,    2.0 / 3.0, 0.75, 1.0, 1.5, 2.0};
inline constexpr const char* kFxNoteLabels[12] = {"1/64", "1/32", "1/16T", "1/16", "1/8T", "1/16.",
                                                  "1/8",  "1/4T", "1/8.",  "1/4",  "1/4.", "1/2"};

// Rational approximation of tanh used in the feedback paths of the Flanger,
// the Phaser and the Digital Chorus.
inline double SoftClip(double x) {
  if (x > 9.2) return 1.0;
  if (x < -9.2) return -1.0;
  const double a = x * x;
  const double b = a * a;
  const double c = b * b;
  const double n = 0.9999999173136686 - 0.15887602595266753 * a +
                   (0.031431905001797635 + 0.007935085524027437 * a) * b +
                   (0.00022387569687472905 + 1.3093187746573975e-06 * a + 8.110041249675959e-10 * b) * c;
  const double d = 1.0 + 0.17445681841092459 * a + (0.024058910143815344 * a - 0.043748293050045635) * b +
                   (0.001622692815109229 + 2.1088905383828075e-05 * a + 4.846420359472248e-08 * b) * c;
  return x * n / d;
}

// The knobs the editor shows per effect type, and which parameter each one
// drives. A knob with a condition is shown only while the condition
// parameter, read as a choice of enumCount values, equals enumIndex.
struct FxKnob {
  int8_t paramOffset = 0;     // 0..7 for P0..P7
  int8_t condParam = -1;      // negative: always shown
  int8_t enumIndex = 0;
  int8_t enumCount = 0;       // below 2: always shown
};

struct FxKnobRow {
  int knobCount = 0;
  FxKnob knobs[kNumFxParams]{};
};

inline constexpr FxKnobRow MakeKnobRow(std::initializer_list<int> offsets) {
  FxKnobRow row{};
  for (int o : offsets) row.knobs[row.knobCount++].paramOffset = static_cast<int8_t>(o);
  return row;
}

inline constexpr FxKnobRow MakeDelayKnobRow() {
  FxKnobRow row = MakeKnobRow({0, 1, 2, 3, 4, 5, 6, 7});
  row.knobs[1] = FxKnob{1, 0, 0, 2};  // synced note value: shown when P0 is choice 0 of 2
  row.knobs[2] = FxKnob{2, 0, 1, 2};  // free time: shown when P0 is choice 1 of 2
  return row;
}

inline constexpr FxKnobRow FxKnobLayout[13] = {
    MakeKnobRow({}),
    MakeKnobRow({0, 1, 2, 3}),
    MakeKnobRow({0, 1}),
    MakeKnobRow({0, 1, 5, 6, 2, 3, 4}),
    MakeDelayKnobRow(),
    MakeKnobRow({0, 1, 2, 3, 4, 5, 6, 7}),
    MakeKnobRow({0, 1, 2, 3, 4, 5, 6, 7}),
    MakeKnobRow({0, 1, 2, 3, 4, 5}),
    MakeKnobRow({5, 0, 1, 6, 2, 3, 4}),
    MakeKnobRow({0, 1, 2, 3}),
    MakeKnobRow({0, 1, 2, 3, 4, 5, 6, 7}),
    MakeKnobRow({0, 1, 2, 3, 4, 5, 6, 7}),
    MakeKnobRow({0, 1, 2, 3, 4, 5}),
};

// Whether knob `knob` of the row for `type` is shown, given the slot's eight
// normalised parameter values.
inline bool FxKnobVisible(int type, int knob, const double* params) {
  if (type < 0 || type > 12) return false;
  const FxKnobRow& row = FxKnobLayout[type];
  if (knob < 0 || knob >= row.knobCount) return false;
  const FxKnob& k = row.knobs[knob];
  if (k.condParam < 0 || k.enumCount < 2) return true;
  return ParamChoice(params[k.condParam], k.enumCount) == k.enumIndex;
}

}  // namespace qrvn::dsp
