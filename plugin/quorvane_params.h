#pragma once
// The plug-in's parameters, from one table: each row below makes one
// parameter (or one family of them), and everything else is derived from the
// rows: the indexes, the ranges, steps, units and groups, the controller map
// that mirrors every row, where a saved state keeps each value, the format
// IDs that follow the last parameter, and the page's schema.
//
// Adding a parameter: append a row before the end, with a `stateKey` (the
// binary values of the state are a fixed layout; later parameters are kept by
// name), give it an index constant below if code refers to it, and act on it
// in ApplyParameter. Rows are never reordered: their order is the parameters'
// indexes, which hosts store.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "effects/effect_base.h"
#include "tx81z/voice_params.h"

namespace qrvn {

namespace kit {
class PluginBase;
}

// A row makes one parameter, or one family built from another table.
enum class ParamFamily : uint8_t {
  kSingle,    // one parameter, all of it given by the row
  kVoice,     // the voice's operator and common rows (tx81z/voice_params.h)
  kFxSlots,   // per effect slot: its type, then its knobs P0..P7
  kFxBypass,  // one bypass switch per effect slot
};

enum class ParamShape : uint8_t {
  kNumber,  // a real value from min to max in steps of step
  kGain,    // a number in dB
  kChoice,  // one of choices, stepped
};

struct ParamRow {
  const char* name = "";  // a single parameter's name; a family's own name, for lookups
  ParamFamily family = ParamFamily::kSingle;
  int32_t count = 1;  // parameters the row makes
  ParamShape shape = ParamShape::kNumber;
  double min = 0.0;
  double max = 0.0;
  double def = 0.0;
  double step = 1.0;
  const char* unit = "";
  const char* group = "";
  std::span<const char* const> choices{};
  // nullptr: the value is one of the state's binary values, by position;
  // else the key its normalised value is kept under in the state's extension.
  const char* stateKey = nullptr;
};

inline constexpr const char* kOffOnChoices[] = {"Off", "On"};
inline constexpr const char* kPolyphonyChoices[] = {"8", "16", "24", "32"};

inline constexpr ParamRow kParamRows[] = {
    {.name = "Voice", .family = ParamFamily::kVoice, .count = kVoiceParamCount},
    {.name = "Master Volume", .shape = ParamShape::kGain, .min = -30.0, .max = 12.0, .step = 0.5},
    {.name = "Master Tune", .min = -64.0, .max = 63.0, .group = "Master"},
    {.name = "Patch Volume", .shape = ParamShape::kGain, .min = -12.0, .max = 12.0, .step = 0.5},
    {.name = "Effects", .family = ParamFamily::kFxSlots, .count = dsp::kNumEffectValues},
    {.name = "FX Chain Lock", .shape = ParamShape::kChoice, .group = "Settings", .choices = kOffOnChoices},
    {.name = "FX Bypass", .family = ParamFamily::kFxBypass, .count = dsp::kNumFxSlots},
    {.name = "Analog Out", .shape = ParamShape::kChoice, .def = 1.0, .group = "Settings", .choices = kOffOnChoices,
     .stateKey = "output.stage"},
    {.name = "Polyphony", .shape = ParamShape::kChoice, .def = 1.0, .group = "Settings",
     .choices = kPolyphonyChoices, .stateKey = "polyphony"},
    {.name = "FX Master Bypass", .shape = ParamShape::kChoice, .group = "Settings", .choices = kOffOnChoices,
     .stateKey = "fx.masterBypass"},
};

// Index of the first parameter of the row of that name; a name no row has
// does not compile.
consteval int32_t FirstParamOf(std::string_view rowName) {
  int32_t at = 0;
  for (const ParamRow& row : kParamRows) {
    if (rowName == row.name) return at;
    at += row.count;
  }
  throw "no parameter row of that name";
}

consteval int32_t CountRowParams(bool keptByName) {
  int32_t n = 0;
  for (const ParamRow& row : kParamRows)
    if ((row.stateKey != nullptr) == keptByName) n += row.count;
  return n;
}

// Parameters that may take a controller: every row's. The controller map
// follows them, one entry per parameter in the same order.
inline constexpr int32_t kNumMappableParams = CountRowParams(false) + CountRowParams(true);
inline constexpr int32_t kParamCcMapFirst = kNumMappableParams;  // CC of parameter index - kParamCcMapFirst
inline constexpr int32_t kParamCcMapLast = kParamCcMapFirst + kNumMappableParams - 1;
inline constexpr int32_t kNumParams = 2 * kNumMappableParams;

// Parameter indexes.
inline constexpr int32_t kParamVoiceFirst = FirstParamOf("Voice");
inline constexpr int32_t kParamVoiceLast = kParamVoiceFirst + kVoiceParamCount - 1;
inline constexpr int32_t kParamMasterVolume = FirstParamOf("Master Volume");
inline constexpr int32_t kParamMasterTune = FirstParamOf("Master Tune");
inline constexpr int32_t kParamPatchVolume = FirstParamOf("Patch Volume");
inline constexpr int32_t kParamFxFirst = FirstParamOf("Effects");  // slot s: type at first + 9s, P0..P7 after it
inline constexpr int32_t kParamFxLast = kParamFxFirst + dsp::kNumEffectValues - 1;
inline constexpr int32_t kParamFxChainLock = FirstParamOf("FX Chain Lock");
inline constexpr int32_t kParamFxBypassFirst = FirstParamOf("FX Bypass");
inline constexpr int32_t kParamAnalogOut = FirstParamOf("Analog Out");
inline constexpr int32_t kParamPolyphony = FirstParamOf("Polyphony");
inline constexpr int32_t kParamFxMasterBypass = FirstParamOf("FX Master Bypass");
// The voice's parameter indexes are the voice's own (tx81z/voice_params.h).
static_assert(kParamVoiceFirst == 0);

// Index of slot (0..4)'s type parameter and of its knob k (0..7).
constexpr int32_t FxTypeParam(int32_t slot) { return kParamFxFirst + 9 * slot; }
constexpr int32_t FxKnobParam(int32_t slot, int32_t k) { return kParamFxFirst + 9 * slot + 1 + k; }

// ---- Where a saved state keeps each value ----------------------------------------

// The state's binary values: the parameters kept by position, then their
// controller-map entries. Every saved project holds this layout, so it never
// grows: a parameter added later is kept by name.
inline constexpr int32_t kStatePositionalParams = 158;
inline constexpr int32_t kChunkParamCount = 2 * kStatePositionalParams;  // 316
inline constexpr int32_t kChunkParamBytes = kChunkParamCount * 8;       // 2528

consteval bool PositionalRowsComeFirst() {
  bool named = false;
  for (const ParamRow& row : kParamRows) {
    if (row.stateKey != nullptr && row.count != 1) return false;  // a key names one parameter
    if (row.stateKey == nullptr && named) return false;
    named = named || row.stateKey != nullptr;
  }
  return true;
}
static_assert(PositionalRowsComeFirst(), "a parameter kept by position after one kept by name would move the layout");
static_assert(CountRowParams(false) == kStatePositionalParams, "the state's binary values are a fixed layout");

// Parameter index of binary value i: the positional parameters, then their
// controller-map entries.
constexpr int32_t ChunkValueParam(int32_t i) {
  return i < kStatePositionalParams ? i : kParamCcMapFirst + (i - kStatePositionalParams);
}

// A parameter kept by name in the state's extension (its controller too).
struct NamedStateParam {
  int32_t index;
  const char* key;
};
inline constexpr int32_t kNumNamedStateParams = CountRowParams(true);
consteval std::array<NamedStateParam, kNumNamedStateParams> MakeNamedStateParams() {
  std::array<NamedStateParam, kNumNamedStateParams> out{};
  int32_t at = 0;
  size_t n = 0;
  for (const ParamRow& row : kParamRows) {
    if (row.stateKey != nullptr) out[n++] = {at, row.stateKey};
    at += row.count;
  }
  return out;
}
inline constexpr std::array<NamedStateParam, kNumNamedStateParams> kNamedStateParams = MakeNamedStateParams();

// ---- Ranges and creation ---------------------------------------------------------

// Real-value range and default of one parameter.
struct ParamRange {
  double min = 0.0;
  double max = 0.0;
  double def = 0.0;
};

// The entry of parameters 0..kNumParams-1; all zero for any other index.
ParamRange GetParamRange(int32_t index);
// Fills the process-wide table once; later calls do nothing.
void BuildParamRangeTable();

// Creates every parameter of the plug-in in index order with its name,
// group, range, default, step and unit. Calls BuildParamRangeTable first.
void InitQuorvaneParams(kit::PluginBase& plugin);

// The CC (0..119) a CC-map value stands for, or -1 for none.
int32_t CcFromMapValue(double value);

}  // namespace qrvn
