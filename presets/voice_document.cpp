/*
 * Converts voice and effect values between parameter arrays and JSON objects, and assembles whole
 * voice documents from the parts. VoiceParamKey and EffectParamKey supply the keys for both
 * directions, so a changed key makes older values go unnoticed and fall back to defaults. Reading
 * is tolerant: a missing or non-numeric value keeps its default, and numbers are brought into
 * range. Effect types are also rescaled on the way in and out, so that stored values do not depend
 * on how many types exist.
 */
#include "presets/voice_document.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effects/effect_types.h"

namespace qrvn {

using nlohmann::json;

// Indices below kVoiceCommonParamBase run operator by operator, the rest are common to the voice.
// With 19 rows to an operator, index 20 gives "op2." and the identifier of row 1. An index out of
// range gives an empty key.
std::string VoiceParamKey(int32_t index) {
  if (index < 0 || index >= kVoiceParamCount) return {};
  if (index < kVoiceCommonParamBase) {
    return "op" + std::to_string(index / kVoiceOperatorRowCount + 1) + "." +
           kVoiceOperatorParams[static_cast<size_t>(index % kVoiceOperatorRowCount)].identifier;
  }
  return std::string("voice.") + kVoiceCommonParams[static_cast<size_t>(index - kVoiceCommonParamBase)].identifier;
}

// k 0 is the slot's type and k 1 upward its parameters, so the numbers in the key lag by one: (1,
// 0) gives "fx2.type" and (1, 3) gives "fx2.p2". This is why k may equal kNumFxParams.
std::string EffectParamKey(int32_t slot, int32_t k) {
  if (slot < 0 || slot >= dsp::kNumFxSlots || k < 0 || k > dsp::kNumFxParams) return {};
  const std::string prefix = "fx" + std::to_string(slot + 1);
  return k == 0 ? prefix + ".type" : prefix + ".p" + std::to_string(k - 1);
}

// Shortens a name without splitting a UTF-8 character. With maxBytes 5, "abcd" followed by a
// two-byte character is 6 bytes long; byte 5 is a continuation, so the cut moves back to 4 and
// leaves "abcd".
std::string CutNameBytes(std::string_view name, size_t maxBytes) {
  if (name.size() <= maxBytes) return std::string(name);
  size_t n = maxBytes;
  // The first byte left out continues a character that began before the cut:
  // drop that character's leading bytes too (a UTF-8 character has at most 4).
  for (int back = 0; back < 3 && n > 0 && (static_cast<uint8_t>(name[n]) & 0xC0) == 0x80; ++back) --n;
  // Still on a continuation byte after stepping back, so no character start was found within
  // reach.
  if ((static_cast<uint8_t>(name[n]) & 0xC0) == 0x80) n = maxBytes;  // not UTF-8 here: a plain byte cut
  return std::string(name.substr(0, n));
}

// The caller must have checked that the value is a number. Whatever does not fit an int32_t
// becomes 0 rather than the nearest limit.
int32_t RoundedInt32(const json& number) {
  if (number.is_number_integer()) {
    if (number.is_number_unsigned()) {
      const uint64_t u = number.get<uint64_t>();
      return u > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(u);
    }
    const int64_t v = number.get<int64_t>();
    return (v < INT32_MIN || v > INT32_MAX) ? 0 : static_cast<int32_t>(v);
  }
  const double r = std::round(number.get<double>());  // halves away from zero
  // The range is tested before the cast, since converting a double that does not fit is undefined.
  // NaN fails both comparisons and gives 0 too.
  return (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int32_t>(r) : 0;
}

// Starts from the Init voice and overwrites only what the JSON holds as numbers, so a partial
// object still gives a complete voice.
VoiceParams VoiceValuesFromJson(const json& voice) {
  VoiceParams v = kInitVoiceParams;
  if (!voice.is_object()) return v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    const auto it = voice.find(VoiceParamKey(i));
    if (it == voice.end() || !it->is_number()) continue;
    const VoiceParamDescriptor& d = VoiceParamDescriptorOf(i);
    // With a range of 0..99, 120 becomes 99, but 3000000000 becomes 0 because RoundedInt32 has
    // already turned it into 0.
    v[i] = std::clamp<int32_t>(RoundedInt32(*it), d.minimum, d.maximum);
  }
  return v;
}

json VoiceValuesToJson(const VoiceParams& values) {
  json out = json::object();
  for (int32_t i = 0; i < kVoiceParamCount; ++i) out[VoiceParamKey(i)] = values[i];
  return out;
}

namespace {

// A document keeps a slot's type as type / 15 ("fx1.type": 0.6666 is type
// 10), whatever number of values the type parameter has, so that every
// document reads the same types in every version (a type above 15 would be
// stored above 1). The type parameter's normalised value is type / its
// steps: the two differ by this factor, exactly 1 while it has 16 values.
constexpr double kStoredTypeScale = 15.0;
// With 21 types the factor would be 15 / 20 = 0.75: type 10 is stored as 10 / 15 = 0.6667, and
// 0.6667 * 0.75 = 0.5, which is 10 / 20.
constexpr double kStoredToParam = kStoredTypeScale / (dsp::kEffectTypeChoices - 1);

// NaN is caught first because it compares false with both limits and would pass through the clamp.
// The clamp comes after the scaling, since a stored value may rightly exceed 1.
double TypeValueFromStored(double stored) {
  return std::isnan(stored) ? 0.0 : std::clamp(stored * kStoredToParam, 0.0, 1.0);
}

// Not clamped: of 21 types, type 18 has the value 0.9 and is stored as 1.2, which
// TypeValueFromStored turns back into 0.9.
double StoredFromTypeValue(double value) { return value / kStoredToParam; }

}  // namespace

// Values not found in the JSON come from defaults, and so does the whole result when effects is
// not an object. A NaN counts as a number and gives 0, not the default.
EffectValues EffectValuesFromJson(const json& effects, const EffectValues& defaults) {
  EffectValues v = defaults;
  if (!effects.is_object()) return v;
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    for (int32_t k = 0; k <= dsp::kNumFxParams; ++k) {
      const auto it = effects.find(EffectParamKey(s, k));
      if (it == effects.end() || !it->is_number()) continue;
      const double x = it->get<double>();
      v[static_cast<size_t>(dsp::EffectValueIndex(s, k))] =
          k == 0 ? TypeValueFromStored(x) : (std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0));
    }
  }
  return v;
}

json EffectValuesToJson(const EffectValues& values) {
  json out = json::object();
  for (int32_t s = 0; s < dsp::kNumFxSlots; ++s) {
    for (int32_t k = 0; k <= dsp::kNumFxParams; ++k) {
      const double v = values[static_cast<size_t>(dsp::EffectValueIndex(s, k))];
      // Only the type is rescaled; parameters are stored as they are.
      out[EffectParamKey(s, k)] = k == 0 ? StoredFromTypeValue(v) : v;
    }
  }
  return out;
}

// The double braces make an object with one member; single braces would make an array of two
// elements.
json MakePatchJson(double volumeDb) { return json{{"volumeDb", volumeDb}}; }

// voice and effects are taken over unchecked, so they should already have the form
// VoiceValuesToJson and EffectValuesToJson produce. Only the name is adjusted, cut to the default
// limit of CutNameBytes.
json MakeVoiceDocumentJson(std::string_view name, json voice, double patchVolumeDb, json effects) {
  json doc = json::object();
  doc["format"] = kVoiceDocumentFormat;
  doc["formatVersion"] = kVoiceDocumentFormatVersion;
  doc["kind"] = kVoiceDocumentKind;
  doc["createdWith"] = {{"name", "Quorvane"}, {"version", kProgramVersion}};
  doc["name"] = CutNameBytes(name);
  doc["voice"] = std::move(voice);
  doc["patch"] = MakePatchJson(patchVolumeDb);
  doc["effects"] = std::move(effects);
  return doc;
}

// The document of the Init voice as JSON text; the line break after the opening delimiter is plain
// whitespace to a parser. The readers above look values up by exact key, so a key spelled
// differently here from what VoiceParamKey or EffectParamKey builds is passed over without an
// error and the default stays. The effect types are 0.0, which means type 0 whatever the scale
// factor is.
const char* const kInitVoiceDocument = R"QVV(
{
  "createdWith": {"name": "Quorvane", "version": "0.1.0"},
  "effects": {
    "fx1.type": 0.0,
    "fx1.p0": 0.0,
    "fx1.p1": 0.0,
    "fx1.p2": 0.0,
    "fx1.p3": 0.0,
    "fx1.p4": 0.0,
    "fx1.p5": 0.0,
    "fx1.p6": 0.0,
    "fx1.p7": 0.0,
    "fx2.type": 0.0,
    "fx2.p0": 0.0,
    "fx2.p1": 0.0,
    "fx2.p2": 0.0,
    "fx2.p3": 0.0,
    "fx2.p4": 0.0,
    "fx2.p5": 0.0,
    "fx2.p6": 0.0,
    "fx2.p7": 0.0,
    "fx3.type": 0.0,
    "fx3.p0": 0.0,
    "fx3.p1": 0.0,
    "fx3.p2": 0.0,
    "fx3.p3": 0.0,
    "fx3.p4": 0.0,
    "fx3.p5": 0.0,
    "fx3.p6": 0.0,
    "fx3.p7": 0.0,
    "fx4.type": 0.0,
    "fx4.p0": 0.0,
    "fx4.p1": 0.0,
    "fx4.p2": 0.0,
    "fx4.p3": 0.0,
    "fx4.p4": 0.0,
    "fx4.p5": 0.0,
    "fx4.p6": 0.0,
    "fx4.p7": 0.0,
    "fx5.type": 0.0,
    "fx5.p0": 0.0,
    "fx5.p1": 0.0,
    "fx5.p2": 0.0,
    "fx5.p3": 0.0,
    "fx5.p4": 0.0,
    "fx5.p5": 0.0,
    "fx5.p6": 0.0,
    "fx5.p7": 0.0
  },
  "format": "com.quorvane.voice",
  "formatVersion": 1,
  "kind": "voice",
  "name": "Init",
  "patch": {"volumeDb": 0.0},
  "voice": {
    "op1.operator_enable": 1,
    "op1.waveform": 0,
    "op1.fixed_frequency": 0,
    "op1.fixed_frequency_range": 0,
    "op1.frequency": 4,
    "op1.frequency_fine": 0,
    "op1.detune": 3,
    "op1.output_level": 99,
    "op1.key_velocity_sensitivity": 0,
    "op1.attack_rate": 31,
    "op1.decay1_rate": 0,
    "op1.decay1_level": 0,
    "op1.decay2_rate": 0,
    "op1.release_rate": 15,
    "op1.eg_shift": 0,
    "op1.rate_scaling": 0,
    "op1.level_scaling": 0,
    "op1.eg_bias_sensitivity": 0,
    "op1.amplitude_mod_enable": 0,
    "op2.operator_enable": 1,
    "op2.waveform": 0,
    "op2.fixed_frequency": 0,
    "op2.fixed_frequency_range": 0,
    "op2.frequency": 4,
    "op2.frequency_fine": 0,
    "op2.detune": 3,
    "op2.output_level": 0,
    "op2.key_velocity_sensitivity": 0,
    "op2.attack_rate": 31,
    "op2.decay1_rate": 0,
    "op2.decay1_level": 0,
    "op2.decay2_rate": 0,
    "op2.release_rate": 15,
    "op2.eg_shift": 0,
    "op2.rate_scaling": 0,
    "op2.level_scaling": 0,
    "op2.eg_bias_sensitivity": 0,
    "op2.amplitude_mod_enable": 0,
    "op3.operator_enable": 1,
    "op3.waveform": 0,
    "op3.fixed_frequency": 0,
    "op3.fixed_frequency_range": 0,
    "op3.frequency": 4,
    "op3.frequency_fine": 0,
    "op3.detune": 3,
    "op3.output_level": 0,
    "op3.key_velocity_sensitivity": 0,
    "op3.attack_rate": 31,
    "op3.decay1_rate": 0,
    "op3.decay1_level": 0,
    "op3.decay2_rate": 0,
    "op3.release_rate": 15,
    "op3.eg_shift": 0,
    "op3.rate_scaling": 0,
    "op3.level_scaling": 0,
    "op3.eg_bias_sensitivity": 0,
    "op3.amplitude_mod_enable": 0,
    "op4.operator_enable": 1,
    "op4.waveform": 0,
    "op4.fixed_frequency": 0,
    "op4.fixed_frequency_range": 0,
    "op4.frequency": 4,
    "op4.frequency_fine": 0,
    "op4.detune": 3,
    "op4.output_level": 0,
    "op4.key_velocity_sensitivity": 0,
    "op4.attack_rate": 31,
    "op4.decay1_rate": 0,
    "op4.decay1_level": 0,
    "op4.decay2_rate": 0,
    "op4.release_rate": 15,
    "op4.eg_shift": 0,
    "op4.rate_scaling": 0,
    "op4.level_scaling": 0,
    "op4.eg_bias_sensitivity": 0,
    "op4.amplitude_mod_enable": 0,
    "voice.algorithm": 0,
    "voice.feedback": 0,
    "voice.lfo_wave": 0,
    "voice.lfo_sync": 0,
    "voice.lfo_speed": 0,
    "voice.lfo_delay": 0,
    "voice.lfo_pitch_mod_depth": 0,
    "voice.pitch_mod_sensitivity": 0,
    "voice.lfo_amp_mod_depth": 0,
    "voice.amp_mod_sensitivity": 0,
    "voice.mod_wheel_pitch": 0,
    "voice.mod_wheel_amplitude": 0,
    "voice.foot_pitch": 0,
    "voice.foot_amplitude": 0,
    "voice.breath_pitch": 0,
    "voice.breath_amplitude": 0,
    "voice.breath_pitch_bias": 50,
    "voice.breath_eg_bias": 0,
    "voice.poly_mono": 0,
    "voice.portamento_mode": 0,
    "voice.portamento_time": 0,
    "voice.portamento_foot_switch": 0,
    "voice.sustain": 0,
    "voice.pitch_bend_range": 2,
    "voice.transpose": 24,
    "voice.reverb_rate": 0,
    "voice.chorus": 0,
    "voice.foot_volume": 99
  }
}
)QVV";

}  // namespace qrvn
