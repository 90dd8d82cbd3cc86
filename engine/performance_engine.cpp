/*
 * Turns the eight parts' notes, controllers and LFOs into register writes on the chip bank, and
 * renders the bank in stretches cut at the next scheduled event. A started voice gets its pitch,
 * levels and LFO state before its key-on; later, LFO steps and control ticks rewrite only pitch
 * and levels. Each change goes through the same few update methods, which recompute the full
 * register value from the voice slot, the part state and the stored LFO offsets, so an offset must
 * be stored before the update is called. Channel ownership is held as one 32-bit mask per part,
 * limited to the chips now running. Voice numbers pack both chip and channel: voice 13 is channel
 * 5 of chip 1.
 */
#include "engine/performance_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/operator_registers.h"
#include "engine/portamento.h"
#include "engine/voice_mapping.h"

namespace qrvn {

// One cycle is 65536 phase units. Entry 50 is 9017, so a cycle lasts about 7.3 control ticks,
// while entry 0 adds 1 and needs 65536 ticks. The sum is kept in 16 bits and wraps by itself.
const uint16_t kVibratoIncrementTable[100] = {
    1, 2, 14, 27, 61, 82, 129, 191, 239, 293, 361, 457,
    525, 620, 763, 838, 981, 1056, 1165, 1309, 1527, 1745, 1820, 2038,
    2106, 2256, 2617, 2760, 3053, 3197, 3490, 3633, 3926, 4219, 4362, 4505,
    4655, 5234, 5528, 5814, 6107, 6400, 6979, 7272, 7559, 7852, 8145, 8431,
    8724, 9017, 9017, 9890, 10469, 10469, 11055, 11634, 12214, 12800, 13379, 13379,
    13959, 14545, 15124, 15124, 15703, 16290, 16869, 16869, 17448, 17448, 18034, 18614,
    18614, 19779, 20938, 20938, 22103, 23269, 23269, 24428, 25593, 25593, 26759, 26759,
    27917, 29083, 29083, 30248, 30248, 31414, 31414, 32572, 32572, 33738, 33738, 33738,
    34903, 36062, 36062, 36062,
};
// Values fall as the level rises, since they are attenuations. Divided by 128, levels 0..6 give
// about 256, level 7 gives about 118 and level 99 less than 1.
const uint16_t kEchoLevelTable[100] = {
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 15159, 14967, 14903, 14647, 14457,
    14395, 14203, 13947, 13819, 13691, 13563, 13371, 13179, 13088, 12795, 12667, 12539,
    12347, 12192, 12027, 11899, 11643, 11515, 11389, 11323, 11003, 10875, 10747, 10491,
    10361, 10299, 10107, 9851, 9755, 9595, 9341, 9275, 9083, 8827, 8699, 8571,
    8443, 8251, 8096, 7931, 7675, 7547, 7419, 7227, 7035, 6907, 6779, 6523,
    6427, 6265, 6203, 5883, 5755, 5627, 5371, 5245, 5179, 4987, 4763, 4603,
    4475, 4217, 4155, 4000, 3835, 3579, 3451, 3323, 3063, 2939, 2811, 2683,
    2427, 2331, 2107, 1915, 1787, 1659, 1435, 1275, 1149, 1083, 763, 635,
    507, 251, 121, 59,
};
// Index with velocity - 1; velocity 0 has no entry. Velocity 1 gives 24576 / 128 = 192, velocity
// 64 gives 6144 / 128 = 48, and velocity 127 less than 1.
const uint16_t kEchoVelocityTable[127] = {
    24576, 23091, 22297, 21631, 20778, 20249, 19541, 18995, 18432, 18042, 17682, 17194,
    16682, 16384, 15994, 15634, 15274, 14899, 14634, 14336, 13946, 13663, 13397, 13226,
    12961, 12678, 12288, 12288, 11898, 11812, 11538, 11349, 11050, 10913, 10630, 10538,
    10240, 10240, 10009, 9764, 9567, 9490, 9301, 9130, 9002, 8755, 8582, 8490,
    8192, 8192, 8192, 7961, 7716, 7519, 7442, 7253, 7253, 7082, 6954, 6817,
    6707, 6442, 6144, 6144, 6144, 5913, 5754, 5668, 5471, 5394, 5205, 5205,
    5034, 4906, 4769, 4659, 4486, 4394, 4096, 4096, 4096, 3865, 3706, 3620,
    3423, 3346, 3346, 3157, 3157, 2986, 2858, 2858, 2721, 2611, 2438, 2346,
    2346, 2048, 2048, 2048, 2048, 1817, 1817, 1658, 1572, 1572, 1375, 1375,
    1298, 1109, 1109, 1088, 938, 938, 810, 810, 673, 673, 563, 563,
    390, 390, 298, 298, 73, 73, 73,
};
// Higher feedback adds less per repeat, so the repeats last longer: at 7, five repeats add 5 * 14
// = 70, while at 1 the third already passes 255 (3 * 118 = 354).
const uint8_t kEchoFeedbackTable[8] = {255, 118, 59, 39, 29, 23, 19, 14};

// The drivers are given pointers to voices inside this object, the chip LFOs to their own voice
// copies and the software LFOs to the live part voices. Moving the engine in memory would leave
// those pointers behind, which is why it cannot be copied.
PerformanceEngine::PerformanceEngine()
    : mChipLfo{LfoDriver(&mBank, &mChipLfoVoice[0]), LfoDriver(&mBank, &mChipLfoVoice[1])},
      mOwnLfo{LfoDriver(&mBank, &mParts[0].voice), LfoDriver(&mBank, &mParts[1].voice),
              LfoDriver(&mBank, &mParts[2].voice), LfoDriver(&mBank, &mParts[3].voice),
              LfoDriver(&mBank, &mParts[4].voice), LfoDriver(&mBank, &mParts[5].voice),
              LfoDriver(&mBank, &mParts[6].voice), LfoDriver(&mBank, &mParts[7].voice)} {
  // Parts are panned by mixing each channel with its own gains, not by the
  // chip's two output switches alone.
  for (int32_t i = 0; i < kMaxChips; ++i) mBank.Chip(i).SetPerChannelGains(true);
  mBank.SetActiveChipCount(1);
  mChipLfo[1].SetChipLfo(1);
  // The phases of these drivers are read and applied by ApplyOwnLfo through key codes and levels,
  // not by the chips' LFO hardware.
  for (LfoDriver& d : mOwnLfo) {
    d.SetOwn(true);
    d.SetSilent(true);
  }
  // -1 means no owner, starting key or channel; 0 would be a valid value for each of them. The
  // channel masks are still zero here, so no part can sound until channels are divided.
  mChannelOwner.fill(-1);
  FillVoiceArray(mStartKey, -1);
  FillVoiceArray(mStartChannel, -1);
  FillVoiceArray(mVelocityLevel, -1);
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    mLiveOutput[PartIndex(p)] = mPced.parts[PartIndex(p)].output;
    mParts[PartIndex(p)].performanceVolume = mPced.parts[PartIndex(p)].volume;
  }
}

// Any number outside -1..7 counts as no solo. Solo changes only the channel gains: muted parts
// keep playing at gain 0, so ending the solo brings their notes back in mid-course.
void PerformanceEngine::SetSoloPart(int32_t part) {
  if (part < -1 || part >= kPerformancePartCount) part = -1;
  if (part == mSoloPart) return;
  mSoloPart = part;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) ApplyPartOutput(p);
}

// NaN and infinities are ignored, because the value goes into every later pitch calculation. An
// unchanged value returns before any register is written.
void PerformanceEngine::SetMasterTune(double cents) {
  if (!std::isfinite(cents) || cents == mMasterTune) return;
  mMasterTune = cents;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) RepitchPart(p);
}

// --- Part and LFO classification ---------------------------------------------

bool PerformanceEngine::HasOwnLfo(int32_t part) const {
  // Part 0 can never qualify, as two lower parts with channels are needed. Those two hold the chip
  // LFOs: if parts 0, 2 and 5 have channels and all have their own LFO set, 0 and 2 get the chip
  // LFOs and 5 gets a software one.
  if (part <= 0 || part >= kPerformancePartCount) return false;
  if (mLfoOwn[PartIndex(part)] == 0 || !PartHasChannels(part)) return false;
  int32_t lower = 0;
  for (int32_t q = 0; q < part; ++q) lower += PartHasChannels(q) ? 1 : 0;
  return lower >= 2;
}

// Returns 0 or 1 for a chip LFO and -1 for none. Where mLfoOwn is set, the rank among parts with
// channels decides, matching HasOwnLfo so that a part never has both kinds.
int32_t PerformanceEngine::ChipLfoOfPart(int32_t part) const {
  if (part < 0 || part >= kPerformancePartCount) return -1;
  if (mLfoOwn[PartIndex(part)] != 0) {
    if (!PartHasChannels(part)) return -1;
    int32_t lower = 0;
    for (int32_t q = 0; q < part; ++q) lower += PartHasChannels(q) ? 1 : 0;
    return lower <= 1 ? lower : -1;
  }
  // The selection counts active parts, not part numbers. With parts 2 and 4 active, select 2 means
  // part 4; if chip LFO 0 is driven by part 2, the result is 1. A selection that finds no such
  // part also ends as 1.
  const int32_t select = mPced.parts[PartIndex(part)].lfoSelect;
  if (select != 1 && select != 2) return -1;
  int32_t seen = 0;
  int32_t source = -1;
  for (int32_t q = 0; q < kPerformancePartCount; ++q) {
    if (!PartActive(q)) continue;
    if (++seen == select) {
      source = q;
      break;
    }
  }
  return source >= 0 && source == mChipLfoSource[0] ? 0 : 1;
}

// Excludes parts with mLfoOwn set, so the vibrato LFO and the own LFO are never both in use on one
// part.
bool PerformanceEngine::UsesVibratoLfo(int32_t part) const {
  if (part < 0 || part >= kPerformancePartCount) return false;
  return mLfoOwn[PartIndex(part)] == 0 && PartActive(part) &&
         mPced.parts[PartIndex(part)].lfoSelect == 3;
}

// Gives the lowest voice number in the part's mask, whether or not it is sounding, or -1 when the
// part has no channels on the running chips.
int32_t PerformanceEngine::FirstVoiceOfPart(int32_t part) const {
  if (part < 0 || part >= kPerformancePartCount) return -1;
  const uint32_t mask = ActiveMask(part);
  if (mask == 0) return -1;
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if ((mask >> v) & 1u) return v;
  }
  return -1;
}

// --- Voices --------------------------------------------------------------------

void PerformanceEngine::KeyOnVoice(int32_t part, int32_t voice) {
  const VoiceParams& v = mParts[PartIndex(part)].voice;
  mBank.Chip(voice >> 3).KeyOn(voice & 7, v.Op(1, kOpOperatorEnable) != 0, v.Op(2, kOpOperatorEnable) != 0,
                               v.Op(3, kOpOperatorEnable) != 0, v.Op(4, kOpOperatorEnable) != 0);
}

// With retrigger false this is a legato change: pitch and levels move, but the envelopes, the LFOs
// and their delays run on. The starting key and channel are cleared here, so a caller that wants
// them recorded must set them after this returns, as PlayDueChords does.
void PerformanceEngine::StartVoice(int32_t part, int32_t voice, int32_t note, int32_t velocity,
                                   bool retrigger) {
  if (part < 0 || part >= kPerformancePartCount || voice < 0 || voice >= kMaxVoices) return;
  const std::size_t p = PartIndex(part);
  VoiceSlot& s = mSlots[VoiceIndex(voice)];
  PartState& ps = mParts[p];
  const VoiceParams& vp = ps.voice;
  mStartKey[VoiceIndex(voice)] = -1;
  mStartChannel[VoiceIndex(voice)] = -1;

  const double target = PartKeyPitch(part, note);
  double start = target;
  // A mono part with portamento mode set glides only on legato notes; otherwise the portamento
  // switch decides. A busy mono voice starts from where its glide has got to, others from the
  // part's last pitch. This has to be worked out before the slot and lastPitch are overwritten
  // below.
  if (vp[kVpPortamentoTime] >= 1) {
    const bool mono = vp[kVpPolyMono] != 0;
    const bool glide = mono && vp[kVpPortamentoMode] != 0 ? !retrigger : ps.portamentoSwitch != 0;
    if (glide) start = mono && s.Busy() ? s.currentPitch : ps.lastPitch;
  }
  if (retrigger && s.Busy()) mBank.Chip(voice >> 3).KeyOff(voice & 7);
  s.note = note;
  // Only a new attack changes the key used for level scaling, so a legato note keeps the scaling
  // of the key that started the envelope, though its velocity is updated.
  if (retrigger) {
    s.key = note;
    mVelocityLevel[VoiceIndex(voice)] = -1;
  }
  s.gate = 1;
  s.sustained = 0;
  // Must be set before UpdateVoiceLevels, which returns at once for a voice that has not started.
  s.started = 1;
  s.velocity = std::clamp(velocity, 1, 127);
  s.age = ++mNoteCounter;
  s.currentPitch = start;
  s.targetPitch = target;
  ps.lastPitch = target;
  ps.lastKey = note;
  UpdateVoiceLevels(part, voice);
  UpdateVoicePitch(part, voice);
  if (!retrigger) return;  // legato: no new attack

  // A chip LFO is shared, so this note restarts its delay for every part that uses it. Sync is
  // read from the LFO's own voice copy rather than from the playing part, and wave 3 is not
  // resynced.
  const int32_t c = ChipLfoOfPart(part);
  if (c >= 0) {
    const VoiceParams& lv = mChipLfoVoice[static_cast<std::size_t>(c)];
    if (lv[kVpLfoSync] != 0 && lv[kVpLfoWave] != 3) mChipLfo[static_cast<std::size_t>(c)].KeySync();
    mChipLfoDelay[static_cast<std::size_t>(c)].KeyOn();
    UpdateChipLfoDepth(c);
  }
  if (HasOwnLfo(part)) {
    if (vp[kVpLfoSync] != 0 && vp[kVpLfoWave] != 3) mOwnLfo[p].KeySync();
    mOwnDelay[p].KeyOn();
    ApplyOwnLfo(part, true);
  }
  if (UsesVibratoLfo(part)) mVibratoDelay[p].KeyOn();
  // The LFO pan reads the vibrato phase as well, so parts without vibrato take part in the sync
  // while that effect is on. The loop covers all parts: a note in one part also resyncs the others
  // whose voices ask for it.
  const bool lfoPan = mPced.effectSelect == 2 && mEffectData[kEffectPanSelect] == 0;
  for (int32_t q = 0; q < kPerformancePartCount; ++q) {
    if (!(UsesVibratoLfo(q) || (lfoPan && PartHasChannels(q)))) continue;
    if (mParts[PartIndex(q)].voice[kVpLfoSync] != 0) {
      // One increment is taken off in advance, so the next tick lands on 0x3FFF, just below the
      // triangle's zero crossing. The cast wraps for large increments: 16383 - 36062 becomes
      // 45857, and adding 36062 again gives 16383 in 16 bits.
      mVibratoPhase[PartIndex(q)] = static_cast<uint16_t>(0x3FFF - mVibratoIncrement[PartIndex(q)]);
    }
  }
  KeyOnVoice(part, voice);
}

// Levels are attenuations, 127 being the quietest. A note shift of 24 means no transposition,
// hence the subtraction.
void PerformanceEngine::UpdateVoiceLevels(int32_t part, int32_t voice) {
  const VoiceSlot& s = mSlots[VoiceIndex(voice)];
  if (s.started == 0) return;
  const std::size_t p = PartIndex(part);
  const PartState& ps = mParts[p];
  OperatorLevels levels = ComputeOperatorLevels(
      ps.voice, s.key, s.velocity, ps.foot, ps.volume, ps.breath, ps.performanceVolume,
      mPced.parts[p].noteShift - 24, mVelocityLevel[VoiceIndex(voice)], PanAttenuation(part),
      CommonPanAttenuation(part));
  // The own LFO can only add attenuation, and only on operators with amplitude modulation enabled.
  // The cap at 127 keeps the sum within the seven-bit level field.
  const int32_t offset = mOwnLevelOffset[p];
  if (offset > 0) {
    for (int32_t op = 1; op <= 4; ++op) {
      if (ps.voice.Op(op, kOpAmplitudeModEnable) == 0) continue;
      uint8_t& l = levels[static_cast<std::size_t>(op - 1)];
      l = static_cast<uint8_t>(std::min(l + offset, 127));
    }
  }
  OpzChip& chip = mBank.Chip(voice >> 3);
  const int32_t ch = voice & 7;
  // The register blocks do not follow operator order: operators 1 to 4 go to 0x78, 0x68, 0x70 and
  // 0x60.
  chip.WriteRegister(static_cast<uint8_t>(0x78 + ch), levels[0]);
  chip.WriteRegister(static_cast<uint8_t>(0x68 + ch), levels[1]);
  chip.WriteRegister(static_cast<uint8_t>(0x70 + ch), levels[2]);
  chip.WriteRegister(static_cast<uint8_t>(0x60 + ch), levels[3]);
}

// LFO offsets are in 1/64 semitone, so a sum of 32 raises the pitch by half a semitone. They are
// added here rather than to currentPitch, which leaves the glide unaffected by vibrato.
void PerformanceEngine::UpdateVoicePitch(int32_t part, int32_t voice) {
  const std::size_t p = PartIndex(part);
  const PartState& ps = mParts[p];
  const VoiceSlot& s = mSlots[VoiceIndex(voice)];
  const double pitch =
      ComputeVoicePitch(ps.voice, s.currentPitch, mMasterTune, ps.pitchBend, ps.breath,
                        mPced.parts[p].noteShift - 24, mPced.parts[p].detune) +
      static_cast<double>(mOwnPitchOffset[p] + mVibratoOffset[p]) / 64.0;
  const KeyCode kc = NoteToKeyCode(pitch);
  OpzChip& chip = mBank.Chip(voice >> 3);
  chip.WriteKeyCode(voice & 7, kc.code);
  chip.WriteKeyFraction(voice & 7, kc.fraction);
}

// Output bit 0 is left and bit 1 is right. The registers get the switch setting even for a part
// muted by solo; only its gains go to 0.
void PerformanceEngine::ApplyPartOutput(int32_t part) {
  if (part < 0 || part >= kPerformancePartCount) return;
  const std::size_t p = PartIndex(part);
  const int32_t a = mLiveOutput[p] & 3;
  const int32_t pan = std::clamp<int32_t>(mPans[p], -100, 100);
  float left = 0.0f;
  float right = 0.0f;
  if (a != 0 && (mSoloPart < 0 || mSoloPart == part)) {
    // The exact pan is used only if it falls in the zone the switches stand for; otherwise the
    // switches win with hard left, centre or hard right. Pan 30 with both on gives left 0.7 and
    // right 1.0, while pan -60 with both on counts as centre, 1.0 each.
    const int32_t own = pan <= -50 ? 1 : (pan < 50 ? 3 : 2);
    const int32_t h = own == a ? pan : (a == 1 ? -100 : (a == 2 ? 100 : 0));
    left = h <= 0 ? 1.0f : static_cast<float>(100 - h) / 100.0f;
    right = h < 0 ? static_cast<float>(h + 100) / 100.0f : 1.0f;
  }
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    OpzChip& chip = mBank.Chip(v >> 3);
    const int32_t ch = v & 7;
    // Only bit 7 of 0x20 and bit 0 of 0x30 belong to the output. The remaining bits hold other
    // settings of the channel and are carried over from the shadow copy.
    const uint8_t r20 = chip.ShadowRegister(0x20 + ch);
    chip.WriteRegister(static_cast<uint8_t>(0x20 + ch), static_cast<uint8_t>((r20 & 0x7F) | ((a & 2) << 6)));
    const uint8_t r30 = chip.ShadowRegister(0x30 + ch);
    chip.WriteRegister(static_cast<uint8_t>(0x30 + ch), static_cast<uint8_t>((r30 & 0xFE) | (a & 1)));
    chip.SetChannelGains(ch, left, right);
  }
}

void PerformanceEngine::WritePartLfoSensitivity(int32_t part) {
  if (part < 0 || part >= kPerformancePartCount) return;
  const int32_t c = ChipLfoOfPart(part);
  const VoiceParams& v = mParts[PartIndex(part)].voice;
  const uint32_t mask = ActiveMask(part);
  for (int32_t k = 0; k < kMaxVoices; ++k) {
    if (((mask >> k) & 1u) == 0) continue;
    OpzChip& chip = mBank.Chip(k >> 3);
    const uint8_t reg = static_cast<uint8_t>(0x38 + (k & 7));
    // Both LFOs' sensitivities share this address, with 0x84 marking a write for LFO 2. Clearing
    // both first keeps a part that changes LFO from being modulated by the old one too, and leaves
    // a part without a chip LFO unmodulated.
    chip.WriteRegister(reg, 0);
    chip.WriteRegister(reg, 0x84);  // clears LFO 2's sensitivities
    if (c >= 0) {
      uint8_t value = MakeLfoSensitivityByte(v);
      if (c == 1) value = static_cast<uint8_t>(value | 0x84);
      chip.WriteRegister(reg, value);
    }
  }
}

// Amplitude and pitch depth share one register, told apart by bit 7. The depth comes from the
// source part's controllers and the delay ramp, or is zero without a source. Every running chip is
// written, since a part's channels may lie on several.
void PerformanceEngine::UpdateChipLfoDepth(int32_t lfo) {
  const std::size_t c = static_cast<std::size_t>(lfo & 1);
  const int32_t s = mChipLfoSource[c];
  LfoDepths d{};
  if (s >= 0) d = ComputeLfoDepths(mParts[PartIndex(s)], mChipLfoDelay[c].depthScale);
  const uint8_t reg = c == 0 ? 0x19 : 0x17;
  for (int32_t i = 0; i < mBank.ActiveChipCount(); ++i) {
    mBank.Chip(i).WriteRegister(reg, d.am);
    mBank.Chip(i).WriteRegister(reg, static_cast<uint8_t>(0x80 | d.pm));
  }
}

void PerformanceEngine::UpdateChipLfoDepths() {
  UpdateChipLfoDepth(0);
  UpdateChipLfoDepth(1);
}

// Works out the LFO's present pitch and level offsets, stores them and rewrites the part's started
// voices. Without force, nothing is written unless an offset has changed, and then only the kind
// that did.
void PerformanceEngine::ApplyOwnLfo(int32_t part, bool force) {
  if (!HasOwnLfo(part)) return;
  const std::size_t p = PartIndex(part);
  const PartState& ps = mParts[p];
  const LfoDriver& driver = mOwnLfo[p];
  const int32_t i = driver.AmPhase();
  const int32_t j = driver.PmPhase();
  const int32_t w = ps.voice[kVpLfoWave];
  int32_t am = 0;
  int32_t pm = 0;
  // Wave 3 uses the driver's phase values directly as output. The pitch value is made signed: 100
  // becomes -100 and 200 becomes 55.
  if (w == 3) {
    am = i;
    pm = j < 128 ? -j : 255 - j;
  } else {
    // The chip's own LFO shapes, read from chip 0's tables.
    const auto& table = mBank.Chip(0).Core().GetEngine().GetRegisters().mLfoTables[
        static_cast<std::size_t>(((w % 3) + 3) % 3)];
    // Each table entry packs the amplitude value in its low byte and the signed pitch value in its
    // high byte.
    am = static_cast<uint16_t>(table[static_cast<std::size_t>(i)]) & 0xFF;
    pm = static_cast<int8_t>(static_cast<uint16_t>(table[static_cast<std::size_t>(j)]) >> 8);
  }
  const LfoDepths d = ComputeLfoDepths(ps, mOwnDelay[p].depthScale);
  // Sensitivity scales by powers of two, and 0 turns pitch modulation off. With pm and depth both
  // 127, pm2 is 126: sensitivity 5 halves it to 63, just under a semitone, and 7 multiplies it by
  // 4 to 504, or 7.875 semitones.
  const int32_t s = ps.voice[kVpPitchModSensitivity] & 7;
  const int32_t pm2 = static_cast<int8_t>(pm * d.pm / 128);
  int32_t pitchOffset = 0;
  if (s > 5) {
    pitchOffset = pm2 * (1 << (s - 5));
  } else if (s >= 1) {
    pitchOffset = pm2 / (1 << (6 - s));
  }
  // Each sensitivity step doubles the effect: am 255 at depth 127 adds 31 level steps at
  // sensitivity 1 and 126 at 3.
  const int32_t a = ps.voice[kVpAmpModSensitivity] & 3;
  const int32_t levelOffset = a == 0 ? 0 : ((d.am * am) << (a - 1)) / 1024;
  const bool pitchChanged = pitchOffset != mOwnPitchOffset[p];
  const bool levelChanged = levelOffset != mOwnLevelOffset[p];
  if (!force && !pitchChanged && !levelChanged) return;
  mOwnPitchOffset[p] = pitchOffset;
  mOwnLevelOffset[p] = levelOffset;
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0 || mSlots[VoiceIndex(v)].started == 0) continue;
    if (force || pitchChanged) UpdateVoicePitch(part, v);
    if (force || levelChanged) UpdateVoiceLevels(part, v);
  }
}

int32_t PerformanceEngine::VibratoOffsetFor(int32_t part) const {
  if (!UsesVibratoLfo(part)) return 0;
  const std::size_t p = PartIndex(part);
  const int32_t h = std::min(ComputeLfoDepths(mParts[p], mVibratoDelay[p].depthScale).fullPm, 255);
  const int32_t phase = mVibratoPhase[p];
  // Folds the phase into a triangle: 0 gives -128, 16384 gives 0, both 32767 and 32768 give 127,
  // and 65535 is back at -128.
  const int32_t t = phase < 32768 ? phase / 128 - 128 : 383 - phase / 128;
  const int32_t v = t * h;
  // Rounds down for negative values too, where plain division would round towards zero. At full
  // depth of 255 the result runs from -64 to 63, about a semitone each way.
  return v >= 0 ? v / 512 : -((-v + 511) / 512);
}

// Slots with no note are skipped, as their stored pitch has no use. RelevelPart needs no such test
// because UpdateVoiceLevels makes its own.
void PerformanceEngine::RepitchPart(int32_t part) {
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].note >= 0) UpdateVoicePitch(part, v);
  }
}

void PerformanceEngine::RelevelPart(int32_t part) {
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0) UpdateVoiceLevels(part, v);
  }
}

// --- Rendering -----------------------------------------------------------------

void PerformanceEngine::VibratoTick() {
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    if (!PartHasChannels(part)) continue;
    const std::size_t p = PartIndex(part);
    // The phase advances even for parts without vibrato, since the LFO pan may be reading it.
    mVibratoPhase[p] = static_cast<uint16_t>(mVibratoPhase[p] + mVibratoIncrement[p]);
    if (!UsesVibratoLfo(part)) continue;
    const int32_t offset = VibratoOffsetFor(part);
    // Skipping is right even if a voice began since the last tick: UpdateVoicePitch already used
    // the stored offset for it.
    if (offset == mVibratoOffset[p]) continue;
    mVibratoOffset[p] = offset;
    const uint32_t mask = ActiveMask(part);
    for (int32_t v = 0; v < kMaxVoices; ++v) {
      if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].started != 0) UpdateVoicePitch(part, v);
    }
  }
  // The LFO pan follows the vibrato phase.
  if (mPced.effectSelect == 2 && mEffectData[kEffectPanSelect] == 0) RefreshAllLevels();
}

void PerformanceEngine::Glide(int32_t part) {
  const int32_t time = mParts[PartIndex(part)].voice[kVpPortamentoTime];
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    VoiceSlot& s = mSlots[VoiceIndex(v)];
    // Exact comparison of doubles is intended: StartVoice gives both pitches the same value when
    // there is no glide.
    if (s.note < 0 || s.currentPitch == s.targetPitch) continue;
    s.currentPitch = PortamentoGlide(s.currentPitch, s.targetPitch, time);
    UpdateVoicePitch(part, v);
  }
}

void PerformanceEngine::ControlTick() {
  VibratoTick();
  for (int32_t part = 0; part < kPerformancePartCount; ++part) Glide(part);
}

// An overdue note counts as 1 sample away, so the render always moves on. With nothing pending the
// result is the largest int64, which sets no limit in Render's minimum.
int64_t PerformanceEngine::SamplesToNextChord() const {
  int64_t best = std::numeric_limits<int64_t>::max();
  for (const ChordEvent& e : mChords) {
    if (e.busy == 0) continue;
    const int64_t d = static_cast<int64_t>(e.startTime) - static_cast<int64_t>(mSampleCounter);
    best = std::min(best, std::max<int64_t>(d, 1));
  }
  return best;
}

// Runs after the clock has moved, so a note due exactly now is played. A poly part's note is
// dropped if no voice can be had.
void PerformanceEngine::PlayDueChords() {
  for (ChordEvent& e : mChords) {
    if (e.busy == 0 || e.startTime > mSampleCounter) continue;
    e.busy = 0;
    int32_t voice = -1;
    if (IsMonoPart(e.part)) {
      voice = MonoNoteOn(e.part, e.note, e.velocity, e.playedKey);
    } else {
      voice = AllocateVoice(mSlots.data(), ActiveMask(e.part));
      if (voice >= 0) StartVoice(e.part, voice, e.note, e.velocity, true);
    }
    if (voice >= 0) {
      // Records the key that was pressed, not the chord note that sounds. It comes after the voice
      // start because StartVoice resets both entries.
      mStartKey[VoiceIndex(voice)] = e.playedKey;
      mStartChannel[VoiceIndex(voice)] = e.channel;
    }
  }
}

// Both chip LFOs' steps of a stretch in one list by sample, the first
// LFO's first where both set one at the same sample (as the cut render set
// them); returns their count.
uint32_t PerformanceEngine::MergeLfoSteps(const uint32_t* stepCount) {
  // Both lists must already be in sample order. Steps at 8 and 16 merged with steps at 8 and 12
  // come out as first 8, second 8, 12, 16. The output array has room for two full lists.
  const opz::LfoPhaseStep* a = mChipLfoSteps[0].data();
  const opz::LfoPhaseStep* b = mChipLfoSteps[1].data();
  const opz::LfoPhaseStep* const aEnd = a + stepCount[0];
  const opz::LfoPhaseStep* const bEnd = b + stepCount[1];
  opz::LfoPhaseStep* out = mMergedLfoSteps.data();
  while (a != aEnd || b != bEnd) *out++ = (b == bEnd || (a != aEnd && a->at <= b->at)) ? *a++ : *b++;
  return static_cast<uint32_t>(out - mMergedLfoSteps.data());
}

void PerformanceEngine::Render(float* left, float* right, int32_t count) {
  int32_t done = 0;
  OpzChip& chip0 = mBank.Chip(0);
  // Nothing a render runs changes which parts have channels or which LFOs
  // they use, and repeats are only scheduled by note-ons, which come between
  // renders: both are looked up once here rather than at every sub-block.
  uint32_t ownLfoParts = 0;
  uint32_t vibratoParts = 0;
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    if (HasOwnLfo(part)) ownLfoParts |= 1u << part;
    if (UsesVibratoLfo(part)) vibratoParts |= 1u << part;
  }
  const bool echoes = std::any_of(mEchoes.begin(), mEchoes.end(), [](const EchoEvent& e) { return e.busy != 0; });
  while (done < count) {
    // A stretch ends at the nearest point where something outside the chips' sample loops must
    // act, so events fall on their exact sample however the host sizes its blocks.
    int64_t length = std::min<int64_t>(kControlTick - mControlTick, count - done);
    for (std::size_t c = 0; c < 2; ++c) length = std::min<int64_t>(length, mChipLfoDelay[c].SamplesToTick());
    if (echoes) length = std::min(length, SamplesToNextEcho());
    length = std::min(length, SamplesToNextChord());
    for (int32_t part = 0; part < kPerformancePartCount; ++part) {
      if (((ownLfoParts >> part) & 1u) == 0) continue;
      length = std::min<int64_t>(length, mOwnLfo[PartIndex(part)].SubBlockLimit());
      length = std::min<int64_t>(length, mOwnDelay[PartIndex(part)].SamplesToTick());
    }
    int32_t n = static_cast<int32_t>(std::max<int64_t>(length, 1));

    // The chip LFOs' steps and lookaheads within the stretch are set in the
    // chips' sample loops, at their samples, rather than cutting the render
    // there: a fast LFO steps every few samples. A stretch is at most a
    // control tick, for which the step lists always have room, so both
    // drivers cover it whole.
    uint32_t stepCount[2] = {};
    int32_t last[2] = {};
    for (std::size_t c = 0; c < 2; ++c) {
      n = mChipLfo[c].RunAhead(n, mChipLfoSteps[c].data(), kLfoStepCapacity, stepCount[c], last[c]);
    }
    const uint32_t steps = MergeLfoSteps(stepCount);
    mBank.SetLfoSteps(mMergedLfoSteps.data(), steps);
    chip0.RenderPanned(left + done, right + done, n);
    mBank.MixExtraChips(left + done, right + done, n, true);
    mBank.FinishLfoSteps();
    // The clock moves before the events are played, because they compare their start times with
    // it.
    mSampleCounter += static_cast<uint64_t>(n);

    for (int32_t part = 0; part < kPerformancePartCount; ++part) {
      if (((ownLfoParts >> part) & 1u) == 0) continue;
      const std::size_t p = PartIndex(part);
      mOwnLfo[p].Advance(n);
      const bool depthChanged = mOwnDelay[p].Advance(n);
      // Between steps the driver's phases stay put (its lookahead is not
      // applied on its own), so the offsets move only at a step or when the
      // delay ramp changes the depth; this keeps the result independent of
      // where the host cuts its blocks.
      if (depthChanged || mOwnLfo[p].Stepped()) ApplyOwnLfo(part, depthChanged);
    }
    if (echoes) PlayEchoEvents();
    PlayDueChords();
    // RunAhead has already taken the drivers through the stretch's steps, so they advance by
    // last[c] only, while the delays advance by all n samples.
    for (std::size_t c = 0; c < 2; ++c) {
      mChipLfo[c].Advance(last[c]);
      if (mChipLfoDelay[c].Advance(n)) UpdateChipLfoDepth(static_cast<int32_t>(c));
    }
    for (int32_t part = 0; part < kPerformancePartCount; ++part) {
      // The result is ignored on purpose of order: vibrato depth is read again at the next control
      // tick, so a change in the ramp needs no write here.
      if (((vibratoParts >> part) & 1u) != 0) mVibratoDelay[PartIndex(part)].Advance(n);
    }
    mControlTick += n;
    // The stretch length never exceeds what is left of the tick, so the counter meets the limit
    // exactly and can restart from 0 without losing samples.
    if (mControlTick >= kControlTick) {
      mControlTick = 0;
      ControlTick();
    }
    done += n;
  }
}

// The last choice is passed back to ChooseScopeVoice and replaced by its answer, so calling this
// changes state. Returns 0 when no voice is chosen.
double PerformanceEngine::GetScopeFrequency() {
  mScopeVoice = ChooseScopeVoice(mSlots.data(), VoiceCount(), mScopeVoice);
  if (mScopeVoice < 0) return 0.0;
  double f = mBank.Chip(mScopeVoice >> 3).GetChannelFrequency(mScopeVoice & 7);
  const int32_t owner = mChannelOwner[VoiceIndex(mScopeVoice)];
  if (owner < 0) return f;
  // An operator at ratio 0.5 sounds an octave below the key.
  if (HasHalfRatioOperator(mParts[PartIndex(owner)].voice)) f *= 0.5;
  return f;
}

}  // namespace qrvn
