/*
 * Lays out a synth voice as one flat array of integers and describes each slot with static tables
 * of range, default, storage address and display text. An index below 76 splits into operator
 * (index / 19) and row (index mod 19), while higher ones select a common row. The INIT voice is
 * built from the same tables at compile time, so a changed default reaches it without further
 * edits. The enums, the array layout and the order of the table rows have to agree, because
 * lookups go purely by position and the compiler does not compare the names.
 */
#pragma once

// One TX81Z voice as every subsystem holds it, and the two static tables that
// describe its 104 values. Pure records: no allocation, no locks, any thread.

#include <array>
#include <span>
#include <cstdint>

namespace qrvn {

inline constexpr int32_t kVoiceOperatorCount = 4;
inline constexpr int32_t kVoiceOperatorRowCount = 19;
inline constexpr int32_t kVoiceCommonParamCount = 28;
// Common values start right after the last operator row: operator 4, row 18 is 19 x 3 + 18 = 75,
// so 76 is the first free index.
inline constexpr int32_t kVoiceCommonParamBase = kVoiceOperatorCount * kVoiceOperatorRowCount;  // 76
inline constexpr int32_t kVoiceParamCount = kVoiceCommonParamBase + kVoiceCommonParamCount;     // 104

// Rows of an operator's 19 values; operator n (1..4) owns indexes 19 x (n - 1) + row.
enum VoiceOperatorRow : int32_t {
  // These are row numbers, not indexes into a voice. They need an operator through VoiceParams::Op
  // or OperatorParamIndex, and used directly they would address operator 1. Each number is also
  // the position of its descriptor in kVoiceOperatorParams, so a row can only move in both places
  // together.
  kOpOperatorEnable = 0,
  kOpWaveform = 1,
  kOpFixedFrequency = 2,
  kOpFixedFrequencyRange = 3,
  kOpFrequency = 4,
  kOpFrequencyFine = 5,
  kOpDetune = 6,
  kOpOutputLevel = 7,
  kOpKeyVelocitySensitivity = 8,
  kOpAttackRate = 9,
  kOpDecay1Rate = 10,
  kOpDecay1Level = 11,
  kOpDecay2Rate = 12,
  kOpReleaseRate = 13,
  kOpEgShift = 14,
  kOpRateScaling = 15,
  kOpLevelScaling = 16,
  kOpEgBiasSensitivity = 17,
  kOpAmplitudeModEnable = 18,
};

// Indexes of the common values in VoiceParams.
enum VoiceCommonIndex : int32_t {
  // Unlike the operator rows, these are complete indexes and go straight into operator[]. Each one
  // is 76 plus the position of its descriptor in kVoiceCommonParams: kVpTranspose is 100, which is
  // row 24 there.
  kVpAlgorithm = 76,
  kVpFeedback = 77,
  kVpLfoWave = 78,
  kVpLfoSync = 79,
  kVpLfoSpeed = 80,
  kVpLfoDelay = 81,
  kVpLfoPitchModDepth = 82,
  kVpPitchModSensitivity = 83,
  kVpLfoAmpModDepth = 84,
  kVpAmpModSensitivity = 85,
  kVpModWheelPitch = 86,
  kVpModWheelAmplitude = 87,
  kVpFootPitch = 88,
  kVpFootAmplitude = 89,
  kVpBreathPitch = 90,
  kVpBreathAmplitude = 91,
  kVpBreathPitchBias = 92,
  kVpBreathEgBias = 93,
  kVpPolyMono = 94,
  kVpPortamentoMode = 95,
  kVpPortamentoTime = 96,
  kVpPortamentoFootSwitch = 97,
  kVpSustain = 98,
  kVpPitchBendRange = 99,
  kVpTranspose = 100,
  kVpReverbRate = 101,
  kVpChorus = 102,
  kVpFootVolume = 103,
};

// Index of an operator row: operator 1..4, row 0..18.
constexpr int32_t OperatorParamIndex(int32_t op, int32_t row) {
  // The operator is counted from 1, hence the subtraction: operator 3, row 7 gives 19 x 2 + 7 =
  // 45. Nothing is range checked, and a row of 19 or more would land in the next operator's values
  // or in the common ones.
  return kVoiceOperatorRowCount * (op - 1) + row;
}

// A plain fixed record of 104 signed values, copied whole. A valid record holds
// every value within its row's range; decoders clamp and the engines rely on it.
struct VoiceParams {
  // Zero-filled on construction, which is not the INIT voice and not even a valid record, since
  // the release rate has a minimum of 1. Start from kInitVoiceParams or InitVoiceParams when a
  // playable default is wanted.
  std::array<int32_t, kVoiceParamCount> values{};

  // Unchecked access: the index must be 0..103, as a negative one turns into a huge unsigned value
  // in the cast. Use GetVoiceParam for an index that may be out of range.
  constexpr int32_t& operator[](int32_t index) { return values[static_cast<std::size_t>(index)]; }
  constexpr const int32_t& operator[](int32_t index) const {
    return values[static_cast<std::size_t>(index)];
  }
  // Operator op (1..4), row (0..18).
  constexpr int32_t& Op(int32_t op, int32_t row) { return (*this)[OperatorParamIndex(op, row)]; }
  // The const form returns the value itself, so the result stays usable after the voice changes,
  // whereas the other overload hands out a reference for writing.
  constexpr int32_t Op(int32_t op, int32_t row) const { return (*this)[OperatorParamIndex(op, row)]; }

  // Compares all 104 values exactly, including those of operators that are switched off. The name
  // is not part of the record, so two voices that differ only in name are equal.
  friend constexpr bool operator==(const VoiceParams&, const VoiceParams&) = default;
};

// Tells which packed block an address belongs to, since the same number can occur in both. None
// goes together with address -1 and is used by the operator on/off row alone.
enum class VoiceParamStorage : uint8_t { Vced = 0, Aced = 1, None = 2 };

// One table row. The text pointers and the choices span refer to static data and are not owned, so
// descriptors can be copied freely and stay usable for the whole run.
struct VoiceParamDescriptor {
  const char* identifier;
  const char* label;
  const char* group;
  VoiceParamStorage storage;
  // Operator rows use 0..12 in VCED and 0..4 in ACED, so four blocks fill 4 x 13 = 52 and 4 x 5 =
  // 20 bytes. That is exactly where the addresses of the common rows begin, at 52 and 20.
  int16_t address;  // inside the operator's block (operator rows) or the whole block; -1 = not stored
  int16_t minimum;
  int16_t maximum;
  // Indexed by operator number minus 1. The output level is the one row whose entries differ: 99
  // for OP1 and 0 for the others.
  std::array<int16_t, 4> defaults;  // OP1..OP4 for operator rows; common rows repeat their one default
  // Only the shown number shifts; the stored value and its range stay as they are. Detune is held
  // as 0..6 and shown as -3..+3, and transpose is held as 0..48 and shown as -24..+24.
  int16_t displayOffset;            // added when the value is shown
  // Look a text up with value - minimum. When the span is not empty it must hold maximum - minimum
  // + 1 entries, because nothing here checks its length against the range.
  std::span<const char* const> choices{};  // the text of each value from minimum on, when it has texts
};

// The texts of the values of the voice parameters that have them.
inline constexpr const char* kVoiceOffOn[] = {"Off", "On"};
// Eight texts for the range 0..7. The length of each of these arrays follows the range of the row
// that uses it, so widening a range means adding texts too.
inline constexpr const char* kVoiceWaveNames[] = {"W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8"};
inline constexpr const char* kVoiceFixedRanges[] = {"255Hz", "510Hz", "1kHz", "2kHz", "4kHz", "8kHz", "16kHz", "32kHz"};
inline constexpr const char* kVoiceEgShifts[] = {"Off", "48dB", "24dB", "12dB"};
// The texts already count from 1, matching the display offset of 1 on the algorithm row. Adding
// the offset before looking up a text would pick the wrong entry.
inline constexpr const char* kVoiceAlgorithms[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr const char* kVoiceLfoWaves[] = {"Saw Up", "Square", "Triangle", "S/Hold"};
inline constexpr const char* kVoicePolyMono[] = {"Poly", "Mono"};
inline constexpr const char* kVoicePortamentoModes[] = {"Full Time", "Fingered"};
inline constexpr const char* kVoiceReverbRates[] = {"Off", "1", "2", "3", "4", "5", "6", "7"};

namespace voice_params_detail {
// Builds an operator row with a separate default for each operator. Offset and choices come last
// so that plain numeric rows can omit them, but a row with texts has to spell out its offset, even
// when it is 0.
constexpr VoiceParamDescriptor Op(const char* id, const char* label, const char* group,
                                  VoiceParamStorage storage, int16_t address, int16_t min,
                                  int16_t max, int16_t d1, int16_t d2, int16_t d3, int16_t d4,
                                  int16_t displayOffset = 0, std::span<const char* const> choices = {}) {
  return VoiceParamDescriptor{id, label, group, storage, address, min, max, {d1, d2, d3, d4},
                              displayOffset, choices};
}
constexpr VoiceParamDescriptor Common(const char* id, const char* label, const char* group,
                                      VoiceParamStorage storage, int16_t address, int16_t min,
                                      int16_t max, int16_t def, int16_t displayOffset = 0,
                                      std::span<const char* const> choices = {}) {
  // The single default is repeated four times so that both kinds of row share one descriptor type
  // and reading defaults[0] is right for a common row.
  return VoiceParamDescriptor{id, label, group, storage, address, min, max, {def, def, def, def}, displayOffset,
                              choices};
}
// Short names that keep the table rows below on one line each.
constexpr auto kV = VoiceParamStorage::Vced;
constexpr auto kA = VoiceParamStorage::Aced;
constexpr auto kN = VoiceParamStorage::None;
}  // namespace voice_params_detail

// The 19 operator rows, in row order.
inline constexpr std::array<VoiceParamDescriptor, kVoiceOperatorRowCount> kVoiceOperatorParams = {{
    voice_params_detail::Op("operator_enable", "On/Off", "OP", voice_params_detail::kN, -1, 0, 1, 1, 1, 1, 1, 0, kVoiceOffOn),
    voice_params_detail::Op("waveform", "Wave Form", "OP", voice_params_detail::kA, 3, 0, 7, 0, 0, 0, 0, 0, kVoiceWaveNames),
    voice_params_detail::Op("fixed_frequency", "Fixed", "OP", voice_params_detail::kA, 0, 0, 1, 0, 0, 0, 0, 0, kVoiceOffOn),
    voice_params_detail::Op("fixed_frequency_range", "Fixed Range", "OP", voice_params_detail::kA, 1, 0, 7, 0, 0, 0, 0, 0, kVoiceFixedRanges),
    voice_params_detail::Op("frequency", "Coarse", "OP", voice_params_detail::kV, 11, 0, 63, 4, 4, 4, 4),
    voice_params_detail::Op("frequency_fine", "Fine", "OP", voice_params_detail::kA, 2, 0, 15, 0, 0, 0, 0),
    voice_params_detail::Op("detune", "Detune", "OP", voice_params_detail::kV, 12, 0, 6, 3, 3, 3, 3, -3),
    voice_params_detail::Op("output_level", "Output", "OP", voice_params_detail::kV, 10, 0, 99, 99, 0, 0, 0),
    voice_params_detail::Op("key_velocity_sensitivity", "Velocity Sens", "OP", voice_params_detail::kV, 9, 0, 7, 0, 0, 0, 0),
    voice_params_detail::Op("attack_rate", "AR", "OP EG", voice_params_detail::kV, 0, 0, 31, 31, 31, 31, 31),
    voice_params_detail::Op("decay1_rate", "D1R", "OP EG", voice_params_detail::kV, 1, 0, 31, 0, 0, 0, 0),
    voice_params_detail::Op("decay1_level", "D1L", "OP EG", voice_params_detail::kV, 4, 0, 15, 0, 0, 0, 0),
    voice_params_detail::Op("decay2_rate", "D2R", "OP EG", voice_params_detail::kV, 2, 0, 31, 0, 0, 0, 0),
    voice_params_detail::Op("release_rate", "RR", "OP EG", voice_params_detail::kV, 3, 1, 15, 15, 15, 15, 15),
    voice_params_detail::Op("eg_shift", "EG Shift", "OP EG", voice_params_detail::kA, 4, 0, 3, 0, 0, 0, 0, 0, kVoiceEgShifts),
    voice_params_detail::Op("rate_scaling", "Key Rate Scaling", "OP Scaling", voice_params_detail::kV, 6, 0, 3, 0, 0, 0, 0),
    voice_params_detail::Op("level_scaling", "Key Level Scaling", "OP Scaling", voice_params_detail::kV, 5, 0, 99, 0, 0, 0, 0),
    voice_params_detail::Op("eg_bias_sensitivity", "Breath EG Bias Sens", "OP Scaling", voice_params_detail::kV, 7, 0, 7, 0, 0, 0, 0),
    voice_params_detail::Op("amplitude_mod_enable", "Amp Mod Enable", "LFO", voice_params_detail::kV, 8, 0, 1, 0, 0, 0, 0, 0, kVoiceOffOn),
}};

// The 28 common rows; row r describes VoiceParams index 76 + r.
inline constexpr std::array<VoiceParamDescriptor, kVoiceCommonParamCount> kVoiceCommonParams = {{
    voice_params_detail::Common("algorithm", "Algorithm", "Algorithm", voice_params_detail::kV, 52, 0, 7, 0, 1, kVoiceAlgorithms),
    voice_params_detail::Common("feedback", "Feedback", "Algorithm", voice_params_detail::kV, 53, 0, 7, 0),
    voice_params_detail::Common("lfo_wave", "LFO Wave", "LFO", voice_params_detail::kV, 59, 0, 3, 0, 0, kVoiceLfoWaves),
    voice_params_detail::Common("lfo_sync", "LFO Sync", "LFO", voice_params_detail::kV, 58, 0, 1, 0, 0, kVoiceOffOn),
    voice_params_detail::Common("lfo_speed", "LFO Speed", "LFO", voice_params_detail::kV, 54, 0, 99, 0),
    voice_params_detail::Common("lfo_delay", "LFO Delay", "LFO", voice_params_detail::kV, 55, 0, 99, 0),
    voice_params_detail::Common("lfo_pitch_mod_depth", "LFO Pitch Depth", "LFO", voice_params_detail::kV, 56, 0, 99, 0),
    voice_params_detail::Common("pitch_mod_sensitivity", "LFO Pitch Sens", "LFO", voice_params_detail::kV, 60, 0, 7, 0),
    voice_params_detail::Common("lfo_amp_mod_depth", "LFO Amp Depth", "LFO", voice_params_detail::kV, 57, 0, 99, 0),
    voice_params_detail::Common("amp_mod_sensitivity", "LFO Amp Sens", "LFO", voice_params_detail::kV, 61, 0, 3, 0),
    voice_params_detail::Common("mod_wheel_pitch", "MW Pitch Range", "Mod Wheel", voice_params_detail::kV, 71, 0, 99, 0),
    voice_params_detail::Common("mod_wheel_amplitude", "MW Amp Range", "Mod Wheel", voice_params_detail::kV, 72, 0, 99, 0),
    voice_params_detail::Common("foot_pitch", "FC Pitch Range", "Foot Control", voice_params_detail::kA, 21, 0, 99, 0),
    voice_params_detail::Common("foot_amplitude", "FC Amp Range", "Foot Control", voice_params_detail::kA, 22, 0, 99, 0),
    voice_params_detail::Common("breath_pitch", "BC Pitch Range", "Breath Control", voice_params_detail::kV, 73, 0, 99, 0),
    voice_params_detail::Common("breath_amplitude", "BC Amp Range", "Breath Control", voice_params_detail::kV, 74, 0, 99, 0),
    voice_params_detail::Common("breath_pitch_bias", "BC Pitch Bias", "Breath Control", voice_params_detail::kV, 75, 0, 99, 50),
    voice_params_detail::Common("breath_eg_bias", "BC EG Bias", "Breath Control", voice_params_detail::kV, 76, 0, 99, 0),
    voice_params_detail::Common("poly_mono", "Poly/Mono", "Portamento", voice_params_detail::kV, 63, 0, 1, 0, 0, kVoicePolyMono),
    voice_params_detail::Common("portamento_mode", "Porta Mode", "Portamento", voice_params_detail::kV, 65, 0, 1, 0, 0, kVoicePortamentoModes),
    voice_params_detail::Common("portamento_time", "Porta Time", "Portamento", voice_params_detail::kV, 66, 0, 99, 0),
    voice_params_detail::Common("portamento_foot_switch", "Porta Foot SW", "Portamento", voice_params_detail::kV, 69, 0, 1, 0, 0, kVoiceOffOn),
    voice_params_detail::Common("sustain", "Sustain", "Portamento", voice_params_detail::kV, 68, 0, 1, 0, 0, kVoiceOffOn),
    voice_params_detail::Common("pitch_bend_range", "Bend Range", "Misc", voice_params_detail::kV, 64, 0, 12, 2),
    voice_params_detail::Common("transpose", "Transpose Middle C", "Misc", voice_params_detail::kV, 62, 0, 48, 24, -24),
    voice_params_detail::Common("reverb_rate", "Reverb Rate", "Misc", voice_params_detail::kA, 20, 0, 7, 0, 0, kVoiceReverbRates),
    voice_params_detail::Common("chorus", "Chorus", "Misc", voice_params_detail::kV, 70, 0, 1, 0, 0, kVoiceOffOn),
    voice_params_detail::Common("foot_volume", "Foot Volume", "Misc", voice_params_detail::kV, 67, 0, 99, 99),
}};

// The descriptor row of voice parameter index 0..103 (operator rows by index mod 19,
// common rows by index - 76). Indexes outside 0..103 are clamped into range.
constexpr const VoiceParamDescriptor& VoiceParamDescriptorOf(int32_t index) {
  // Clamping means the returned reference always points at a real table row: -1 gives the operator
  // on/off row and 200 gives foot volume, the last common row. Callers that must tell a bad index
  // apart have to test it themselves.
  if (index < 0) index = 0;
  if (index >= kVoiceParamCount) index = kVoiceParamCount - 1;
  if (index < kVoiceCommonParamBase) {
    // The remainder drops the operator, so indexes 7, 26, 45 and 64 all yield the output level
    // row. The descriptor therefore does not say which operator was asked for.
    return kVoiceOperatorParams[static_cast<std::size_t>(index % kVoiceOperatorRowCount)];
  }
  return kVoiceCommonParams[static_cast<std::size_t>(index - kVoiceCommonParamBase)];
}

// Default (INIT VOICE) value of voice parameter index 0..103.
constexpr int32_t VoiceParamDefault(int32_t index) {
  const VoiceParamDescriptor& d = VoiceParamDescriptorOf(index);
  // Tests the original index, not the clamped one. A negative index must skip this branch, since
  // -20 / 19 is -1 and would read before the array.
  if (index >= 0 && index < kVoiceCommonParamBase) {
    // The quotient is the operator number minus 1: index 7 reads the OP1 default 99, while index
    // 26 gives 26 / 19 = 1 and reads the OP2 default 0.
    return d.defaults[static_cast<std::size_t>(index / kVoiceOperatorRowCount)];
  }
  // Reached by common rows and by indexes outside 0..103. The latter get the default of the
  // clamped row, so 104 returns 99 from foot volume, where GetVoiceParam would return 0.
  return d.defaults[0];
}

// The INIT VOICE: every value at its default.
constexpr VoiceParams MakeInitVoiceParams() {
  VoiceParams v;
  for (int32_t i = 0; i < kVoiceParamCount; ++i) v[i] = VoiceParamDefault(i);
  return v;
}
// Evaluated by the compiler, so it needs no start-up code and can be used by other constant
// initializers. An out-of-range table access while building it would stop compilation.
inline constexpr VoiceParams kInitVoiceParams = MakeInitVoiceParams();
// Exactly ten characters before the terminator, which fills a hardware name without padding.
inline constexpr char kInitVoiceName[] = "INIT VOICE";

// Writes the INIT VOICE defaults into all 104 values.
void InitVoiceParams(VoiceParams& out);

// The value at index, or 0 when index is outside 0..103.
int32_t GetVoiceParam(const VoiceParams& voice, int32_t index);

}  // namespace qrvn
