/*
 * Turns the parameter rows into a table of ranges, the kit's parameters and a lookup between host
 * IDs and indices. The ranges are filled once, by whichever of GetParamRange and
 * InitQuorvaneParams comes first, and are only read after that. InitQuorvaneParams then creates
 * the row parameters from them, and after these the controller map, whose names are built from the
 * parameters just created. The host ID lookup is worked out at compile time and needs none of this
 * to have run.
 */
#include "plugin/quorvane_params.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "effects/effect_base.h"
#include "effects/effect_types.h"
#include "kit/param.h"
#include "kit/plugin_base.h"
#include "tx81z/voice_params.h"

namespace qrvn {

namespace {

// Holds zeros until FillRanges has run, so code that reads it directly must call
// BuildParamRangeTable first.
std::array<ParamRange, kNumParams> gRanges{};
std::once_flag gRangesOnce;

// The steps of an effect knob: fine enough for any of their curves.
constexpr double kFxKnobStep = 0.001;

// Calls make(index, row) for every parameter the rows make, in index order.
template <typename Make>
void ForEachRowParam(Make&& make) {
  // The running index carries on across rows while k restarts: rows with counts 3 and 2 give
  // indices 0 to 2 and then 3 to 4, the second row with k 0 and 1.
  int32_t at = 0;
  for (const ParamRow& row : kParamRows) {
    for (int32_t k = 0; k < row.count; ++k) make(at + k, k, row);
    at += row.count;
  }
}

// Each slot takes one type followed by its knobs. If there were 4 knobs, k 0, 5 and 10 would be
// types and the rest knobs.
bool IsFxType(int32_t k) { return k % (1 + dsp::kNumFxParams) == 0; }

ParamRange RowRange(int32_t index, int32_t k, const ParamRow& row) {
  switch (row.family) {
    case ParamFamily::kVoice: {
      // The parameter index serves directly as the voice parameter number, so the voice row has to
      // stay first in the table; a row put before it would shift every lookup.
      const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
      return {double(d.minimum), double(d.maximum), double(VoiceParamDefault(index))};
    }
    case ParamFamily::kFxSlots:
      return {0.0, IsFxType(k) ? double(dsp::kEffectTypeChoices - 1) : 1.0, 0.0};
    case ParamFamily::kFxBypass:
      return {0.0, 1.0, 0.0};
    case ParamFamily::kSingle:
      break;
  }
  // A choice row's range follows from its list, and its min and max are not used: three choices
  // give 0 to 2.
  if (row.shape == ParamShape::kChoice) return {0.0, double(row.choices.size() - 1), row.def};
  return {row.min, row.max, row.def};
}

void FillRanges() {
  ForEachRowParam([](int32_t i, int32_t k, const ParamRow& row) {
    gRanges[static_cast<size_t>(i)] = RowRange(i, k, row);
  });
  // The default of -1 means no controller.
  for (int32_t i = kParamCcMapFirst; i <= kParamCcMapLast; ++i) gRanges[static_cast<size_t>(i)] = {-1.0, 127.0, -1.0};
}

std::vector<std::string> Texts(std::span<const char* const> choices) { return {choices.begin(), choices.end()}; }

// Creates parameter index as its row says.
void InitRowParam(kit::IParam& param, int32_t index, int32_t k, const ParamRow& row) {
  char name[128];
  const ParamRange r = gRanges[static_cast<size_t>(index)];
  switch (row.family) {
    case ParamFamily::kVoice: {
      const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
      if (index < kVoiceCommonParamBase) {
        // Operators follow one another in equal blocks: with 10 rows each, index 10 would be the
        // first of OP2.
        const int32_t op = index / kVoiceOperatorRowCount + 1;
        char group[32];
        std::snprintf(group, sizeof group, "OP%d", op);
        std::snprintf(name, sizeof name, "OP%d %s", op, d.label);
        param.InitDouble(name, r.def, r.min, r.max, 1.0, "", 0, group);
      } else {
        param.InitDouble(d.label, r.def, r.min, r.max, 1.0, "", 0, d.group);
      }
      return;
    }
    case ParamFamily::kFxSlots: {
      const int32_t slot = k / (1 + dsp::kNumFxParams);
      if (IsFxType(k)) {
        std::snprintf(name, sizeof name, "FX %d Type", slot + 1);
        std::vector<std::string> types;
        for (int t = 0; t < dsp::kEffectTypeChoices; ++t) types.emplace_back(dsp::EffectTypeName(t));
        param.InitEnum(name, 0, std::move(types), 0, "Effects");
      } else {
        // The first knob has remainder 1, so knob names count from P0 while slot names count from
        // 1: the first is "FX 1 P0".
        std::snprintf(name, sizeof name, "FX %d P%d", slot + 1, k % (1 + dsp::kNumFxParams) - 1);
        param.InitDouble(name, r.def, r.min, r.max, kFxKnobStep, "", 0, "Effects");
      }
      return;
    }
    case ParamFamily::kFxBypass:
      std::snprintf(name, sizeof name, "FX %d Bypass", k + 1);
      param.InitEnum(name, 0, Texts(kOffOnChoices), 0, "Settings");
      return;
    case ParamFamily::kSingle:
      break;
  }
  switch (row.shape) {
    case ParamShape::kNumber: param.InitDouble(row.name, r.def, r.min, r.max, row.step, row.unit, 0, row.group); break;
    case ParamShape::kGain: param.InitGain(row.name, r.def, r.min, r.max, row.step, 0, row.group); break;
    case ParamShape::kChoice: param.InitEnum(row.name, static_cast<int>(r.def), Texts(row.choices), 0, row.group); break;
  }
}

}  // namespace

// Builds the table on demand, so it may be called before InitQuorvaneParams; an index out of range
// gets a default ParamRange.
ParamRange GetParamRange(int32_t index) {
  if (index < 0 || index >= kNumParams) return {};
  BuildParamRangeTable();
  return gRanges[static_cast<size_t>(index)];
}

void BuildParamRangeTable() { std::call_once(gRangesOnce, FillRanges); }

namespace {

// Host ID -> parameter index, for every ID the table gives.
struct HostIdTable {
  std::array<int16_t, kHostIdEnd> index{};
  std::array<int32_t, kNumParams> id{};
  // Runs at compile time, so a host ID outside the table stops the build instead of writing out of
  // bounds. IDs must be unique, as each has room for one index.
  constexpr HostIdTable() {
    // IDs that no parameter uses keep -1, so ParamOfHostId answers a gap just as it answers an ID
    // out of range.
    index.fill(-1);
    for (int32_t i = 0; i < kNumParams; ++i) {
      id[static_cast<size_t>(i)] = ParamHostId(kParamRows, i);
      index[static_cast<size_t>(id[static_cast<size_t>(i)])] = static_cast<int16_t>(i);
    }
  }
};
constexpr HostIdTable kHostIds{};

}  // namespace

int32_t HostIdOfParam(int32_t index) {
  return index >= 0 && index < kNumParams ? kHostIds.id[static_cast<size_t>(index)] : -1;
}

int32_t ParamOfHostId(int32_t id) { return id >= 0 && id < kHostIdEnd ? kHostIds.index[static_cast<size_t>(id)] : -1; }

int32_t CcFromMapValue(double value) {
  const double cc = kit::RoundHalfAway(value);
  // The test follows the rounding: 119.4 gives 119, but 119.5 becomes 120 and gives -1. In MIDI,
  // 120 to 127 are channel mode messages, so they count as no controller although the range allows
  // them.
  return (cc >= 0.0 && cc <= 119.0) ? static_cast<int32_t>(cc) : -1;
}

void InitQuorvaneParams(kit::PluginBase& plugin) {
  BuildParamRangeTable();
  ForEachRowParam([&plugin](int32_t i, int32_t k, const ParamRow& row) { InitRowParam(*plugin.GetParam(i), i, k, row); });
  // The controller map: one entry per parameter above, in the same order.
  // Each holds a whole controller number: a host's value between two lands
  // on one at once, as the state keeps it (the entries of the parameters
  // kept by name are saved as integers).
  char name[160];
  for (int32_t i = kParamCcMapFirst; i <= kParamCcMapLast; ++i) {
    // Reads the name of a parameter made by the loop above, so the map entries have to be created
    // second.
    std::snprintf(name, sizeof name, "CC Map: %s", plugin.GetParam(i - kParamCcMapFirst)->GetName());
    const ParamRange r = gRanges[static_cast<size_t>(i)];
    plugin.GetParam(i)->InitDouble(name, r.def, r.min, r.max, 1.0, "",
                                  kit::IParam::kFlagCannotAutomate | kit::IParam::kFlagStepped, "MIDI Learn");
  }
}

}  // namespace qrvn
