/*
 * Pins the arithmetic that turns voice parameters, key, velocity and controller positions into
 * chip register bytes, operator levels, LFO depths, pitches and key codes. Spot values from the
 * lookup tables are checked first, and later tests build their expected numbers from the same
 * tables. Most tests start from the initial voice, change a few parameters and call the mapping
 * functions directly; the channel-writing test goes through a chip bank and reads the registers
 * back. Edits to a local voice pile up within a test until it is assigned afresh, so the order of
 * statements matters.
 */
#include "engine/voice_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/opz_chip_bank.h"

namespace qrvn {
namespace {

// Returns a copy, so a test can edit its voice without touching the shared constant.
VoiceParams Init() { return kInitVoiceParams; }

// The defaults are foot fully open, volume 127 and breath 0. The trailing -1 and 0 arguments leave
// the optional volume sources unused, so the volume argument takes effect.
OperatorLevels SingleLevels(const VoiceParams& v, int32_t key, int32_t velocity, double foot = 1.0,
                            int32_t volume = 127, double breath = 0.0) {
  return ComputeOperatorLevels(v, key, velocity, foot, volume, breath, -1, 0, -1, 0, -1);
}

TEST(VoiceMapping, TableEndsAndSpotValues) {
  EXPECT_EQ(kSpeedTable[0], 0);
  EXPECT_EQ(kSpeedTable[99], 255);
  EXPECT_EQ(kVelocityTable[0], 254);
  EXPECT_EQ(kVelocityTable[1], 192);
  EXPECT_EQ(kVelocityTable[127], 0);
  EXPECT_EQ(kVolumeTable[254], 255);
  EXPECT_EQ(kVolumeTable[253], 224);
  EXPECT_EQ(kAmDepthTable[255], 127);
  EXPECT_EQ(kKeyLevelScalingTable[28], 255);
  EXPECT_EQ(kBreathPitchBiasTable[49], 194);
  EXPECT_EQ(kRatioTable[0][0], 0);
  EXPECT_EQ(kRatioTable[0][1], 0);
  EXPECT_EQ(kRatioTable[4][0], 1);
  EXPECT_EQ(kRatioTable[63][0], 15);
  EXPECT_EQ(kRatioTable[63][1], 3);
  EXPECT_EQ(kDetuneTable[0][0], -17);
  EXPECT_EQ(kDetuneTable[23][14], 7);
  // Column 7 is the neutral detune in all 24 rows, which is why the pitch tests pass 7 as their
  // last argument.
  for (int r = 0; r < 24; ++r) EXPECT_EQ(kDetuneTable[r][7], 0);
}

// Entries are 64ths of a semitone, so range 12 reaches 12 x 64 = 768. Positions 63 to 65 all give
// 0, a small dead zone around the centre. Range 1 is lopsided: -64 at the bottom but 63 at the
// top.
TEST(VoiceMapping, PitchBendRows) {
  struct Case {
    int range;
    int position;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 0},      {0, 127, 0},
      {1, 0, -64},    {1, 63, 0},    {1, 64, 0},   {1, 65, 0},   {1, 127, 63},
      {1, 41, -22},   {1, 88, 24},
      {2, 0, -128},   {2, 63, 0},    {2, 64, 0},   {2, 65, 0},   {2, 127, 128},
      {2, 1, -126},   {2, 66, 2},    {2, 88, 49},
      {12, 0, -768},  {12, 63, 0},   {12, 64, 0},  {12, 65, 0},  {12, 127, 768},
      {12, 66, 12},   {12, 126, 756},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kPitchBendTable[c.range][c.position], c.expected)
        << "range " << c.range << " position " << c.position;
  }
  // Every row rises monotonically from -64r to +64r.
  for (int r = 2; r <= 12; ++r) {
    // Equality has to be allowed because the dead zone repeats 0 at positions 63, 64 and 65.
    for (int p = 1; p < 128; ++p) EXPECT_LE(kPitchBendTable[r][p - 1], kPitchBendTable[r][p]);
  }
}

TEST(VoiceMapping, OperatorBytes) {
  VoiceParams v = Init();
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1), 0x01);  // coarse 4 = multiple 1, no detune
  v.Op(1, kOpFrequency) = 0;
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1), 0x00);  // ratio 0.5
  EXPECT_EQ(MakeDetune2Decay2Byte(v, 1), 0x00);
  // The chip's detune field holds a sign in its top bit and a magnitude below: parameter 0 becomes
  // 4 | 3 = 7, the lowest detune, and parameter 6 becomes plain 3.
  v.Op(1, kOpDetune) = 0;
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1) >> 4, 7);
  v.Op(1, kOpDetune) = 6;
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1) >> 4, 3);
  v.Op(1, kOpFrequency) = 63;
  v.Op(1, kOpDecay2Rate) = 5;
  // Ratio 63 maps to the table pair 15 and 3. The multiple goes into the low nibble here, and the
  // 3 into the top two bits of the byte that also holds the second decay rate.
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1), (3 << 4) | 15);
  EXPECT_EQ(MakeDetune2Decay2Byte(v, 1), (3 << 6) | 5);

  v.Op(1, kOpFixedFrequency) = 1;
  v.Op(1, kOpFixedFrequencyRange) = 5;
  v.Op(1, kOpFrequency) = 41;
  // In fixed frequency mode the range takes the place of detune, which is still 6 here and leaves
  // no trace. Coarse frequency 41 gives 41 / 4 = 10 in the low nibble.
  EXPECT_EQ(MakeDetuneMultipleByte(v, 1), (5 << 4) | 10);
  v.Op(1, kOpRateScaling) = 2;
  v.Op(1, kOpAttackRate) = 17;
  // Bit 0x20 is the fixed frequency flag, still set from the lines above; 0x80 is rate scaling 2
  // shifted up by six.
  EXPECT_EQ(MakeRateScalingAttackByte(v, 1), 0x80 | 0x20 | 17);

  v.Op(2, kOpAmplitudeModEnable) = 1;
  v.Op(2, kOpDecay1Rate) = 9;
  EXPECT_EQ(MakeAmDecay1Byte(v, 2), 0x89);

  v.Op(3, kOpDecay1Level) = 15;
  v.Op(3, kOpReleaseRate) = 7;
  // The first decay level is stored inverted, since the chip counts attenuation: 15 becomes nibble
  // 0, and 0 becomes 15.
  EXPECT_EQ(MakeSustainReleaseByte(v, 3), 0x07);
  v.Op(3, kOpDecay1Level) = 0;
  EXPECT_EQ(MakeSustainReleaseByte(v, 3), 0xF7);

  v[kVpFeedback] = 5;
  v[kVpAlgorithm] = 6;
  EXPECT_EQ(MakeFeedbackAlgorithmByte(v), 0x80 | (5 << 3) | 6);
  v[kVpPitchModSensitivity] = 7;
  v[kVpAmpModSensitivity] = 3;
  EXPECT_EQ(MakeLfoSensitivityByte(v), 0x73);
  v[kVpLfoSync] = 1;
  v[kVpLfoWave] = 2;
  EXPECT_EQ(MakeLfoWaveSyncByte(v), 0x12);
}

TEST(VoiceMapping, WriteVoiceToChannelsWritesMaskedVoicesOnActiveChips) {
  auto bank = std::make_unique<OpzChipBank>();
  bank->SetActiveChipCount(2);
  VoiceParams v = Init();
  v.Op(2, kOpWaveform) = 5;
  v.Op(2, kOpFrequencyFine) = 9;
  v.Op(2, kOpEgShift) = 2;
  v[kVpReverbRate] = 3;
  v[kVpAlgorithm] = 4;
  // voice 1 (chip 0 channel 1), voice 9 (chip 1 channel 1) and voice 17 (inactive chip 2)
  WriteVoiceToChannels(v, *bank, (1u << 1) | (1u << 9) | (1u << 17));
  for (int chip = 0; chip < 2; ++chip) {
    const OpzChip& c = bank->Chip(chip);
    EXPECT_EQ(c.ShadowRegister(0x20 + 1), 0x84);
    // Channel 0 is not in the mask, so its register keeps its initial zero.
    EXPECT_EQ(c.ShadowRegister(0x20 + 0), 0x00);
    EXPECT_EQ(c.ShadowRegister(0x40 + 0x18 + 1), 0x01);  // OP1 in slot 3
    EXPECT_EQ(c.ShadowRegister(0x80 + 0x00 + 1), 0x1F);  // OP4 in slot 0
    EXPECT_EQ(c.ShadowRegister(0xE0 + 0x08 + 1), 0xFF);
    // OP2 is slot 1: internal registers 0x108 + 1 and 0x128 + 1
    const auto& regs = c.Core().GetEngine().GetRegisters();
    // These register numbers lie above 0xFF, so they are read from the core's own registers, not
    // through the shadow.
    EXPECT_EQ(regs.Byte(0x100 + 0x08 + 1), (5 << 4) | 9);
    EXPECT_EQ(regs.Byte(0x120 + 0x08 + 1), (2 << 6) | 3);
  }
  // Voice 17 is chip 17 / 8 = 2, channel 1. Its mask bit is set, but the chip is inactive and must
  // stay unwritten.
  EXPECT_EQ(bank->Chip(2).ShadowRegister(0x21), 0x00);
  EXPECT_EQ(bank->Chip(2).ShadowRegister(0x80 + 1), 0x00);
}

TEST(VoiceMapping, OperatorLevels) {
  VoiceParams v = Init();
  // INIT VOICE: OP1 full, the other three silent (output level 0)
  const OperatorLevels init = SingleLevels(v, 69, 100);
  // Levels are attenuation: 0 is loudest and 127 silent.
  EXPECT_EQ(init, (OperatorLevels{0, 127, 127, 127}));

  // Output level 0 stays silent whatever the other terms.
  v.Op(2, kOpKeyVelocitySensitivity) = 7;
  v.Op(2, kOpLevelScaling) = 99;
  EXPECT_EQ(SingleLevels(v, 100, 1)[1], 127);

  // Velocity sensitivity 7: velocity 127 adds 1, velocity 1 adds 169 (halved).
  v = Init();
  v.Op(1, kOpOutputLevel) = 80;  // t = 19
  v.Op(1, kOpKeyVelocitySensitivity) = 7;
  EXPECT_EQ(VelocityLevelOffset(kVelocityTable[127], 7), 1);
  EXPECT_EQ(VelocityLevelOffset(kVelocityTable[1], 7), 169);
  EXPECT_EQ(VelocityLevelOffset(200, 0), 0);
  // The offset is halved with truncation before it is added, so 1 / 2 contributes nothing, while
  // 169 / 2 = 84 gives 103 on the next line.
  EXPECT_EQ(SingleLevels(v, 60, 127)[0], 19 + 0);
  EXPECT_EQ(SingleLevels(v, 60, 1)[0], 19 + 169 / 2);

  // Volume controller 0: A = 254, VOL[254] = 255 on carriers only.
  v = Init();
  v[kVpFootVolume] = 0;
  v.Op(2, kOpOutputLevel) = 99;
  EXPECT_EQ(SingleLevels(v, 60, 100, 1.0, 127), (OperatorLevels{0, 0, 127, 127}));
  EXPECT_EQ(SingleLevels(v, 60, 100, 1.0, 0)[0], 127);
  EXPECT_EQ(SingleLevels(v, 60, 100, 1.0, 0)[1], 0);  // modulator untouched

  // Carrier compensation: algorithm 7 adds 16 to all, algorithm 4 adds 8 to OP1 and OP3.
  v = Init();
  for (int op = 1; op <= 4; ++op) v.Op(op, kOpOutputLevel) = 99;
  v[kVpAlgorithm] = 7;
  // Output level 99 has a base of 0, so the results show the compensation alone.
  EXPECT_EQ(SingleLevels(v, 60, 100), (OperatorLevels{16, 16, 16, 16}));
  v[kVpAlgorithm] = 4;
  EXPECT_EQ(SingleLevels(v, 60, 100), (OperatorLevels{8, 0, 8, 0}));

  // Foot volume with the foot closed: A = 255 -> VOL 255.
  v = Init();
  EXPECT_EQ(SingleLevels(v, 60, 100, 0.0)[0], 127);

  // Level scaling at note 108: ((99 x 165) / 64) x 255 / 256 = 254 -> +127.
  v = Init();
  v.Op(1, kOpOutputLevel) = 99;
  v.Op(1, kOpLevelScaling) = 99;
  EXPECT_EQ(SingleLevels(v, 23, 100)[0], 0);
  EXPECT_EQ(SingleLevels(v, 108, 100)[0], 127);
  // Notes 60 and 108 land on table entries 12 and 28, which fits (note - 24) / 3; note 23 lies
  // below the scaled range. Here 255 x 16 / 256 truncates to 15, and half of that is 7.
  EXPECT_EQ(SingleLevels(v, 60, 100)[0], (255 * 16 / 256) / 2);  // KLS[12] = 16

  // Breath EG bias: breath 0 gives full bias VOL[(255 x 255) >> 8] = VOL[254].
  v = Init();
  v[kVpBreathEgBias] = 99;
  v.Op(1, kOpEgBiasSensitivity) = 7;
  EXPECT_EQ(SingleLevels(v, 60, 100, 1.0, 127, 0.0)[0], 127);
  EXPECT_EQ(SingleLevels(v, 60, 100, 1.0, 127, 1.0)[0], 0);

  // Part volume and explicit volume attenuation paths.
  v = Init();
  // A seventh argument of 0 or more replaces the volume controller: 0 silences the carrier at
  // volume 127, and 99 keeps it at full level at volume 0. In the third call the attenuation of 20
  // is halved to 10.
  EXPECT_EQ(ComputeOperatorLevels(v, 60, 100, 1.0, 127, 0.0, 0, 0, -1, 0, -1)[0], 127);
  EXPECT_EQ(ComputeOperatorLevels(v, 60, 100, 1.0, 0, 0.0, 99, 0, -1, 0, -1)[0], 0);
  EXPECT_EQ(ComputeOperatorLevels(v, 60, 100, 1.0, 127, 0.0, -1, 0, -1, 20, 0)[0], 10);
}

TEST(VoiceMapping, LfoDepths) {
  PartState p;
  EXPECT_EQ(ComputeLfoDepths(p, 255).am, 0);
  EXPECT_EQ(ComputeLfoDepths(p, 255).pm, 0);
  p.voice[kVpLfoPitchModDepth] = 99;
  p.voice[kVpLfoAmpModDepth] = 99;
  LfoDepths d = ComputeLfoDepths(p, 255);
  EXPECT_EQ(d.fullPm, (255 * 255) >> 8);
  EXPECT_EQ(d.pm, 254 >> 1);
  EXPECT_EQ(d.am, kAmDepthTable[254]);
  d = ComputeLfoDepths(p, 0);
  EXPECT_EQ(d.fullPm, 0);
  // Mod wheel adds on top and the sum saturates at 255.
  p.voice[kVpModWheelPitch] = 99;
  p.modWheel = 1.0;
  d = ComputeLfoDepths(p, 255);
  // The LFO depth gives 254 and the wheel 253, so the sum of 507 is capped at 255 before halving
  // to 127.
  EXPECT_EQ(d.fullPm, 255);
  EXPECT_EQ(d.pm, 127);
  p.voice[kVpLfoPitchModDepth] = 0;
  d = ComputeLfoDepths(p, 255);
  EXPECT_EQ(d.fullPm, (255 * 127 * 2) >> 8);
}

TEST(VoiceMapping, VoicePitch) {
  const VoiceParams v = Init();
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 69.0, 0.0, 0.0, 0.0, 0, 7), 69.0);
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 69.0, 50.0, 0.0, 0.0, 0, 7), 69.5);
  // Bend range 2: full bend is +/- 2 semitones; 0.01 rounds to position 65 (none).
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 60.0, 0.0, 1.0, 0.0, 0, 7), 62.0);
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 60.0, 0.0, -1.0, 0.0, 0, 7), 58.0);
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 60.0, 0.0, 0.01, 0.0, 0, 7), 60.0);
  // NaN counts as a centred bend; converting it to an integer table position would be undefined in
  // C++.
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 60.0, 0.0, std::nan(""), 0.0, 0, 7), 60.0);
  // Detune row (69 - 13) / 4 = 14, column 0: -11/64.
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(v, 69.0, 0.0, 0.0, 0.0, 0, 0), 69.0 - 11.0 / 64.0);
  // Transpose folds into range by octaves.
  VoiceParams t = v;
  t[kVpTranspose] = 48;
  // Transpose 24 means no shift, so 48 raises the note by 24 semitones.
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(t, 60.0, 0.0, 0.0, 0.0, 0, 7), 84.0);
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(t, 100.0, 0.0, 0.0, 0.0, 0, 7), 100.0);  // 124 folds down twice
  // Breath pitch bias: 50 is neutral; 0 with full breath is limited to -3072/64.
  VoiceParams b = v;
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(b, 60.0, 0.0, 0.0, 1.0, 0, 7), 60.0);
  b[kVpBreathPitchBias] = 0;
  // 60 - 48 = 12 falls just below the lowest playable note, 13, so folding adds an octave and
  // gives 24.
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(b, 60.0, 0.0, 0.0, 1.0, 0, 7), 60.0 - 48.0 + 12.0);
  b[kVpBreathPitchBias] = 99;
  // Bias 99 is 49 above neutral and uses entry 49, which is 194. Half breath counts as 64, so the
  // shift is 1552 / 64 = 24.25 semitones.
  EXPECT_DOUBLE_EQ(ComputeVoicePitch(b, 60.0, 0.0, 0.0, 0.5, 0, 7), 60.0 + (64 * 194 / 8) / 64.0);
}

// The high nibble is the octave counted from note 13, and the low nibble skips every fourth value.
// Note 69 is 56 above 13: octave 4, semitone 8, and 8 + 8 / 3 = 10 gives 0x4A. The fraction
// truncates to 64ths, so 60.999 yields 63. Pitches out of range are clamped here, not folded.
TEST(VoiceMapping, NoteToKeyCode) {
  struct Case {
    double pitch;
    int code;
    int fraction;
  };
  const Case cases[] = {
      {69.0, 0x4A, 0},    {60.999, 0x3E, 63}, {60.0, 0x3E, 0},  {61.0, 0x40, 0},
      {60.5, 0x3E, 32},   {13.0, 0x00, 0},    {-5.0, 0x00, 0},  {13.5, 0x00, 32},
      {108.984375, 0x7E, 63}, {200.0, 0x7E, 63}, {108.0, 0x7E, 0},  {24.0, 0x0E, 0},
  };
  for (const Case& c : cases) {
    const KeyCode k = NoteToKeyCode(c.pitch);
    EXPECT_EQ(k.code, c.code) << c.pitch;
    EXPECT_EQ(k.fraction, c.fraction) << c.pitch;
  }
}

TEST(VoiceMapping, FoldAndMidiValue) {
  EXPECT_EQ(FoldNote(12), 24);
  EXPECT_EQ(FoldNote(13), 13);
  EXPECT_EQ(FoldNote(108), 108);
  EXPECT_EQ(FoldNote(109), 97);
  // Four octaves up: -30 + 48 = 18.
  EXPECT_EQ(FoldNote(-30), 18);
  // The limit for pitches is just under 109, because the key code can still express fractions
  // above note 108.
  EXPECT_DOUBLE_EQ(FoldPitch(108.5), 108.5);
  EXPECT_DOUBLE_EQ(FoldPitch(109.0), 97.0);
  EXPECT_EQ(MidiValueTo99(-1), 0);
  EXPECT_EQ(MidiValueTo99(0), 0);
  // 64 x 99 / 127 is about 49.9 and must give 50, so plain truncation would fail. Inputs outside 0
  // to 127 are clamped.
  EXPECT_EQ(MidiValueTo99(64), 50);
  EXPECT_EQ(MidiValueTo99(127), 99);
  EXPECT_EQ(MidiValueTo99(500), 99);
}

}  // namespace
}  // namespace qrvn
