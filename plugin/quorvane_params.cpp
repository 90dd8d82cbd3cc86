#include "plugin/quorvane_params.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "effects/effect_base.h"
#include "kit/param.h"
#include "kit/plugin_base.h"
#include "tx81z/voice_params.h"

namespace qrvn {

namespace {

std::array<ParamRange, kNumParams> gRanges{};
std::once_flag gRangesOnce;

void FillRanges() {
  for (int32_t i = kParamVoiceFirst; i <= kParamVoiceLast; ++i) {
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    gRanges[static_cast<size_t>(i)] = {double(d.minimum), double(d.maximum), double(VoiceParamDefault(i))};
  }
  gRanges[kParamMasterVolume] = {-30.0, 12.0, 0.0};
  gRanges[kParamMasterTune] = {-64.0, 63.0, 0.0};
  gRanges[kParamPatchVolume] = {-12.0, 12.0, 0.0};
  for (int32_t i = kParamFxFirst; i <= kParamFxLast; ++i) {
    const bool isType = (i - kParamFxFirst) % 9 == 0;
    gRanges[static_cast<size_t>(i)] = {0.0, isType ? 15.0 : 1.0, 0.0};
  }
  for (int32_t i = kParamFxChainLock; i <= kParamFxBypassFirst + 4; ++i) gRanges[static_cast<size_t>(i)] = {0.0, 1.0, 0.0};
  gRanges[kParamAnalogOut] = {0.0, 1.0, 1.0};
  gRanges[kParamPolyphony] = {0.0, 3.0, 1.0};
  gRanges[kParamFxMasterBypass] = {0.0, 1.0, 0.0};
  for (int32_t i = kParamCcMapFirst; i <= kParamCcMapLast; ++i) gRanges[static_cast<size_t>(i)] = {-1.0, 127.0, -1.0};
}

const std::vector<std::string> kOffOn = {"Off", "On"};

}  // namespace

ParamRange GetParamRange(int32_t index) {
  if (index < 0 || index >= kNumParams) return {};
  BuildParamRangeTable();
  return gRanges[static_cast<size_t>(index)];
}

void BuildParamRangeTable() { std::call_once(gRangesOnce, FillRanges); }

int32_t CcFromMapValue(double value) {
  const double cc = kit::RoundHalfAway(value);
  return (cc >= 0.0 && cc <= 119.0) ? static_cast<int32_t>(cc) : -1;
}

void InitQuorvaneParams(kit::PluginBase& plugin) {
  BuildParamRangeTable();
  char name[128];
  char group[32];
  auto range = [](int32_t i) { return gRanges[static_cast<size_t>(i)]; };

  // Operators 1..4, each with its 19 rows.
  for (int32_t op = 1; op <= kVoiceOperatorCount; ++op) {
    std::snprintf(group, sizeof group, "OP%d", op);
    for (int32_t row = 0; row < kVoiceOperatorRowCount; ++row) {
      const int32_t i = OperatorParamIndex(op, row);
      std::snprintf(name, sizeof name, "OP%d %s", op, kVoiceOperatorParams[static_cast<size_t>(row)].label);
      const ParamRange r = range(i);
      plugin.GetParam(i)->InitDouble(name, r.def, r.min, r.max, 1.0, "", 0, group);
    }
  }
  // The common rows.
  for (int32_t k = 0; k < kVoiceCommonParamCount; ++k) {
    const int32_t i = kVoiceCommonParamBase + k;
    const VoiceParamDescriptor& d = kVoiceCommonParams[static_cast<size_t>(k)];
    const ParamRange r = range(i);
    plugin.GetParam(i)->InitDouble(d.label, r.def, r.min, r.max, 1.0, "", 0, d.group);
  }

  {
    const ParamRange r = range(kParamMasterVolume);
    plugin.GetParam(kParamMasterVolume)->InitGain("Master Volume", r.def, r.min, r.max, 0.5, 0, "");
  }
  {
    const ParamRange r = range(kParamMasterTune);
    plugin.GetParam(kParamMasterTune)->InitDouble("Master Tune", r.def, r.min, r.max, 1.0, "", 0, "Master");
  }
  {
    const ParamRange r = range(kParamPatchVolume);
    plugin.GetParam(kParamPatchVolume)->InitGain("Patch Volume", r.def, r.min, r.max, 0.5, 0, "");
  }

  std::vector<std::string> typeTexts(std::begin(dsp::kEffectTypeNames), std::end(dsp::kEffectTypeNames));
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    std::snprintf(name, sizeof name, "FX %d Type", s + 1);
    plugin.GetParam(FxTypeParam(s))->InitEnum(name, 0, typeTexts, 0, "Effects");
    for (int32_t p = 0; p < dsp::kNumFxParams; ++p) {
      std::snprintf(name, sizeof name, "FX %d P%d", s + 1, p);
      const ParamRange r = range(FxKnobParam(s, p));
      plugin.GetParam(FxKnobParam(s, p))->InitDouble(name, r.def, r.min, r.max, 0.001, "", 0, "Effects");
    }
  }

  plugin.GetParam(kParamFxChainLock)->InitEnum("FX Chain Lock", 0, kOffOn, 0, "Settings");
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    std::snprintf(name, sizeof name, "FX %d Bypass", s + 1);
    plugin.GetParam(kParamFxBypassFirst + s)->InitEnum(name, 0, kOffOn, 0, "Settings");
  }
  plugin.GetParam(kParamAnalogOut)->InitEnum("Analog Out", 1, kOffOn, 0, "Settings");
  plugin.GetParam(kParamPolyphony)
      ->InitEnum("Polyphony", static_cast<int>(range(kParamPolyphony).def), {"8", "16", "24", "32"}, 0, "Settings");
  plugin.GetParam(kParamFxMasterBypass)
      ->InitEnum("FX Master Bypass", static_cast<int>(range(kParamFxMasterBypass).def), kOffOn, 0, "Settings");

  for (int32_t i = kParamCcMapFirst; i <= kParamCcMapLast; ++i) {
    std::snprintf(name, sizeof name, "CC Map: %s", plugin.GetParam(i - kParamCcMapFirst)->GetName());
    const ParamRange r = range(i);
    plugin.GetParam(i)->InitDouble(name, r.def, r.min, r.max, 1.0, "", kit::IParam::kFlagCannotAutomate, "MIDI Learn");
  }
}

}  // namespace qrvn
