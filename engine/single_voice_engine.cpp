/*
 * Turns notes, controllers and voice parameters into register writes on a bank of chips, and
 * renders the result in stretches cut at control ticks. The voice and the controllers live in
 * mPart, and each sounding note has a slot in mSlots. Events change that state first and then call
 * the Update functions, which recompute registers from it, so the state must be stored before the
 * update runs. Render advances the LFO, its delay and the portamento between stretches. Voice
 * numbers run across the bank: voice >> 3 is the chip and voice & 7 the channel.
 */
#include "engine/single_voice_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/operator_registers.h"
#include "engine/portamento.h"
#include "engine/voice_mapping.h"

namespace qrvn {

// A render between two control ticks is one chunk of the chip bank.
static_assert(OpzChipBank::kRenderChunk >= kControlTick);


// The base step that PortamentoGlide multiplies by a quarter of the distance plus one. At time 50
// the entry is 39, so a glide 12 semitones up moves (12 / 4 + 1) * 39 = 156, about 0.61 semitones,
// in its first tick. Entry 0 is not looked up, since time 0 lands on the target.
const uint8_t kPortamentoTable[100] = {
    0, 254, 243, 232, 211, 202, 193, 185, 178, 171, 165, 159, 153, 147, 141, 135,
    130, 125, 120, 115, 110, 106, 102, 98, 94, 91, 88, 85, 82, 79, 76, 74,
    72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 53, 51, 49, 47, 46, 44,
    42, 41, 39, 38, 37, 36, 34, 33, 31, 30, 28, 27, 26, 25, 24, 23,
    22, 21, 20, 19, 18, 18, 17, 16, 16, 15, 14, 14, 13, 13, 12, 12,
    11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4,
    3, 3, 2, 1,
};

namespace {


// std::clamp would hand a NaN back, because both of its comparisons fail. The NaN would then reach
// conversions to integer, and it would never compare equal to the stored controller value.
double ClampUnit(double v, double lo, double hi) {
  if (!(v == v)) return lo;  // NaN
  return std::clamp(v, lo, hi);
}

}  // namespace

// The LFO driver receives the addresses of the bank and of the voice inside mPart, so both must
// stay where they are. Assigning a new PartState changes the contents in place and keeps the
// address good. The chip count is set first because Reset loops over the active chips.
SingleVoiceEngine::SingleVoiceEngine() : mLfo(&mBank, &mPart.voice) {
  mBank.SetActiveChipCount(1);
  Reset();
}

void SingleVoiceEngine::Reset() {
  mPart = PartState{};
  for (VoiceSlot& s : mSlots) s = VoiceSlot{};
  mNoteCounter = 0;
  mMasterTune = 0.0;
  // The tick counter restarts but the toggle runs on: depth-scale updates keep
  // the half-rate phase they had before the reset.
  mDelay.tick = 0;
  mDelay.Restart(0);
  mPortamentoTick = 0;
  mScopeVoice = -1;
  mLfo.Reset();
  // The chips are cleared before the registers are written; the other way round the reset would
  // undo the writes.
  for (int32_t i = 0; i < mBank.ActiveChipCount(); ++i) mBank.Chip(i).Reset();
  WriteAllRegisters();
}

bool SingleVoiceEngine::KeysHeld() const {
  if (mPart.monoCount > 0) return true;
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    if (mSlots[static_cast<std::size_t>(k)].Busy()) return true;
  }
  return false;
}

void SingleVoiceEngine::ReAnchorClocks() {
  for (VoiceSlot& s : mSlots) s = VoiceSlot{};
  mNoteCounter = 0;
  // Only the pitch that portamento starts from goes back to its default; the rest of mPart holds
  // the voice and the controllers, which are kept.
  mPart.lastPitch = PartState{}.lastPitch;
  mScopeVoice = -1;
  mPortamentoTick = 0;
  mDelay.tick = 0;
  // Reset lets the toggle run on, but here it goes to a fixed value too, so that two runs agree on
  // the phase of the depth updates.
  mDelay.toggle = 0;
  mDelay.Restart(mDelay.parameter);
  mLfo.Reset();
  mBank.ReAnchorClocks();
  // The registers the clocks feed (LFO depths and phases, levels, pitches)
  // written again from the voice, as after a reset.
  WriteAllRegisters();
}

// Rounds up to whole chips: 9 voices need (9 + 7) / 8 = 2 chips, and 0 voices still get one. When
// the chip count stays the same nothing is touched and held notes play on. Otherwise Reset ends
// all notes and wipes mPart and the tuning, so both are saved before it and put back after it.
void SingleVoiceEngine::SetPolyphony(int32_t voices) {
  const int32_t chips = std::clamp((voices + 7) / 8, 1, kMaxChips);
  const int32_t old = mBank.ActiveChipCount();
  if (chips == old) return;
  const PartState saved = mPart;
  const double savedTune = mMasterTune;
  for (int32_t i = old; i < chips; ++i) mBank.Chip(i).Reset();
  mBank.SetActiveChipCount(chips);
  Reset();
  mPart = saved;
  // No key sounds after the reset. A key left on the stack would make the next mono note count as
  // legato, and it would get no attack.
  mPart.monoCount = 0;
  mMasterTune = savedTune;
  // The restored voice keeps its LFO delay rather than playing without one
  // until lfo_delay is set again.
  mDelay.parameter = std::clamp(mPart.voice[kVpLfoDelay], 0, 99);
  WriteAllRegisters();
}

// Gives the key that, once ComputeVoicePitch has added the transposition back, lies in 13..108.
// With transpose 36 the shift d is 12: key 100 becomes 112, folds to 100 and returns as 88, which
// later sounds as 88 + 12 = 100. Glides therefore run between folded pitches.
double SingleVoiceEngine::PlayedPitch(int32_t key) const {
  // Transposed notes stay inside the chip's range by whole octaves.
  const int32_t d = mPart.voice[kVpTranspose] - 24;
  return static_cast<double>(FoldNote(key + d) - d);
}

void SingleVoiceEngine::WriteAllRegisters() {
  const VoiceParams& v = mPart.voice;
  WriteVoiceToChannels(v, mBank, mBank.ActiveVoiceMask());
  mBank.WriteRegisterAll(0x18, kSpeedTable[std::clamp(v[kVpLfoSpeed], 0, 99)]);
  UpdateLfoDepths();
  mBank.WriteRegisterAll(0x1B, MakeLfoWaveSyncByte(v));
  mLfo.Restart();
  UpdateAllLevels();
  for (int32_t k = 0; k < VoiceCount(); ++k) UpdateVoicePitch(k);
}

// Writes the four total levels of one voice. A slot that has not started gets 127, full
// attenuation. Operators 1 to 4 go to 0x78, 0x68, 0x70 and 0x60 plus the channel, so the addresses
// do not follow operator order. Voice 13 is channel 5 of chip 1, and its operator 1 is at 0x7D.
void SingleVoiceEngine::UpdateVoiceLevels(int32_t voice) {
  const VoiceSlot& s = mSlots[static_cast<std::size_t>(voice)];
  OperatorLevels levels{127, 127, 127, 127};
  if (s.started != 0) {
    // The key used here is s.key, which in mono stays at the first key of the phrase, so legato
    // notes keep their level scaling. The -1 arguments choose the volume controller and the
    // velocity table inside ComputeOperatorLevels.
    levels = ComputeOperatorLevels(mPart.voice, s.key, s.velocity, mPart.foot, mPart.volume,
                                   mPart.breath, -1, 0, -1, 0, -1);
  }
  OpzChip& chip = mBank.Chip(voice >> 3);
  const int32_t ch = voice & 7;
  chip.WriteRegister(static_cast<uint8_t>(0x78 + ch), levels[0]);
  chip.WriteRegister(static_cast<uint8_t>(0x68 + ch), levels[1]);
  chip.WriteRegister(static_cast<uint8_t>(0x70 + ch), levels[2]);
  chip.WriteRegister(static_cast<uint8_t>(0x60 + ch), levels[3]);
}

void SingleVoiceEngine::UpdateAllLevels() {
  for (int32_t k = 0; k < VoiceCount(); ++k) UpdateVoiceLevels(k);
}

void SingleVoiceEngine::UpdateVoicePitch(int32_t voice) {
  const VoiceSlot& s = mSlots[static_cast<std::size_t>(voice)];
  // Detune 7 is the middle column of kDetuneTable, which is 0 in each row, so this engine adds no
  // detune.
  const double pitch = ComputeVoicePitch(mPart.voice, s.currentPitch, mMasterTune, mPart.pitchBend,
                                         mPart.breath, 0, 7);
  const KeyCode kc = NoteToKeyCode(pitch);
  OpzChip& chip = mBank.Chip(voice >> 3);
  chip.WriteKeyCode(voice & 7, kc.code);
  chip.WriteKeyFraction(voice & 7, kc.fraction);
}

// A released voice has note -1 and is skipped, so a bend made during its release does not move the
// fading tail. Voices held by the pedal keep their note and follow.
void SingleVoiceEngine::UpdateAllPitches() {
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    if (mSlots[static_cast<std::size_t>(k)].note >= 0) UpdateVoicePitch(k);
  }
}

void SingleVoiceEngine::UpdateLfoDepths() {
  const LfoDepths d = ComputeLfoDepths(mPart, mDelay.depthScale);
  for (int32_t i = 0; i < mBank.ActiveChipCount(); ++i) {
    // Both depths share register 0x19, and bit 7 of the value tells them apart. This works because
    // ComputeLfoDepths keeps both values at 127 or below.
    mBank.Chip(i).WriteRegister(0x19, d.am);
    mBank.Chip(i).WriteRegister(0x19, static_cast<uint8_t>(0x80 | d.pm));
  }
}

void SingleVoiceEngine::KeyOnVoice(int32_t voice) {
  const VoiceParams& v = mPart.voice;
  mBank.Chip(voice >> 3).KeyOn(voice & 7, v.Op(1, kOpOperatorEnable) != 0, v.Op(2, kOpOperatorEnable) != 0,
                               v.Op(3, kOpOperatorEnable) != 0, v.Op(4, kOpOperatorEnable) != 0);
}

void SingleVoiceEngine::KeyOffVoice(int32_t voice) { mBank.Chip(voice >> 3).KeyOff(voice & 7); }

// Stores the limited value, then writes the registers that depend on it. An unchanged value
// normally stops here, but setting the LFO wave or speed again still restarts the LFO, and so does
// setting either LFO depth while the wave is 3.
void SingleVoiceEngine::SetVoiceParameter(int32_t index, int32_t value) {
  if (index < 0 || index >= kVoiceParamCount) return;
  const VoiceParamDescriptor& desc = VoiceParamDescriptorOf(index);
  const int32_t v = std::clamp<int32_t>(value, desc.minimum, desc.maximum);
  const bool changed = mPart.voice[index] != v;
  mPart.voice[index] = v;
  const bool always = index == kVpLfoWave || index == kVpLfoSpeed ||
                      ((index == kVpLfoPitchModDepth || index == kVpLfoAmpModDepth) &&
                       mPart.voice[kVpLfoWave] == 3);
  if (!changed && !always) return;
  if (index < kVoiceCommonParamBase) {
    ApplyOperatorParameter(index / kVoiceOperatorRowCount + 1, index % kVoiceOperatorRowCount);
  } else {
    ApplyCommonParameter(index);
  }
}

void SingleVoiceEngine::ApplyOperatorParameter(int32_t op, int32_t row) {
  if (row == kOpOperatorEnable) {
    // Keying on again hands the chip the new set of operators. Voices held only by the pedal have
    // gate 0 and keep the set they started with.
    for (int32_t k = 0; k < VoiceCount(); ++k) {
      if (mSlots[static_cast<std::size_t>(k)].gate != 0) KeyOnVoice(k);
    }
    return;
  }
  // Output level, velocity sensitivity, level scaling and EG bias sensitivity
  // act through the total levels.
  if (!WriteOperatorParameter(mBank, mBank.ActiveVoiceMask(), mPart.voice, op, row)) UpdateAllLevels();
}

void SingleVoiceEngine::ApplyCommonParameter(int32_t index) {
  const VoiceParams& v = mPart.voice;
  const uint32_t all = mBank.ActiveVoiceMask();
  switch (index) {
    case kVpAlgorithm:
      mBank.WriteChannelVoices(all, 0x20, MakeFeedbackAlgorithmByte(v));
      // The algorithm selects the carrier adjustment and decides which operators follow the
      // volume, so the levels of all voices change with it.
      UpdateAllLevels();
      break;
    case kVpFeedback:
      mBank.WriteChannelVoices(all, 0x20, MakeFeedbackAlgorithmByte(v));
      break;
    case kVpLfoWave:
      mBank.WriteRegisterAll(0x1B, MakeLfoWaveSyncByte(v));
      mLfo.Restep();
      mLfo.Restart();
      UpdateLfoDepths();
      break;
    case kVpLfoSync:
      mBank.WriteRegisterAll(0x1B, MakeLfoWaveSyncByte(v));
      mLfo.Restart();
      UpdateLfoDepths();
      break;
    case kVpLfoSpeed:
      mBank.WriteRegisterAll(0x18, kSpeedTable[std::clamp(v[kVpLfoSpeed], 0, 99)]);
      mLfo.Restep();
      mLfo.Restart();
      break;
    case kVpLfoDelay:
      mDelay.SetParameter(v[kVpLfoDelay]);
      UpdateLfoDepths();
      break;
    case kVpLfoPitchModDepth:
    case kVpLfoAmpModDepth:
      UpdateLfoDepths();
      if (v[kVpLfoWave] == 3) {
        mLfo.Restep();
        mLfo.Restart();
      }
      break;
    case kVpPitchModSensitivity:
    case kVpAmpModSensitivity:
      mBank.WriteChannelVoices(all, 0x38, MakeLfoSensitivityByte(v));
      break;
    case kVpModWheelPitch:
    case kVpModWheelAmplitude:
    case kVpFootPitch:
    case kVpFootAmplitude:
    case kVpBreathPitch:
    case kVpBreathAmplitude:
      UpdateLfoDepths();
      break;
    case kVpBreathPitchBias:
    case kVpPitchBendRange:
    case kVpTranspose:
      UpdateAllPitches();
      break;
    case kVpBreathEgBias:
    case kVpFootVolume:
      UpdateAllLevels();
      break;
    case kVpPolyMono:
      // The slots are left as they are. While the stack is empty NoteOff searches the slots by
      // note, so a key that is sounding can be released after the switch.
      mPart.monoCount = 0;
      break;
    case kVpReverbRate:
      WriteReverbRate(mBank, all, v);
      break;
    default:  // portamento settings, sustain, chorus: read when used
      break;
  }
}

// Finds a slot, sets its start and target pitch, writes level and pitch, and then keys the voice
// on. Mono uses slot 0 and a sorted stack of held keys whose last entry sounds; poly asks
// AllocateVoice. Levels and pitch are written before the key-on so that the attack does not begin
// with the values of the slot's previous note.
void SingleVoiceEngine::NoteOn(int32_t key, int32_t velocity) {
  if (key < 0 || key > 127) return;
  velocity = std::clamp(velocity, 0, 127);
  const VoiceParams& v = mPart.voice;
  const int32_t t = v[kVpPortamentoTime];
  const int32_t mode = v[kVpPortamentoMode];
  double start = PlayedPitch(key);
  const bool mono = v[kVpPolyMono] != 0;
  bool first = true;
  int32_t index = 0;

  if (mono) {
    PartState& p = mPart;
    const int32_t n = p.monoCount;
    // The second key fixes the priority: above the first, the highest key sounds, otherwise the
    // lowest. Keys 60 and 64 make the stack ascending; 62 is then inserted between them and 64
    // goes on sounding. With 60 and then 55 the order is descending and 55 sounds.
    if (n == 1) p.monoAscending = key > p.monoKeys[0] ? 1 : 0;
    int32_t at = n;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t k = p.monoKeys[static_cast<std::size_t>(i)];
      if (p.monoAscending != 0 ? k > key : k < key) {
        at = i;
        break;
      }
    }
    if (n >= kMonoKeyStackSize) {
      // A full stack drops its bottom key to make room; a key that would go
      // below the bottom is not stored.
      if (at > 0) {
        for (int32_t i = 0; i + 1 < at; ++i) p.monoKeys[static_cast<std::size_t>(i)] = p.monoKeys[static_cast<std::size_t>(i + 1)];
        p.monoKeys[static_cast<std::size_t>(at - 1)] = key;
      }
    } else {
      for (int32_t i = n; i > at; --i) p.monoKeys[static_cast<std::size_t>(i)] = p.monoKeys[static_cast<std::size_t>(i - 1)];
      p.monoKeys[static_cast<std::size_t>(at)] = key;
      p.monoCount = n + 1;
    }
    const int32_t sounding = p.monoKeys[static_cast<std::size_t>(p.monoCount - 1)];
    start = PlayedPitch(sounding);
    first = n == 0;
    VoiceSlot& s0 = mSlots[0];
    // A legato key has no attack of its own, so it keeps the velocity of the phrase's first key.
    if (!first) velocity = s0.velocity;
    if (t > 0 && (mode == 1 ? !first : p.portamentoSwitch != 0)) {
      // In mode 1 a glide needs a key already held; otherwise the switch decides. Starting from
      // the current pitch of a busy slot lets a new key take over an unfinished glide without a
      // jump.
      start = s0.Busy() ? s0.currentPitch : p.lastPitch;
    }
    if (first && s0.sustained != 0) KeyOffVoice(0);
    s0.note = sounding;
    if (first) s0.key = key;
  } else {
    index = AllocateVoice(mSlots.data(), mBank.ActiveVoiceMask());
    if (index < 0) return;
    // A voice taken from another note is keyed off first, so that the key-on below starts a new
    // attack.
    if (mSlots[static_cast<std::size_t>(index)].Busy()) KeyOffVoice(index);
    // Poly portamento looks at the switch and the time but not at the mode. It starts from the
    // last note's target, even when that note was still gliding.
    if (t > 0 && mPart.portamentoSwitch != 0) start = mPart.lastPitch;
    mSlots[static_cast<std::size_t>(index)].note = key;
    mSlots[static_cast<std::size_t>(index)].key = key;
  }

  VoiceSlot& s = mSlots[static_cast<std::size_t>(index)];
  s.velocity = velocity;
  s.gate = 1;
  s.sustained = 0;
  s.started = 1;
  // A larger age means a newer note; NoteOff uses this to find the oldest.
  s.age = ++mNoteCounter;
  const double target = PlayedPitch(s.note);
  s.currentPitch = t == 0 ? target : start;
  s.targetPitch = target;
  mPart.lastPitch = target;
  UpdateVoiceLevels(index);
  UpdateVoicePitch(index);

  if (mono && !first) return;  // legato: no new attack

  if (mDelay.parameter != 0) {
    const int32_t before = mDelay.depthScale;
    mDelay.KeyOn();
    // With the scale already at 0 the depth registers hold the silenced values, so only another
    // scale needs a new write.
    if (before != 0) UpdateLfoDepths();
  }
  KeyOnVoice(index);
  if (v[kVpLfoSync] != 0 && v[kVpLfoWave] != 3) mLfo.KeySync();
}

// In mono the key first leaves the stack. If others remain, the voice goes on without a new attack
// and changes pitch only when the sounding key was the one released. The last key falls through to
// the slot search that poly uses, which releases the voice or hands it to the pedal.
void SingleVoiceEngine::NoteOff(int32_t key) {
  const VoiceParams& v = mPart.voice;
  PartState& p = mPart;
  if (v[kVpPolyMono] != 0 && p.monoCount > 0) {
    int32_t found = -1;
    for (int32_t i = p.monoCount - 1; i >= 0; --i) {
      if (p.monoKeys[static_cast<std::size_t>(i)] == key) {
        found = i;
        break;
      }
    }
    // A key missing from the stack, such as one dropped when the stack was full, has nothing to
    // release.
    if (found < 0) return;
    const bool wasTop = found == p.monoCount - 1;
    for (int32_t i = found; i + 1 < p.monoCount; ++i) {
      p.monoKeys[static_cast<std::size_t>(i)] = p.monoKeys[static_cast<std::size_t>(i + 1)];
    }
    --p.monoCount;
    if (p.monoCount > 0) {
      if (wasTop) {
        VoiceSlot& s0 = mSlots[0];
        const int32_t top = p.monoKeys[static_cast<std::size_t>(p.monoCount - 1)];
        s0.note = top;
        s0.targetPitch = PlayedPitch(top);
        const int32_t t = v[kVpPortamentoTime];
        // When neither case applies the current pitch stays where it is, and Glide brings it to
        // the new target at the control ticks.
        if (t == 0 || (v[kVpPortamentoMode] == 0 && p.portamentoSwitch == 0)) {
          s0.currentPitch = s0.targetPitch;
        }
        p.lastPitch = s0.targetPitch;
        UpdateVoiceLevels(0);
        UpdateVoicePitch(0);
      }
      return;
    }
  }

  int32_t oldest = -1;
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    const VoiceSlot& s = mSlots[static_cast<std::size_t>(k)];
    // The same key can sound in several slots. Each NoteOff takes the oldest slot with its gate
    // on, so repeated strikes are released in the order they were played.
    if (s.gate != 0 && s.note == key && (oldest < 0 || s.age < mSlots[static_cast<std::size_t>(oldest)].age)) {
      oldest = k;
    }
  }
  if (oldest < 0) return;
  VoiceSlot& s = mSlots[static_cast<std::size_t>(oldest)];
  if (p.sustainPedal != 0) {
    s.gate = 0;
    // The note number is kept, so pitch bend and breath still reach the voice, and SetSustain
    // finds it by this flag when the pedal comes up.
    s.sustained = 1;
  } else {
    KeyOffVoice(oldest);
    s.gate = 0;
    s.sustained = 0;
    s.note = -1;
  }
}

void SingleVoiceEngine::AllVoicesOff() {
  mPart.monoCount = 0;
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    KeyOffVoice(k);
    VoiceSlot& s = mSlots[static_cast<std::size_t>(k)];
    s.gate = 0;
    s.sustained = 0;
    s.note = -1;
  }
}

void SingleVoiceEngine::AllSoundOff() {
  AllVoicesOff();
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    // Not started: its levels are written fully attenuated, and stay so
    // until its next note.
    mSlots[static_cast<std::size_t>(k)] = VoiceSlot{};
    UpdateVoiceLevels(k);
  }
}

// Goes through the setters, so each register follows its controller and a value already at rest
// costs nothing. Letting go of the pedal this way also releases the voices it was holding.
void SingleVoiceEngine::ResetControllers() {
  const PartState rest;
  SetModWheel(rest.modWheel);
  SetBreath(rest.breath);
  SetFoot(rest.foot);
  SetPitchBend(rest.pitchBend);
  SetSustain(rest.sustainPedal != 0);
  SetPortamentoSwitch(rest.portamentoSwitch != 0);
}

void SingleVoiceEngine::SetPitchBend(double bend) {
  // A bend that is not a number means no bend (the pitch computation treats it
  // so), not a full bend down.
  bend = std::isnan(bend) ? 0.0 : std::clamp(bend, -1.0, 1.0);
  if (bend == mPart.pitchBend) return;
  mPart.pitchBend = bend;
  UpdateAllPitches();
}

void SingleVoiceEngine::SetModWheel(double value) {
  value = ClampUnit(value, 0.0, 1.0);
  if (value == mPart.modWheel) return;
  mPart.modWheel = value;
  UpdateLfoDepths();
}

void SingleVoiceEngine::SetFoot(double value) {
  value = ClampUnit(value, 0.0, 1.0);
  if (value == mPart.foot) return;
  mPart.foot = value;
  UpdateLfoDepths();
  UpdateAllLevels();
}

void SingleVoiceEngine::SetBreath(double value) {
  value = ClampUnit(value, 0.0, 1.0);
  if (value == mPart.breath) return;
  mPart.breath = value;
  UpdateLfoDepths();
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    if (mSlots[static_cast<std::size_t>(k)].note >= 0) {
      UpdateVoicePitch(k);
      UpdateVoiceLevels(k);
    }
  }
}

void SingleVoiceEngine::SetVolume(double value) {
  // Compared after rounding to 0..127, so a change too small to matter writes no registers. An
  // input of 0.5 gives 63.5 + 0.5 = 64.
  const int32_t v = static_cast<int32_t>(ClampUnit(value, 0.0, 1.0) * 127.0 + 0.5);
  if (v == mPart.volume) return;
  mPart.volume = v;
  UpdateAllLevels();
}

void SingleVoiceEngine::SetMasterTune(double cents) {
  if (!std::isfinite(cents) || cents == mMasterTune) return;
  mMasterTune = cents;
  UpdateAllPitches();
}

void SingleVoiceEngine::SetSustain(bool on) {
  const uint8_t value = on ? 1 : 0;
  if (value == mPart.sustainPedal) return;
  mPart.sustainPedal = value;
  if (on) return;
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    VoiceSlot& s = mSlots[static_cast<std::size_t>(k)];
    // Voices whose keys are still down have this flag clear and go on sounding.
    if (s.sustained != 0) {
      KeyOffVoice(k);
      s.gate = 0;
      s.sustained = 0;
      s.note = -1;
    }
  }
}

void SingleVoiceEngine::SetPortamentoSwitch(bool on) {
  const uint8_t value = on ? 1 : 0;
  if (value == mPart.portamentoSwitch) return;
  mPart.portamentoSwitch = value;
  if (on) return;
  const VoiceParams& v = mPart.voice;
  // Fingered portamento in mono glides by legato playing, not by the switch.
  if (v[kVpPolyMono] != 0 && v[kVpPortamentoMode] == 1) return;
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    VoiceSlot& s = mSlots[static_cast<std::size_t>(k)];
    if (s.note >= 0 && s.currentPitch != s.targetPitch) {
      s.currentPitch = s.targetPitch;
      UpdateVoicePitch(k);
    }
  }
}

// The exact comparison ends a glide because targets are whole semitones, which lie on the grid of
// 256ths that PortamentoGlide works on. The last step is limited to the target, so the two values
// become equal.
void SingleVoiceEngine::Glide() {
  const int32_t time = mPart.voice[kVpPortamentoTime];
  for (int32_t k = 0; k < VoiceCount(); ++k) {
    VoiceSlot& s = mSlots[static_cast<std::size_t>(k)];
    if (s.note < 0 || s.currentPitch == s.targetPitch) continue;
    s.currentPitch = PortamentoGlide(s.currentPitch, s.targetPitch, time);
    UpdateVoicePitch(k);
  }
}

// Each pass renders up to the nearest of the next control tick, the next delay tick and the end of
// the request. With 500 of 584 samples of a tick done and 200 asked for, the first pass covers at
// most 84 samples, and Glide runs before the rest. The position in the tick carries over between
// calls, so the host's block size does not move the ticks.
void SingleVoiceEngine::Render(float* left, float* right, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    // The LFO's steps and lookaheads of the stretch up to the next tick are
    // set in the chips' sample loop, at their samples, rather than cutting
    // the render there: a fast LFO steps every few samples.
    uint32_t steps = 0;
    int32_t last = 0;
    const int32_t length = mLfo.RunAhead(std::min({kControlTick - mPortamentoTick, count - done, mDelay.SamplesToTick()}),
                                         mLfoSteps.data(), static_cast<uint32_t>(mLfoSteps.size()), steps, last);
    // The steps are handed over before the bank renders and finished after it; only then does the
    // driver move on to match the samples produced.
    mBank.SetLfoSteps(mLfoSteps.data(), steps);
    mBank.Render(left + done, right + done, length);
    mBank.FinishLfoSteps();
    mPortamentoTick += length;
    mLfo.Advance(last);
    if (mDelay.Advance(length)) UpdateLfoDepths();
    if (mPortamentoTick >= kControlTick) {
      mPortamentoTick = 0;
      Glide();
    }
    done += length;
  }
}

// The previous choice is passed back in and the new one stored, so the selection can depend on the
// voice shown before.
double SingleVoiceEngine::GetScopeFrequency() {
  mScopeVoice = ChooseScopeVoice(mSlots.data(), VoiceCount(), mScopeVoice);
  if (mScopeVoice < 0) return 0.0;

  double f = mBank.Chip(mScopeVoice >> 3).GetChannelFrequency(mScopeVoice & 7);
  // An operator at ratio 0.5 sounds an octave below the key.
  if (HasHalfRatioOperator(mPart.voice)) f *= 0.5;
  return f;
}

}  // namespace qrvn
