#pragma once
// The voice document (".qvv"): one single voice as named integers, its Patch
// Volume and the settings of the five effect slots. Building, checking and
// reading one never fails: wrong types fall back to defaults and numbers out
// of range are clamped. Applying a document to the live parameters belongs to
// the plug-in object.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "effects/effect_chain.h"
#include "quorvane_build_info.h"
#include "library/preset_tags.h"  // IsVoiceDocument
#include "tx81z/voice_params.h"

namespace qrvn {

using EffectValues = dsp::EffectValues;

inline constexpr const char* kProgramVersion = build_info::kVersion;
inline constexpr char kVoiceDocumentFormat[] = "com.quorvane.voice";
inline constexpr char kVoiceDocumentKind[] = "voice";
inline constexpr int32_t kVoiceDocumentFormatVersion = 1;
inline constexpr size_t kVoiceDocumentNameBytes = 10;
inline constexpr char kNotAVoiceFileText[] = "Not a Quorvane voice file (.qvv)";

// "op1.attack_rate" .. "op4.amplitude_mod_enable", "voice.algorithm" ..
// "voice.foot_volume"; empty outside 0..103.
std::string VoiceParamKey(int32_t index);
// "fx1.type", "fx1.p0" .. "fx5.p7"; empty outside slot 0..4, k 0..8.
std::string EffectParamKey(int32_t slot, int32_t k);

// The first maxBytes bytes of a UTF-8 name, shortened further so that no
// character is cut in two.
std::string CutNameBytes(std::string_view name, size_t maxBytes = kVoiceDocumentNameBytes);

// A number rounded half away from zero; 0 outside the 32-bit range.
int32_t RoundedInt32(const nlohmann::json& number);

// The 104 values of a "voice" object: a number member is rounded and clamped
// to its row's range, anything else takes the row's default.
VoiceParams VoiceValuesFromJson(const nlohmann::json& voice);
// 104 integer members keyed by VoiceParamKey.
nlohmann::json VoiceValuesToJson(const VoiceParams& values);
// Number members replace the defaults, clamped to 0..1. A slot's type is
// stored as type / 15 in every document.
EffectValues EffectValuesFromJson(const nlohmann::json& effects, const EffectValues& defaults);
// 45 floating-point members keyed by EffectParamKey (a type as type / 15).
nlohmann::json EffectValuesToJson(const EffectValues& values);
nlohmann::json MakePatchJson(double volumeDb);

// The document around already built members; the name is cut to 10 bytes.
nlohmann::json MakeVoiceDocumentJson(std::string_view name, nlohmann::json voice, double patchVolumeDb,
                                     nlohmann::json effects);

// The Init voice carried in the program ("builtin:init").
extern const char* const kInitVoiceDocument;

}  // namespace qrvn
