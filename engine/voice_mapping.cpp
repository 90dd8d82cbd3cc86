/*
 * Converts the values of a voice into the bytes, levels, depths and key codes the chip takes,
 * using lookup tables and integer arithmetic whose rounding is part of the result. The Make
 * functions each pack one register byte, and WriteVoiceToChannels sends these to a set of voices.
 * Levels, LFO depths and pitch also depend on the controllers, so they have Compute functions that
 * return values for the caller to write. Pitch takes two steps: ComputeVoicePitch gives semitones,
 * and NoteToKeyCode splits them into the chip's key code and fraction.
 */
#include "engine/voice_mapping.h"

#include <algorithm>
#include <cmath>

#include "engine/opz_chip_bank.h"

namespace qrvn {

// The byte for register 0x18 by LFO speed 0..99; speed 50 gives 223. The index must be limited
// before the lookup.
const uint8_t kSpeedTable[100] = {
    0, 31, 74, 89, 106, 114, 125, 133, 138, 144, 148, 153, 157, 161, 165, 167,
    171, 173, 176, 178, 181, 184, 185, 188, 189, 191, 194, 195, 197, 198, 200, 201,
    203, 205, 206, 207, 208, 210, 211, 212, 213, 214, 216, 217, 218, 219, 220, 221,
    222, 223, 223, 225, 226, 226, 227, 228, 229, 230, 231, 231, 232, 233, 234, 234,
    235, 236, 237, 237, 238, 238, 239, 240, 240, 241, 242, 242, 243, 244, 244, 245,
    246, 246, 247, 247, 248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 253,
    254, 255, 255, 255,
};

// Higher velocity gives a smaller value, because the result ends up as attenuation: 127 gives 0.
// Entry 0 is not reached from ComputeOperatorLevels, which raises velocity 0 to 1.
const uint8_t kVelocityTable[128] = {
    254, 192, 180, 174, 168, 162, 158, 152, 148, 144, 141, 138, 134, 130, 128, 125,
    122, 119, 116, 114, 112, 109, 107, 105, 103, 101, 99, 97, 95, 93, 92, 90,
    88, 86, 85, 83, 82, 81, 79, 78, 76, 75, 74, 72, 71, 70, 68, 67,
    66, 65, 64, 63, 62, 60, 59, 58, 57, 56, 55, 54, 53, 52, 50, 49,
    48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33,
    32, 31, 30, 29, 28, 27, 26, 26, 25, 24, 23, 22, 22, 21, 20, 19,
    18, 18, 17, 16, 16, 15, 14, 14, 13, 12, 12, 11, 11, 10, 9, 9,
    8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0,
};

// Maps a linear attenuation of 0..255 to the half steps of total level that ComputeOperatorLevels
// adds up. It serves both the volume and the breath EG bias.
const uint8_t kVolumeTable[256] = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 9, 9,
    9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13,
    13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17, 17,
    17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 21, 21, 21,
    21, 22, 22, 22, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 26, 26,
    26, 27, 27, 27, 28, 28, 28, 29, 29, 29, 30, 30, 30, 31, 31, 32,
    32, 32, 33, 33, 33, 34, 34, 34, 35, 35, 36, 36, 36, 37, 37, 38,
    38, 38, 39, 39, 40, 40, 41, 41, 42, 42, 42, 43, 43, 44, 44, 45,
    45, 46, 46, 47, 47, 48, 48, 49, 49, 50, 50, 51, 51, 52, 53, 53,
    54, 54, 55, 56, 56, 57, 57, 58, 59, 59, 60, 61, 61, 62, 63, 64,
    64, 65, 66, 66, 67, 68, 69, 70, 70, 71, 72, 73, 74, 75, 76, 77,
    78, 79, 80, 81, 82, 83, 84, 85, 86, 88, 89, 90, 91, 93, 94, 96,
    97, 98, 100, 102, 103, 105, 107, 109, 111, 113, 115, 117, 120, 122, 125, 128,
    130, 134, 137, 141, 145, 149, 154, 160, 166, 173, 181, 192, 205, 224, 255, 255,
};

// Its largest entry is 127, which leaves bit 7 clear. The amplitude depth needs that, since the
// pitch depth goes to the same register with bit 7 set.
const uint8_t kAmDepthTable[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6,
    6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8,
    8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10,
    10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 13, 13,
    13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 16,
    16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 19,
    19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 21, 22, 22, 22,
    22, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26,
    27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 30, 30, 30, 31, 31, 32,
    32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 37, 37, 38, 38,
    39, 39, 40, 40, 41, 41, 42, 42, 43, 44, 44, 45, 45, 46, 47, 48,
    48, 49, 50, 51, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 64,
    65, 67, 68, 70, 72, 74, 77, 80, 83, 86, 90, 96, 102, 112, 127, 127,
};

// One entry for every three notes from 24 up. Note 108 is the highest after folding and uses the
// last one, (108 - 24) / 3 = 28.
const uint8_t kKeyLevelScalingTable[29] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 14, 16, 19, 23, 28,
    33, 39, 47, 57, 67, 80, 95, 113, 134, 160, 190, 224, 255,
};

// Indexed by the distance of the bias from its centre, 50. Bias 0 is 50 away and shares the last
// entry with distance 49.
const uint8_t kBreathPitchBiasTable[50] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17,
    20, 23, 26, 28, 31, 35, 39, 42, 46, 50, 54, 58, 62, 67, 72, 78,
    82, 88, 93, 98, 105, 110, 117, 123, 129, 136, 142, 149, 156, 164, 171, 179,
    187, 194,
};

// For each coarse frequency, the chip's multiple (0..15) and its detune 2 (0..3). The two halves
// go to different registers, so a change of coarse frequency has to rewrite both the 0x40 and the
// 0xC0 byte.
const uint8_t kRatioTable[64][2] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
    {2, 0}, {2, 1}, {3, 0}, {2, 2}, {2, 3}, {4, 0}, {3, 1}, {3, 2},
    {5, 0}, {3, 3}, {4, 1}, {6, 0}, {4, 2}, {4, 3}, {7, 0}, {5, 1},
    {5, 2}, {8, 0}, {6, 1}, {5, 3}, {9, 0}, {6, 2}, {7, 1}, {10, 0},
    {6, 3}, {7, 2}, {11, 0}, {8, 1}, {12, 0}, {7, 3}, {8, 2}, {9, 1},
    {13, 0}, {8, 3}, {14, 0}, {9, 2}, {10, 1}, {15, 0}, {11, 1}, {9, 3},
    {10, 2}, {12, 1}, {11, 2}, {10, 3}, {13, 1}, {12, 2}, {11, 3}, {14, 1},
    {13, 2}, {12, 3}, {15, 1}, {14, 2}, {13, 3}, {15, 2}, {14, 3}, {15, 3},
};

// Offsets in 64ths of a semitone: one row per four semitones from pitch 13 up, one column per
// detune 0..14. Column 7 is no detune, and the spread narrows as the pitch rises.
const int8_t kDetuneTable[24][15] = {
    {-17, -15, -12, -10, -8, -5, -3, 0, 2, 4, 7, 9, 12, 14, 17},
    {-17, -15, -12, -10, -7, -5, -3, 0, 2, 4, 7, 9, 11, 14, 16},
    {-16, -14, -12, -10, -7, -5, -3, 0, 2, 4, 6, 9, 11, 13, 16},
    {-16, -14, -12, -9, -7, -5, -3, 0, 2, 4, 6, 9, 11, 13, 15},
    {-16, -13, -11, -9, -7, -5, -2, 0, 2, 4, 6, 8, 10, 13, 15},
    {-15, -13, -11, -9, -7, -5, -2, 0, 2, 4, 6, 8, 10, 12, 14},
    {-15, -13, -11, -9, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12, 14},
    {-14, -12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12, 14},
    {-14, -12, -10, -8, -6, -4, -2, 0, 1, 3, 5, 7, 9, 11, 13},
    {-13, -12, -10, -8, -6, -4, -2, 0, 1, 3, 5, 7, 9, 11, 13},
    {-13, -11, -9, -8, -6, -4, -2, 0, 1, 3, 5, 7, 9, 10, 12},
    {-13, -11, -9, -7, -6, -4, -2, 0, 1, 3, 5, 7, 8, 10, 12},
    {-12, -10, -9, -7, -5, -4, -2, 0, 1, 3, 5, 6, 8, 10, 11},
    {-12, -10, -8, -7, -5, -4, -2, 0, 1, 3, 4, 6, 8, 9, 11},
    {-11, -10, -8, -7, -5, -3, -2, 0, 1, 3, 4, 6, 7, 9, 10},
    {-11, -9, -8, -6, -5, -3, -2, 0, 1, 3, 4, 6, 7, 9, 10},
    {-10, -9, -7, -6, -5, -3, -2, 0, 1, 2, 4, 5, 7, 8, 10},
    {-10, -9, -7, -6, -4, -3, -2, 0, 1, 2, 4, 5, 6, 8, 9},
    {-9, -8, -7, -6, -4, -3, -2, 0, 1, 2, 3, 5, 6, 7, 9},
    {-9, -8, -7, -5, -4, -3, -2, 0, 1, 2, 3, 5, 6, 7, 8},
    {-9, -7, -6, -5, -4, -3, -1, 0, 1, 2, 3, 4, 5, 7, 8},
    {-8, -7, -6, -5, -4, -3, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-8, -7, -6, -5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
};


namespace {
// Positions 63, 64 and 65 are all 0, a small dead zone around the centre of the wheel.
constexpr int8_t kPitchBendRow1Const[128] = {
    -64, -63, -62, -61, -60, -59, -58, -57, -56, -55, -54, -53, -52, -51, -50, -49,
    -48, -47, -46, -45, -44, -43, -42, -41, -40, -39, -38, -37, -36, -35, -34, -33,
    -32, -31, -30, -29, -28, -27, -26, -25, -24, -22, -21, -20, -19, -18, -17, -16,
    -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0,
    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};
}  // namespace

// Total-level steps added for operators 1 to 4 under each algorithm. A nonzero entry has a second
// effect: ComputeOperatorLevels lets that operator follow the volume, so a change here alters more
// than loudness balance.
const uint8_t kCarrierAdjustTable[8][4] = {
    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {8, 0, 8, 0},   {13, 13, 13, 0}, {13, 13, 13, 0}, {16, 16, 16, 16},
};

namespace {

// Row 1 of the bend table is the reference curve; wider ranges scale it so
// that both ends land exactly on -64 x range and +64 x range.
constexpr std::array<std::array<int16_t, 128>, 13> BuildPitchBendTable() {
  // Row 0 keeps these zeros, so a bend range of 0 gives no bend.
  std::array<std::array<int16_t, 128>, 13> rows{};
  for (int p = 0; p < 128; ++p) rows[1][p] = kPitchBendRow1Const[p];
  for (int r = 2; r <= 12; ++r) {
    for (int p = 0; p < 128; ++p) {
      const int x = r * kPitchBendRow1Const[p];
      // above the centre: round(x * 64 / 63), halves away from zero (x >= 0 there)
      rows[r][p] = static_cast<int16_t>(p > 64 ? (x * 128 + 63) / 126 : x);
    }
  }
  return rows;
}

}  // namespace

const std::array<std::array<int16_t, 128>, 13> kPitchBendTable = BuildPitchBendTable();


namespace {
constexpr auto kPitchBendCheck = BuildPitchBendTable();
static_assert(kPitchBendCheck[1][127] == 63);
static_assert(kPitchBendCheck[12][0] == -768 && kPitchBendCheck[12][127] == 768);

// A NaN passes through, since both comparisons are false, so a floating-point argument has to be
// checked before its result is converted to an integer.
template <typename T>
constexpr T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

int32_t Param(const VoiceParams& voice, int32_t index) { return voice[index]; }
int32_t OpParam(const VoiceParams& voice, int32_t op, int32_t row) { return voice.Op(op, row); }

// Keeps the index inside the 64 rows of kRatioTable.
int32_t Coarse(const VoiceParams& voice, int32_t op) {
  return Clamp(OpParam(voice, op, kOpFrequency), 0, 63);
}
}  // namespace


// Moves a note by whole octaves into 13..108, the eight octaves that NoteToKeyCode can express.
// Note 5 gets (13 - 5 + 11) / 12 = 1 octave and becomes 17; note 121 loses two and becomes 97.
// Notes already in range are unchanged.
int32_t FoldNote(int32_t x) {
  if (x < 13) x += ((13 - x + 11) / 12) * 12;
  if (x >= 109) x -= ((x - 109) / 12 + 1) * 12;
  return x;
}

double FoldPitch(double x) {
  if (!std::isfinite(x)) return x;
  // The loops below move by one octave at a time. From a very large value they would take too
  // long, or not move at all once 12 is lost in rounding, so fmod first brings it within an octave
  // of 61. Infinities and NaN have already been returned as they are.
  if (x < -1.0e6 || x > 1.0e6) x = 61.0 + std::fmod(x - 61.0, 12.0);
  while (x < 13.0) x += 12.0;
  while (x >= 109.0) x -= 12.0;
  return x;
}

int32_t ControllerTo127(double x) {
  const double v = x * 127.0 + 0.5;
  // Written as a negated test so that a NaN gives 0 as well as negative input.
  if (!(v >= 0.0)) return 0;
  if (v >= 127.0) return 127;
  return static_cast<int32_t>(v);
}

// With a fixed frequency the byte holds the range and the upper four bits of the coarse value;
// otherwise it holds detune 1 and the multiple. Detune 3 is the centre: 5 becomes 2 upwards, and 1
// becomes 4 + 2 = 6, two downwards. Detune 5 with coarse 10 gives 0x23.
uint8_t MakeDetuneMultipleByte(const VoiceParams& voice, int32_t op) {
  const int32_t c = Coarse(voice, op);
  if (OpParam(voice, op, kOpFixedFrequency) != 0) {
    return static_cast<uint8_t>(((OpParam(voice, op, kOpFixedFrequencyRange) & 7) << 4) | (c >> 2));
  }
  const int32_t detune = OpParam(voice, op, kOpDetune);
  // The chip's detune 1 is sign and magnitude: bit 2 set means downwards.
  const int32_t d = detune >= 3 ? detune - 3 : 4 + (3 - detune);
  return static_cast<uint8_t>(((d & 7) << 4) | kRatioTable[c][0]);
}

// Bit 5 marks the operator as fixed frequency and must agree with the form MakeDetuneMultipleByte
// chose. Both test the same parameter, so when it changes both bytes have to be written.
uint8_t MakeRateScalingAttackByte(const VoiceParams& voice, int32_t op) {
  return static_cast<uint8_t>(((OpParam(voice, op, kOpRateScaling) & 3) << 6) |
                              (OpParam(voice, op, kOpFixedFrequency) != 0 ? 0x20 : 0) |
                              (OpParam(voice, op, kOpAttackRate) & 0x1F));
}

uint8_t MakeAmDecay1Byte(const VoiceParams& voice, int32_t op) {
  return static_cast<uint8_t>((OpParam(voice, op, kOpAmplitudeModEnable) != 0 ? 0x80 : 0) |
                              (OpParam(voice, op, kOpDecay1Rate) & 0x1F));
}

uint8_t MakeDetune2Decay2Byte(const VoiceParams& voice, int32_t op) {
  // Bit 5 stays clear: set, the chip would take the byte as EG shift / reverb.
  return static_cast<uint8_t>((kRatioTable[Coarse(voice, op)][1] << 6) |
                              (OpParam(voice, op, kOpDecay2Rate) & 0x1F));
}

uint8_t MakeSustainReleaseByte(const VoiceParams& voice, int32_t op) {
  // The voice counts the decay level upwards and the chip counts attenuation, so the value is
  // inverted: 15 becomes 0, no drop, and 0 becomes 15.
  return static_cast<uint8_t>(((15 - Clamp(OpParam(voice, op, kOpDecay1Level), 0, 15)) << 4) |
                              (OpParam(voice, op, kOpReleaseRate) & 0x0F));
}

uint8_t MakeFeedbackAlgorithmByte(const VoiceParams& voice) {
  return static_cast<uint8_t>(0x80 | ((Param(voice, kVpFeedback) << 3) & 0x38) |
                              (Param(voice, kVpAlgorithm) & 7));
}

uint8_t MakeLfoSensitivityByte(const VoiceParams& voice) {
  return static_cast<uint8_t>(((Param(voice, kVpPitchModSensitivity) << 4) & 0x7F) |
                              (Param(voice, kVpAmpModSensitivity) & 3));
}

uint8_t MakeLfoWaveSyncByte(const VoiceParams& voice) {
  return static_cast<uint8_t>(((Param(voice, kVpLfoSync) << 4) & 0x1F) | (Param(voice, kVpLfoWave) & 3));
}

// Writes the parts of the voice that do not depend on key or controllers. Total levels, LFO depths
// and pitches are not among them, so the caller has to update those as well.
void WriteVoiceToChannels(const VoiceParams& voice, OpzChipBank& bank, uint32_t voiceMask) {
  // Keeps bank.Chip below from being asked for a chip that is not active.
  voiceMask &= bank.ActiveVoiceMask();
  const int32_t reverb = Param(voice, kVpReverbRate);
  for (int32_t op = 1; op <= 4; ++op) {
    bank.WriteOperatorVoices(voiceMask, op, 0x40, MakeDetuneMultipleByte(voice, op));
    bank.WriteOperatorVoices(voiceMask, op, 0x80, MakeRateScalingAttackByte(voice, op));
    bank.WriteOperatorVoices(voiceMask, op, 0xA0, MakeAmDecay1Byte(voice, op));
    bank.WriteOperatorVoices(voiceMask, op, 0xC0, MakeDetune2Decay2Byte(voice, op));
    bank.WriteOperatorVoices(voiceMask, op, 0xE0, MakeSustainReleaseByte(voice, op));
    const int32_t wave = OpParam(voice, op, kOpWaveform);
    const int32_t fine = OpParam(voice, op, kOpFrequencyFine);
    const int32_t shift = OpParam(voice, op, kOpEgShift);
    for (int32_t k = 0; k < 32; ++k) {
      if ((voiceMask >> k) & 1u) {
        OpzChip& chip = bank.Chip(k >> 3);
        chip.WriteWaveformFine(k & 7, op, wave, fine);
        chip.WriteEgShiftReverb(k & 7, op, shift, reverb);
      }
    }
  }
  bank.WriteChannelVoices(voiceMask, 0x20, MakeFeedbackAlgorithmByte(voice));
  bank.WriteChannelVoices(voiceMask, 0x38, MakeLfoSensitivityByte(voice));
}

// Turns a velocity table value into half steps of attenuation. At sensitivity 7 the value 0 gives
// 0 - 14 + 15 = 1 and 254 gives 222 - 14 + 15 = 223. Sensitivity 0 returns 0 without the constant
// 15, so velocity has no effect at all.
int32_t VelocityLevelOffset(int32_t x, int32_t sensitivity) {
  const int32_t s = Clamp(sensitivity, 0, 7);
  if (s == 0) return 0;
  const int32_t v = Clamp(x, 0, 255);
  return (s * v) / 8 - 2 * s + 15;
}

// Builds each operator's total level, where 0 is loudest and 127 is silent. t counts whole steps
// from the output level and the carrier adjustment; v collects velocity, volume, breath bias and
// level scaling in half steps and is halved at the end. Operator 1 at level 90 under algorithm 4
// starts at 9 + 8 = 17; volume 100 with no foot share gives a = 54, adds 11 half steps and makes
// it 22.
OperatorLevels ComputeOperatorLevels(const VoiceParams& voice, int32_t key, int32_t velocity,
                                     double foot, int32_t volumeController, double breath,
                                     int32_t partVolume, int32_t noteShift, int32_t velocityLevel,
                                     int32_t extraAttenuation, int32_t volumeAttenuation) {
  const int32_t note =
      Clamp(FoldNote(Param(voice, kVpTranspose) + (key < 0 ? 60 : key) + noteShift - 24), 13, 108);

  const int32_t fv = Scale99(Param(voice, kVpFootVolume));
  const int32_t fc = static_cast<int32_t>(Clamp(foot, 0.0, 1.0) * 127.0 + 0.5);

  int32_t a;
  // The first source given wins: a direct attenuation, then a part volume of 0..99, then the
  // volume controller. A negative value means not given.
  if (volumeAttenuation >= 0) {
    a = Clamp(volumeAttenuation, 0, 255);
  } else if (partVolume < 0) {
    a = (127 - Clamp(volumeController, 0, 127)) * 2;
  } else {
    a = 255 - Scale99(Clamp(partVolume, 0, 99));
  }
  // The foot volume range is added in full with the pedal up and taken back as it goes down. For
  // fv = 200 the pedal at 0 adds 200, and at 127 it adds 200 - 198 = 2.
  a = Clamp(a - ((fv * fc) >> 7) + fv, 0, 255);
  const int32_t volumeAtt = kVolumeTable[a];

  const int32_t beb = Clamp(Param(voice, kVpBreathEgBias), 0, 99);
  const int32_t algorithm = Param(voice, kVpAlgorithm);
  const int32_t extra = Clamp(extraAttenuation, 0, 255);

  OperatorLevels out{};
  for (int32_t op = 1; op <= 4; ++op) {
    const int32_t level = Clamp(OpParam(voice, op, kOpOutputLevel), 0, 99);
    // Level 0 means off, so it goes straight to 127 and not to the 99 that the formula would give.
    int32_t t = level == 0 ? 127 : 99 - level;
    const int32_t adj = (algorithm >= 0 && algorithm <= 7) ? kCarrierAdjustTable[algorithm][op - 1] : 0;
    t += adj;

    const int32_t s = Clamp(OpParam(voice, op, kOpKeyVelocitySensitivity), 0, 7);
    int32_t v;
    if (velocityLevel == -1) {
      v = VelocityLevelOffset(kVelocityTable[Clamp(velocity, 1, 127)], s);
    } else {
      v = s == 0 ? 0 : (std::min(velocityLevel, 255) * s) / 8 - 2 * s + 15;
    }

    // Only these operators follow the volume. Attenuating the others would change the tone as well
    // as the loudness.
    if (op == 1 || adj != 0) v += extra + volumeAtt;

    const int32_t e = Clamp(OpParam(voice, op, kOpEgBiasSensitivity), 0, 7);
    if (e != 0 && beb != 0) {
      const int32_t bq = static_cast<int32_t>(Clamp(breath, 0.0, 1.0) * 127.0 + 0.5);
      const int32_t b = Scale99(beb);
      // Breath takes the attenuation away: with none the full bias applies, and at full breath
      // almost nothing is left.
      const int32_t b2 = b - ((bq * b) >> 7);
      v += kVolumeTable[(((e * 255 + 6) / 7) * b2) >> 8];
    }

    const int32_t l = Clamp(OpParam(voice, op, kOpLevelScaling), 0, 99);
    if (l != 0 && note >= 24) {
      // Level scaling 99 becomes 255. At note 60 the table entry is 16, so 255 * 16 / 256 adds 15
      // half steps, about 7 steps. Notes below 24 get none, and the test also keeps the index from
      // going negative.
      v += ((l * 165) / 64) * kKeyLevelScalingTable[(note - 24) / 3] / 256;
    }

    out[static_cast<std::size_t>(op - 1)] = static_cast<uint8_t>(Clamp(t + v / 2, 0, 127));
  }
  return out;
}

// Adds the shares of wheel, foot and breath to the voice's own depth, separately for pitch and
// amplitude. The delay scale acts on the voice's own depth alone, so modulation from a controller
// is heard even while the LFO delay holds that depth at 0.
LfoDepths ComputeLfoDepths(const PartState& part, int32_t delayScale) {
  const VoiceParams& voice = part.voice;
  const int32_t mw = ControllerTo127(part.modWheel);
  const int32_t fc = ControllerTo127(part.foot);
  const int32_t bc = ControllerTo127(part.breath);
  const int32_t scale = Clamp(delayScale, 0, 255);
  const auto sum = [&](int32_t wheel, int32_t footRange, int32_t breathRange, int32_t depth) {
    const int32_t total = ((Scale99(Param(voice, wheel)) * mw * 2) >> 8) +
                          ((Scale99(Param(voice, footRange)) * fc * 2) >> 8) +
                          ((Scale99(Param(voice, breathRange)) * bc * 2) >> 8) +
                          ((Scale99(Param(voice, depth)) * scale) >> 8);
    return std::min(total, 255);
  };
  const int32_t pm = sum(kVpModWheelPitch, kVpFootPitch, kVpBreathPitch, kVpLfoPitchModDepth);
  const int32_t am = sum(kVpModWheelAmplitude, kVpFootAmplitude, kVpBreathAmplitude, kVpLfoAmpModDepth);
  LfoDepths d;
  d.am = kAmDepthTable[am];
  // Halved to fit seven bits, because the engine adds bit 7 to mark the pitch depth; fullPm keeps
  // the value before halving.
  d.pm = static_cast<uint8_t>(pm >> 1);
  d.fullPm = pm;
  return d;
}

// Folds the key with its shifts and the breath offset into the chip's range, then adds detune,
// tuning and bend. Those last three are not folded, so a bend near the edge does not jump by an
// octave; NoteToKeyCode limits the sum instead.
double ComputeVoicePitch(const VoiceParams& voice, double key, double masterTuneCents,
                         double pitchBend, double breath, int32_t noteShift, int32_t detune) {
  double b = std::isfinite(pitchBend) ? pitchBend : 0.0;
  b = Clamp(b, -1.0, 1.0);
  // Full bend down is position 0 and the centre is 64. Full bend up would be 128 and is limited to
  // 127, which the table already scales to the full range from range 2 upwards.
  const int32_t position = Clamp(static_cast<int32_t>(std::nearbyint(b * 64.0)) + 64, 0, 127);
  const int32_t range = Clamp(Param(voice, kVpPitchBendRange), 0, 12);
  const double bend = kPitchBendTable[static_cast<std::size_t>(range)][static_cast<std::size_t>(position)] / 64.0;

  const int32_t bc = ControllerTo127(breath);
  const int32_t bias = Param(voice, kVpBreathPitchBias);
  const int32_t d = std::min(std::abs(bias - 50), 49);
  const int32_t m = bc * kBreathPitchBiasTable[d];
  // The offset is in 64ths of a semitone and rounds downwards on both sides. Bias 60 at full
  // breath gives 1270 / 8 = 158, about 2.5 semitones up, and bias 40 gives -159.
  int32_t offset = bias >= 50 ? m / 8 : -((m + 7) / 8);
  offset = Clamp(offset, -3072, 3072);

  const double h = FoldPitch(std::floor(key * 64.0) / 64.0 + noteShift + Param(voice, kVpTranspose) - 24);
  const int32_t row = Clamp(static_cast<int32_t>(std::trunc(h - 13.0)) / 4, 0, 23);
  const int32_t dt = kDetuneTable[row][Clamp(detune, 0, 14)];
  const double o = FoldPitch(h + offset / 64.0);
  return dt / 64.0 + o + masterTuneCents / 100.0 + bend;
}

// Pitches up to 13, and NaN through the negated test, return the default KeyCode. From 108 + 63/64
// upwards the highest code and fraction are used.
KeyCode NoteToKeyCode(double pitch) {
  KeyCode k;
  if (!(pitch > 13.0)) return k;
  if (pitch >= 108.984375) {
    k.code = 0x7E;
    k.fraction = 63;
    return k;
  }
  const double n = std::floor(pitch);
  const int32_t c = Clamp(static_cast<int32_t>(n), 13, 108) - 13;
  const int32_t semitone = c % 12;
  // The chip's note codes skip every fourth value, so semitones 0, 1, 2, 3 become 0, 1, 2, 4, and
  // 11 becomes 14. Pitch 69.5 has c = 56, octave 4 and semitone 8, which gives 0x4A with fraction
  // 32.
  k.code = static_cast<uint8_t>(((c / 12) << 4) | (semitone + semitone / 3));
  // A fraction that rounds up to 64 is held at 63 and does not carry into the next note.
  k.fraction = static_cast<uint8_t>(Clamp(static_cast<int32_t>((pitch - n) * 64.0 + 0.5), 0, 63));
  return k;
}

int32_t MidiValueTo99(int32_t v) {
  if (v < 0) return 0;
  // Dividing by 128 makes 127 give 99, while 64 gives 50.
  return std::min(v, 127) * 100 / 128;
}

}  // namespace qrvn
