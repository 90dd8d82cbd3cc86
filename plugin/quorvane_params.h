#pragma once
// The plug-in's 322 parameters: their indexes, the process-wide range table
// and the creation of the kit parameters in index order.
#include <cstdint>

namespace qrvn {

namespace kit {
class PluginBase;
}

inline constexpr int32_t kNumParams = 322;

// Parameter indexes.
inline constexpr int32_t kParamVoiceFirst = 0;     // 0..103: the voice (4 x 19 operator rows, 28 common)
inline constexpr int32_t kParamVoiceLast = 103;
inline constexpr int32_t kParamMasterVolume = 104;
inline constexpr int32_t kParamMasterTune = 105;
inline constexpr int32_t kParamPatchVolume = 106;
inline constexpr int32_t kParamFxFirst = 107;      // slot s (0..4): type at 107 + 9s, P0..P7 after it
inline constexpr int32_t kParamFxLast = 151;
inline constexpr int32_t kParamFxChainLock = 152;
inline constexpr int32_t kParamFxBypassFirst = 153;  // 153..157
inline constexpr int32_t kParamAnalogOut = 158;
inline constexpr int32_t kParamPolyphony = 159;
inline constexpr int32_t kParamFxMasterBypass = 160;
inline constexpr int32_t kParamCcMapFirst = 161;   // 161..321: CC of parameter index - 161
inline constexpr int32_t kParamCcMapLast = 321;
inline constexpr int32_t kNumMappableParams = 161;  // parameters 0..160 may take a CC

// Index of slot (0..4)'s type parameter and of its knob k (0..7).
constexpr int32_t FxTypeParam(int32_t slot) { return kParamFxFirst + 9 * slot; }
constexpr int32_t FxKnobParam(int32_t slot, int32_t k) { return kParamFxFirst + 9 * slot + 1 + k; }

// Real-value range and default of one parameter.
struct ParamRange {
  double min = 0.0;
  double max = 0.0;
  double def = 0.0;
};

// The entry of parameters 0..321; all zero for any other index.
ParamRange GetParamRange(int32_t index);
// Fills the process-wide table once; later calls do nothing.
void BuildParamRangeTable();

// Creates parameters 0..321 of the plug-in in index order with their names,
// groups, ranges, defaults and steps. Calls BuildParamRangeTable first.
void InitQuorvaneParams(kit::PluginBase& plugin);

// The CC (0..119) a CC-map value stands for, or -1 for none.
int32_t CcFromMapValue(double value);

}  // namespace qrvn
