#pragma once
// The plug-in's parameters, from one table: each row below makes one
// parameter (or one family of them), and everything else is derived from the
// rows: the indexes, the ranges, steps, units and groups, the controller map
// that mirrors every row, where a saved state keeps each value, the format
// IDs that follow the last parameter, and the page's schema.
//
// Adding a parameter: append a row at the end, with a `stateKey` (the binary
// values of the state are a fixed layout; later parameters are kept by name)
// and the next free `hostId` from kHostIdAddedRowsFirst on (see "Host IDs"
// below), and give it an index constant below. Then act on it: a case of
// its own in Quorvane::ApplyParameter (a restored state or a reset applies
// every row's parameter through it). Rows are never reordered: their order
// is the parameters' indexes, which hosts store.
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

// ---- Host IDs ------------------------------------------------------------------------
// Hosts store a parameter by its ID in sessions and automation, so an ID
// never moves and never changes meaning. The rows shipped first have the IDs
// 0..160 (their indexes), their controller-map entries 161..321 (161 + the
// row parameter's ID), then come the bypass (322) and the program change
// (323). Rows added later take IDs from 1024 on, and their map entries the
// same place from 2048 on. (The hidden MIDI parameters of the VST3 plug-in
// live from 0x10000 on, formats/vst3/vst3_midi_params.h.)
inline constexpr int32_t kHostIdShippedRowsEnd = 161;
inline constexpr int32_t kHostIdShippedCcMapFirst = 161;
inline constexpr int32_t kHostIdBypass = 322;
inline constexpr int32_t kHostIdProgram = 323;
inline constexpr int32_t kHostIdAddedRowsFirst = 1024;
inline constexpr int32_t kHostIdAddedRowsEnd = 2048;
inline constexpr int32_t kHostIdAddedCcMapFirst = 2048;
inline constexpr int32_t kHostIdEnd = kHostIdAddedCcMapFirst + (kHostIdAddedRowsEnd - kHostIdAddedRowsFirst);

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
  // How a host shows the value, as the page does: decimals, and a plus sign
  // before a positive value.
  int32_t decimals = 0;
  bool showSign = false;
  const char* group = "";
  std::span<const char* const> choices{};
  // nullptr: the value is one of the state's binary values, by position;
  // else the key its normalised value is kept under in the state's extension.
  const char* stateKey = nullptr;
  // The ID hosts store for the row's first parameter (a family's take the
  // IDs that follow); fixed once shipped, see "Host IDs" above.
  int32_t hostId = -1;
};

inline constexpr const char* kOffOnChoices[] = {"Off", "On"};
inline constexpr const char* kPolyphonyChoices[] = {"8", "16", "24", "32"};

inline constexpr ParamRow kParamRows[] = {
    {.name = "Voice", .family = ParamFamily::kVoice, .count = kVoiceParamCount, .hostId = 0},
    {.name = "Master Volume", .shape = ParamShape::kGain, .min = -30.0, .max = 12.0, .step = 0.5, .unit = "dB",
     .decimals = 1, .hostId = 104},
    {.name = "Master Tune", .min = -64.0, .max = 63.0, .showSign = true, .group = "Master", .hostId = 105},
    {.name = "Patch Volume", .shape = ParamShape::kGain, .min = -12.0, .max = 12.0, .step = 0.5, .unit = "dB",
     .decimals = 1, .showSign = true, .hostId = 106},
    {.name = "Effects", .family = ParamFamily::kFxSlots, .count = dsp::kNumEffectValues, .hostId = 107},
    {.name = "FX Chain Lock", .shape = ParamShape::kChoice, .group = "Settings", .choices = kOffOnChoices,
     .hostId = 152},
    {.name = "FX Bypass", .family = ParamFamily::kFxBypass, .count = dsp::kNumFxSlots, .hostId = 153},
    {.name = "Analog Out", .shape = ParamShape::kChoice, .def = 1.0, .group = "Settings", .choices = kOffOnChoices,
     .stateKey = "output.stage", .hostId = 158},
    {.name = "Polyphony", .shape = ParamShape::kChoice, .def = 1.0, .group = "Settings",
     .choices = kPolyphonyChoices, .stateKey = "polyphony", .hostId = 159},
    {.name = "FX Master Bypass", .shape = ParamShape::kChoice, .group = "Settings", .choices = kOffOnChoices,
     .stateKey = "fx.masterBypass", .hostId = 160},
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
inline constexpr int32_t kParamFxFirst = FirstParamOf("Effects");  // slot by slot: its type, then P0..P7
inline constexpr int32_t kParamFxLast = kParamFxFirst + dsp::kNumEffectValues - 1;
inline constexpr int32_t kParamFxChainLock = FirstParamOf("FX Chain Lock");
inline constexpr int32_t kParamFxBypassFirst = FirstParamOf("FX Bypass");
inline constexpr int32_t kParamAnalogOut = FirstParamOf("Analog Out");
inline constexpr int32_t kParamPolyphony = FirstParamOf("Polyphony");
inline constexpr int32_t kParamFxMasterBypass = FirstParamOf("FX Master Bypass");
// The effect types and knobs, the chain lock and the slots' bypass switches:
// the effect chain keeps their settings, applied where effects are swapped,
// so applying every parameter leaves them out.
constexpr bool IsEffectSettingParam(int32_t index) { return index >= kParamFxFirst && index < kParamAnalogOut; }
// The voice's parameter indexes are the voice's own (tx81z/voice_params.h).
static_assert(kParamVoiceFirst == 0);

// Index of slot (0..4)'s type parameter and of its knob k (0..7).
constexpr int32_t FxTypeParam(int32_t slot) { return kParamFxFirst + dsp::kNumFxSlotValues * slot; }
constexpr int32_t FxKnobParam(int32_t slot, int32_t k) { return FxTypeParam(slot) + 1 + k; }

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

// ---- The same, for any table of rows ----------------------------------------------
// What a host, a saved state and the controller map see of parameter index
// of a table: the table above gives the values the plug-in uses; a test
// grows a copy of it to check that an added row moves nothing.

// Parameters the rows make (each has a controller-map entry after them).
constexpr int32_t RowParamCount(std::span<const ParamRow> rows) {
  int32_t n = 0;
  for (const ParamRow& row : rows) n += row.count;
  return n;
}

// The ID of the controller-map entry of the row parameter with that ID.
constexpr int32_t CcMapHostId(int32_t rowParamId) {
  return rowParamId < kHostIdShippedRowsEnd ? kHostIdShippedCcMapFirst + rowParamId
                                            : kHostIdAddedCcMapFirst + (rowParamId - kHostIdAddedRowsFirst);
}

// The host ID of parameter index (a row's parameter or a map entry); -1
// for an index the table does not have.
constexpr int32_t ParamHostId(std::span<const ParamRow> rows, int32_t index) {
  const int32_t n = RowParamCount(rows);
  if (index < 0 || index >= 2 * n) return -1;
  const bool mapEntry = index >= n;
  int32_t at = mapEntry ? index - n : index;
  for (const ParamRow& row : rows) {
    if (at < row.count) return mapEntry ? CcMapHostId(row.hostId + at) : row.hostId + at;
    at -= row.count;
  }
  return -1;
}

// Every row has IDs of its own inside the ranges above, and the shipped
// ones are their indexes.
constexpr bool HostIdsAreFixed(std::span<const ParamRow> rows) {
  int32_t at = 0;
  bool seen[kHostIdEnd] = {};
  for (const ParamRow& row : rows) {
    const int32_t first = row.hostId;
    const int32_t last = row.hostId + row.count - 1;
    const bool shipped = first >= 0 && last < kHostIdShippedRowsEnd;
    const bool added = first >= kHostIdAddedRowsFirst && last < kHostIdAddedRowsEnd;
    if (!(shipped || added) || (shipped && first != at)) return false;
    for (int32_t id = first; id <= last; ++id) {
      if (seen[id] || seen[CcMapHostId(id)]) return false;
      seen[id] = seen[CcMapHostId(id)] = true;
    }
    at += row.count;
  }
  return !seen[kHostIdBypass] && !seen[kHostIdProgram];
}

// Where a saved state keeps parameter index: its position among the
// state's binary values, or -1 when it is kept by name.
constexpr int32_t ChunkPositionOf(std::span<const ParamRow> rows, int32_t index) {
  int32_t positional = 0;
  for (const ParamRow& row : rows)
    if (row.stateKey == nullptr) positional += row.count;
  const int32_t n = RowParamCount(rows);
  if (index >= 0 && index < positional) return index;
  if (index >= n && index - n < positional) return positional + (index - n);
  return -1;
}

// The key parameter index (or its map entry) is kept under in the state's
// extension, or nullptr when it is kept by position.
constexpr const char* StateKeyOf(std::span<const ParamRow> rows, int32_t index) {
  const int32_t n = RowParamCount(rows);
  int32_t at = index >= n ? index - n : index;
  if (at < 0) return nullptr;
  for (const ParamRow& row : rows) {
    if (at < row.count) return row.stateKey;
    at -= row.count;
  }
  return nullptr;
}

static_assert(HostIdsAreFixed(kParamRows), "a row without fixed host IDs of its own");

// The host ID of parameter index 0..kNumParams-1, and the index of a host
// ID (-1 when no parameter of the table has it).
int32_t HostIdOfParam(int32_t index);
int32_t ParamOfHostId(int32_t id);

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
