#pragma once

// Pure computations that turn a voice and the controller state of the part
// playing it into OPZ register values: operator and channel bytes, operator
// total levels, LFO depth bytes, and the pitch of a voice with its key code.
// None of them keeps state; all are safe on the audio thread.

#include <array>
#include <cstdint>

#include "engine/part_state.h"
#include "tx81z/voice_params.h"

namespace qrvn {

class OpzChipBank;

inline constexpr double kChipRate = 55930.390625;  // 3.579545 MHz / 64
inline constexpr int32_t kControlTick = 584;        // chip samples per control tick

// Coarse frequency 0..63 -> {multiple, detune 2}.
extern const uint8_t kRatioTable[64][2];
// lfo_speed 0..99 -> LFO rate register.
extern const uint8_t kSpeedTable[100];
// Velocity curve; indexes 1..127 are used.
extern const uint8_t kVelocityTable[128];
// Attenuation curve for volumes and EG bias.
extern const uint8_t kVolumeTable[256];
// AM depth curve.
extern const uint8_t kAmDepthTable[256];
// Key level scaling by (note - 24) / 3.
extern const uint8_t kKeyLevelScalingTable[29];
// Breath pitch bias step by distance from 50.
extern const uint8_t kBreathPitchBiasTable[50];
// Carrier compensation by algorithm 0..7 and operator 1..4 (column 0 = OP1).
extern const uint8_t kCarrierAdjustTable[8][4];
// Detune in 64ths of a semitone by note range 0..23 and Performance detune 0..14 (7 = none).
extern const int8_t kDetuneTable[24][15];
// Pitch bend in 64ths of a semitone by bend range 0..12 and bend position 0..127.
extern const std::array<std::array<int16_t, 128>, 13> kPitchBendTable;

// Chip operator slot of voice operator 1..4 (OP1 in slot 3, OP4 in slot 0).
constexpr int32_t OperatorSlot(int32_t op) {
  constexpr int32_t kSlots[4] = {3, 1, 2, 0};
  return kSlots[(op - 1) & 3];
}

// Adds or removes whole octaves until x lies in 13..108 (below 109).
int32_t FoldNote(int32_t x);
double FoldPitch(double x);
// 0..99 -> 0..255.
constexpr int32_t Scale99(int32_t x) { return (x * 165) >> 6; }
// 0..1 -> 0..127 (truncation of x * 127 + 0.5, limited).
int32_t ControllerTo127(double x);

// Operator register bytes of operator 1..4.
uint8_t MakeDetuneMultipleByte(const VoiceParams& voice, int32_t op);     // 0x40
uint8_t MakeRateScalingAttackByte(const VoiceParams& voice, int32_t op);  // 0x80
uint8_t MakeAmDecay1Byte(const VoiceParams& voice, int32_t op);           // 0xA0
uint8_t MakeDetune2Decay2Byte(const VoiceParams& voice, int32_t op);      // 0xC0
uint8_t MakeSustainReleaseByte(const VoiceParams& voice, int32_t op);     // 0xE0
// Channel register bytes.
uint8_t MakeFeedbackAlgorithmByte(const VoiceParams& voice);  // 0x20 + channel (right switch set)
uint8_t MakeLfoSensitivityByte(const VoiceParams& voice);     // 0x38 + channel (LFO 1)
uint8_t MakeLfoWaveSyncByte(const VoiceParams& voice);        // 0x1B (LFO 1)

// Writes the operator and channel registers of a whole voice to the voices of a
// 32-bit mask (bit k = voice k, limited to the active chips). Total levels, key
// codes and the LFO registers are left alone.
void WriteVoiceToChannels(const VoiceParams& voice, OpzChipBank& bank, uint32_t voiceMask);

using OperatorLevels = std::array<uint8_t, 4>;  // total levels, OP1 first

// Total levels of the four operators. partVolume 0..99 or -1 (unused);
// velocityLevel and volumeAttenuation -1 when unused.
OperatorLevels ComputeOperatorLevels(const VoiceParams& voice, int32_t key, int32_t velocity,
                                     double foot, int32_t volumeController, double breath,
                                     int32_t partVolume, int32_t noteShift, int32_t velocityLevel,
                                     int32_t extraAttenuation, int32_t volumeAttenuation);

int32_t VelocityLevelOffset(int32_t x, int32_t sensitivity);

struct LfoDepths {
  uint8_t am = 0;      // AM depth byte 0..127
  uint8_t pm = 0;      // PM depth byte 0..127
  int32_t fullPm = 0;  // PM sum 0..255
};
// delayScale 0..255 scales the voice's own LFO depths (LFO delay).
LfoDepths ComputeLfoDepths(const PartState& part, int32_t delayScale);

// Pitch of a voice in semitones (60 = middle C). detune 0..14, 7 = none.
double ComputeVoicePitch(const VoiceParams& voice, double key, double masterTuneCents,
                         double pitchBend, double breath, int32_t noteShift, int32_t detune);

struct KeyCode {
  uint8_t code = 0;      // 0..126, block in bits 6..4, gappy note code in 3..0
  uint8_t fraction = 0;  // 0..63
};
KeyCode NoteToKeyCode(double pitch);

// MIDI value 0..127 -> 0..99.
int32_t MidiValueTo99(int32_t v);

}  // namespace qrvn
