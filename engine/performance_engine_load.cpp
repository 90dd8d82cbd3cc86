// Loading a Performance into the engine (channel allocation, voices, LFO
// routing) and applying single edits to the running Performance.
#include <algorithm>

#include "engine/performance_engine.h"
#include "engine/voice_mapping.h"

namespace qrvn {
namespace {

// Voices arrive from records and edits that the audio thread did not build;
// the tables of the level, pitch and LFO computations are indexed by voice
// values, so every value is held to its parameter's range first.
VoiceParams LimitedVoice(const VoiceParams& voice) {
  VoiceParams v = voice;
  // Writing each value back onto itself runs it through the setter's clamp.
  for (int32_t i = 0; i < kVoiceParamCount; ++i) SetVoiceParamClamped(v, i, v[i]);
  return v;
}

}  // namespace

// Hands out consecutive channels in part order: maxNotes of 4, 2, 0 and 2 give the masks 0x0F,
// 0x30, 0 and 0xC0 and a count of 8. out is written only on success, so a caller's earlier
// allocation survives a refusal.
bool AllocateChannels(const PcedData& pced, int32_t channelCount, ChannelAllocation& out) {
  if (channelCount < 0 || channelCount > kMaxVoices || !IsValidPcedData(pced, kPerformanceMaxVoices)) {
    return false;
  }
  int32_t sum = 0;
  for (const PcedPart& part : pced.parts) {
    if (part.maxNotes > channelCount) return false;
    sum += part.maxNotes;
  }
  if (sum > channelCount) return false;
  ChannelAllocation a;
  a.owners.fill(-1);
  int32_t next = 0;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    for (int32_t k = 0; k < pced.parts[static_cast<std::size_t>(p)].maxNotes; ++k, ++next) {
      a.masks[static_cast<std::size_t>(p)] |= 1u << next;
      a.owners[static_cast<std::size_t>(next)] = static_cast<int8_t>(p);
    }
  }
  a.count = next;
  out = a;
  return true;
}

// Parts without channels or with micro tuning off place no demand on the tables. Table 0 needs the
// octave tuning and table 1 the full one; other table numbers need neither.
bool PerformanceEngine::TuningAvailable(const PcedData& pced, const TuningTables& tuning) const {
  for (const PcedPart& part : pced.parts) {
    if (part.maxNotes == 0 || part.microTune == 0) continue;
    if (pced.microTuneTable == 0 && !tuning.octavePresent) return false;
    if (pced.microTuneTable == 1 && !tuning.fullPresent) return false;
  }
  return true;
}

void PerformanceEngine::TakeAllocation(const PcedData& pced) {
  ChannelAllocation a;
  a.owners.fill(-1);
  // A Performance that needs more channels than the active chips have still
  // loads; its parts get no channels and stay silent.
  if (!AllocateChannels(pced, VoiceCount(), a)) {
    a = ChannelAllocation{};
    a.owners.fill(-1);
  }
  // Stored even when no channels could be handed out, so SetPolyphony can allocate the same
  // Performance again with another chip count.
  mPced = pced;
  mChannelMask = a.masks;
  mChannelOwner = a.owners;
  mAllocatedChannels = a.count;
}

// Writes the highest attenuation, 127, to the total level of all four operators, which cuts a
// sound at once instead of letting it release. Voice 13 is channel 5 of chip 1, so registers 0x65,
// 0x6D, 0x75 and 0x7D are written there.
void PerformanceEngine::SilenceChannels(uint32_t mask) {
  mask &= mBank.ActiveVoiceMask();
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    OpzChip& chip = mBank.Chip(v >> 3);
    const int32_t ch = v & 7;
    for (uint8_t base : {0x60, 0x68, 0x70, 0x78}) chip.WriteRegister(static_cast<uint8_t>(base + ch), 127);
  }
}

// Keys the channel off but leaves its level registers alone, so the release stage can still be
// heard; callers that need immediate silence add SilenceChannels.
void PerformanceEngine::FreeVoice(int32_t voice) {
  VoiceSlot& s = mSlots[VoiceIndex(voice)];
  mBank.Chip(voice >> 3).KeyOff(voice & 7);
  s.gate = 0;
  s.sustained = 0;
  s.note = -1;
}

void PerformanceEngine::UpdateRepeatTick() {
  int32_t sum = 0;
  int32_t active = 0;
  for (const PcedPart& part : mPced.parts) {
    sum += part.maxNotes;
    active += part.maxNotes > 0 ? 1 : 0;
  }
  // The total decides, except at exactly 5, where the number of parts matters: one part with 5
  // notes gets the fast tick, parts with 3 and 2 get the normal one. Must run again after maxNotes
  // changes, since it reads mPced.
  mRepeatTick = sum > 5 || (sum == 5 && active > 1) ? kRepeatTickNormal : kRepeatTickFast;
}

void PerformanceEngine::WriteChipLfoWaves() {
  const VoiceParams& a = mChipLfoVoice[0];
  const VoiceParams& b = mChipLfoVoice[1];
  // One register holds the settings of both LFOs, so both are packed on each write. Wave 2 with
  // sync on for the first and wave 3 with sync off for the second give 2 + 12 + 16 = 0x1E.
  const int32_t value = (a[kVpLfoWave] & 3) | ((b[kVpLfoWave] & 3) << 2) | ((a[kVpLfoSync] & 1) << 4) |
                        ((b[kVpLfoSync] & 1) << 5);
  mBank.WriteRegisterAll(0x1B, static_cast<uint8_t>(value));
}

// The first two active parts, in part order, drive the two chip LFOs. An LFO left without a part
// runs on the initial voice's settings.
void PerformanceEngine::SetupChipLfos() {
  int32_t found = 0;
  mChipLfoSource = {-1, -1};
  for (int32_t p = 0; p < kPerformancePartCount && found < 2; ++p) {
    if (PartActive(p)) mChipLfoSource[static_cast<std::size_t>(found++)] = p;
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const int32_t s = mChipLfoSource[c];
    mChipLfoVoice[c] = s >= 0 ? mParts[PartIndex(s)].voice : kInitVoiceParams;
    mChipLfoDelay[c].Restart(mChipLfoVoice[c][kVpLfoDelay]);
    mBank.WriteRegisterAll(c == 0 ? 0x18 : 0x16, kSpeedTable[std::clamp(mChipLfoVoice[c][kVpLfoSpeed], 0, 99)]);
  }
  // Has to wait until both voice copies are in place, because the shared register takes bits from
  // each.
  WriteChipLfoWaves();
  mChipLfo[0].Restart();
  mChipLfo[1].Restart();
  UpdateChipLfoDepths();
  for (int32_t p = 0; p < kPerformancePartCount; ++p) WritePartLfoSensitivity(p);
}

void PerformanceEngine::ResetVibratoLfo(int32_t part) {
  const std::size_t p = PartIndex(part);
  mVibratoPhase[p] = 0x3FFF;
  mVibratoIncrement[p] = 0;
  mVibratoOffset[p] = 0;
  mVibratoDelay[p].Restart(0);
  // A part without channels keeps an increment of 0, so its vibrato needs setting up again when it
  // gains channels.
  if (!PartHasChannels(part)) return;
  const VoiceParams& v = mParts[p].voice;
  mVibratoIncrement[p] = kVibratoIncrementTable[std::clamp(v[kVpLfoSpeed], 0, 99)];
  // Starts one increment short of 0x3FFF, held to 16 bits. PanAttenuation reads this same phase:
  // 0x3FFF itself would give 63 for one side and 64 for the other, close to the middle.
  mVibratoPhase[p] = static_cast<uint16_t>(0x3FFF - mVibratoIncrement[p]);
  mVibratoDelay[p].parameter = std::clamp(v[kVpLfoDelay], 0, 99);
}

void PerformanceEngine::ResetVibratoLfos() {
  for (int32_t p = 0; p < kPerformancePartCount; ++p) ResetVibratoLfo(p);
}

void PerformanceEngine::SetupOwnLfo(int32_t part) {
  const std::size_t p = PartIndex(part);
  mOwnLfo[p].Reset();
  mOwnDelay[p].Restart(0);
  mOwnPitchOffset[p] = 0;
  mOwnLevelOffset[p] = 0;
  if (HasOwnLfo(part)) {
    mOwnDelay[p].parameter = std::clamp(mParts[p].voice[kVpLfoDelay], 0, 99);
    mOwnLfo[p].Restart();
    ApplyOwnLfo(part, true);
    return;
  }
  // The offsets were just zeroed, so voices that have started are rewritten; otherwise they would
  // keep the pitch and level last set by the part's own LFO.
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0 || mSlots[VoiceIndex(v)].started == 0) continue;
    UpdateVoicePitch(part, v);
    UpdateVoiceLevels(part, v);
  }
}

void PerformanceEngine::SetupOwnLfos() {
  for (int32_t p = 0; p < kPerformancePartCount; ++p) SetupOwnLfo(p);
}

bool PerformanceEngine::ApplyPerformance(const PerformanceRecord& record) {
  // The whole record is checked before anything is replaced, so a refused
  // record leaves the engine exactly as it was.
  if (!IsPerformanceRecordValid(record)) return false;
  // Must be in place before LoadParts, which checks the Performance's micro tuning against mTuning
  // rather than against the record.
  mTuning = record.tuning;
  mEffectData = record.effectData;
  mControllerReceive = record.controllerReceive;
  mPitchBendReceive = record.pitchBendReceive;
  if (!LoadParts(record)) return false;
  mMultiTimbral = record.multiTimbral;
  return true;
}

// The refusals all come before TakeAllocation, the first step that changes the engine here. After
// it, parts, LFOs and counters are rebuilt in that order, as each stage reads what the one before
// it stored.
bool PerformanceEngine::LoadParts(const PerformanceRecord& record) {
  for (int8_t pan : record.pans) {
    if (pan < -kPerformancePanMax || pan > kPerformancePanMax) return false;
  }
  if (!IsValidPcedData(record.pced, kPerformanceMaxVoices)) return false;
  if (!TuningAvailable(record.pced, mTuning)) return false;

  // Sets mPced and the channel masks, which the part loop below relies on for volumes, outputs and
  // the channels to write.
  TakeAllocation(record.pced);
  mPans = record.pans;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) mLfoOwn[PartIndex(p)] = record.lfoOwn[PartIndex(p)] ? 1 : 0;
  mSoloPart = -1;
  for (int32_t i = 0; i < mBank.ActiveChipCount(); ++i) mBank.Chip(i).Reset();
  mNoteCounter = 0;

  for (PartHeldNotes& h : mHeld) h = PartHeldNotes{};
  mStartKey.fill(-1);
  mStartChannel.fill(-1);
  for (ChordEvent& e : mChords) e = ChordEvent{};
  mAlternatePosition = 0;
  for (VoiceSlot& s : mSlots) s = VoiceSlot{};
  for (auto& r : mMonoReleased) r.fill(0);

  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    const std::size_t p = PartIndex(part);
    mParts[p] = PartState{};
    mParts[p].voice = LimitedVoice(record.voices[p]);
    mParts[p].performanceVolume = mPced.parts[p].volume;
    WriteVoiceToChannels(mParts[p].voice, mBank, ActiveMask(part));
    mLiveOutput[p] = mPced.parts[p].output;
    ApplyPartOutput(part);
  }
  // Needs the parts' voices loaded above, since the LFO speeds, waves and delays are taken from
  // them.
  SetupChipLfos();
  ResetVibratoLfos();
  SetupOwnLfos();

  for (EchoEvent& e : mEchoes) e = EchoEvent{};
  mVelocityLevel.fill(-1);
  // Echo start and release times are measured on this counter, so it may return to 0 only together
  // with cleared echo events.
  mSampleCounter = 0;
  UpdateRepeatTick();
  // Comes after the register writes of the load, so the channels end up muted whatever those
  // writes left in the level registers.
  SilenceChannels(mBank.ActiveVoiceMask());
  return true;
}

// Stops all notes, chords and repeats at once but keeps the Performance, the parts' voices and the
// channel allocation, so playing can go on without a new load.
void PerformanceEngine::Reset() {
  for (EchoEvent& e : mEchoes) e = EchoEvent{};
  for (ChordEvent& e : mChords) e = ChordEvent{};
  mStartKey.fill(-1);
  mStartChannel.fill(-1);
  mVelocityLevel.fill(-1);
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    // Clears only the flags and the count. firstKey and firstVelocity stay, and PanAttenuation
    // goes on using them while no note is held.
    mHeld[PartIndex(p)].held.fill(0);
    mHeld[PartIndex(p)].count = 0;
    mParts[PartIndex(p)].monoCount = 0;
    mMonoReleased[PartIndex(p)].fill(0);
  }
  const uint32_t active = mBank.ActiveVoiceMask();
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if ((active >> v) & 1u) mBank.Chip(v >> 3).KeyOff(v & 7);
    mSlots[VoiceIndex(v)] = VoiceSlot{};
  }
  SilenceChannels(active);
}

// Spreads the parts over the channels anew while keeping their edited voices. Callers run Reset
// first, because a sounding voice would otherwise sit on a channel that may now belong to another
// part.
void PerformanceEngine::ReallocateChannels(const PcedData& pced, bool forceLfo) {
  TakeAllocation(pced);
  mAlternatePosition = 0;
  for (int32_t part = 0; part < kPerformancePartCount; ++part) {
    const std::size_t p = PartIndex(part);
    WriteVoiceToChannels(mParts[p].voice, mBank, ActiveMask(part));
    mParts[p].performanceVolume = mPced.parts[p].volume;
    ApplyPartOutput(part);
  }
  std::array<int32_t, 2> sources{-1, -1};
  int32_t found = 0;
  for (int32_t p = 0; p < kPerformancePartCount && found < 2; ++p) {
    if (PartActive(p)) sources[static_cast<std::size_t>(found++)] = p;
  }
  // Chip LFOs restart only if their driving parts changed or the caller insists; otherwise they
  // run on, and only the sensitivities are written, as the parts may have moved to other channels.
  if (forceLfo || sources != mChipLfoSource) {
    SetupChipLfos();
    if (forceLfo) ResetVibratoLfos();
  } else {
    for (int32_t p = 0; p < kPerformancePartCount; ++p) WritePartLfoSensitivity(p);
  }
  SetupOwnLfos();
  UpdateRepeatTick();
  SilenceChannels(mBank.ActiveVoiceMask());
}

void PerformanceEngine::SetPolyphony(int32_t voices) {
  // Rounds up to whole chips of 8 voices: 8 voices need one chip, 9 need two, and 0 still gets
  // one.
  const int32_t chips = std::clamp((voices + 7) / 8, 1, kMaxChips);
  if (chips == mBank.ActiveChipCount()) return;
  // Runs while the old chip count is in force, so that chips about to be dropped also get their
  // key-offs.
  Reset();
  mBank.SetActiveChipCount(chips);
  for (int32_t i = 0; i < chips; ++i) mBank.Chip(i).Reset();
  // The chip resets wiped the LFO registers, so the LFOs are set up again even if the same parts
  // drive them.
  ReallocateChannels(mPced, true);
}

void PerformanceEngine::SilencePart(int32_t part) {
  // Pending repeats go first, or they would start new voices on the part after it was silenced.
  for (EchoEvent& e : mEchoes) {
    if (e.busy != 0 && e.part == part) e = EchoEvent{};
  }
  const std::size_t p = PartIndex(part);
  mHeld[p].held.fill(0);
  mHeld[p].count = 0;
  mParts[p].monoCount = 0;
  mMonoReleased[p].fill(0);
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) == 0) continue;
    FreeVoice(v);
    mStartKey[VoiceIndex(v)] = -1;
    mStartChannel[VoiceIndex(v)] = -1;
  }
}

void PerformanceEngine::ReleasePartNotes(int32_t part) {
  if (part < 0 || part >= kPerformancePartCount) return;
  SilencePart(part);
  // With the pan effect on, the first part with channels steers the levels of the others too, and
  // dropping its held notes switches PanAttenuation from the snapshot to the current settings.
  if (mPced.effectSelect == 2) RefreshAllLevels();
}

bool PerformanceEngine::LoadVoiceIntoPart(int32_t part, int32_t voiceNumber, const VoiceParams& newVoice) {
  if (part < 0 || part >= kPerformancePartCount || voiceNumber < 0 || voiceNumber > 159) return false;
  const VoiceParams voice = LimitedVoice(newVoice);
  const std::size_t p = PartIndex(part);
  // Old notes are released before any parameter changes, so they are not bent into the new voice
  // while held.
  ReleasePartNotes(part);
  for (int32_t i = 0; i < kVoiceParamCount; ++i) {
    // Goes through the single-parameter path, so each changed value also reaches the registers and
    // LFOs that depend on it. The assignment below then brings in the parameters that can't be
    // edited this way.
    if (IsPartVoiceParamEditable(i)) SetPartVoiceParam(part, i, voice[i]);
  }
  mParts[p].voice = voice;
  // With no last key, RetunePart won't recompute lastPitch from a note played on the previous
  // voice.
  mParts[p].lastKey = -1;
  mPced.parts[p].voiceNumber = static_cast<uint8_t>(voiceNumber);
  WriteVoiceToChannels(voice, mBank, ActiveMask(part));
  ApplyPartOutput(part);
  WritePartLfoSensitivity(part);
  SetupOwnLfo(part);
  mVibratoOffset[p] = 0;
  UpdateRepeatTick();
  SilenceChannels(ActiveMask(part));
  return true;
}

// --- Edits ---------------------------------------------------------------------------

int32_t PerformanceEngine::ApplyEdit(const PerformanceEdit& edit, PerformanceRecord& audioRecord, bool enabled,
                                     uint64_t generation) {
  // Only an edit made for the current generation goes on: at generation 5, an edit marked 4 is
  // stale and one marked 6 is too new. 0 is refused whatever the current generation is.
  if (edit.generation == 0) return kEditRefused;
  if (edit.generation < generation) return kEditStale;
  if (edit.generation > generation) return kEditTooNew;
  if (!enabled || !edit.IsValid()) return kEditRefused;
  // The engine goes first and the record follows only if it accepts, which keeps the two in step
  // after a refusal.
  if (!ApplyEngineAction(edit, audioRecord)) return kEditRefused;
  edit.ApplyTo(audioRecord);
  return kEditApplied;
}

// Expects an edit that ApplyEdit has already validated, and does only the work its kind needs.
// Kinds that can clash with the tuning tables or the voice limit are tried on a copy first, so
// returning false leaves the running Performance unchanged.
bool PerformanceEngine::ApplyEngineAction(const PerformanceEdit& edit, const PerformanceRecord& audioRecord) {
  using Kind = PerformanceEditKind;
  const int32_t part = edit.part;
  const std::size_t p = PartIndex(part);
  const int32_t value = edit.value;
  PcedPart& pp = mPced.parts[p];
  const bool panEffect = mPced.effectSelect == 2;
  switch (static_cast<Kind>(edit.kind)) {
    case Kind::PartVoiceParam:
      return SetPartVoiceParam(part, edit.index, value);
    case Kind::Output:
      pp.output = static_cast<uint8_t>(value);
      mLiveOutput[p] = static_cast<uint8_t>(value);
      // Switching the output off keeps the pan, which Mute needs to bring the part back. A pan
      // that already leads to this output also stays, so a finer position isn't replaced by the
      // output's standard one.
      if (value != kOutputOff && value != OutAssignFromPan(mPans[p])) {
        mPans[p] = static_cast<int8_t>(PanFromOutAssign(value));
      }
      ApplyPartOutput(part);
      if (panEffect) RefreshAllLevels();
      return true;
    case Kind::Volume:
      pp.volume = static_cast<uint8_t>(value);
      mParts[p].performanceVolume = value;
      // With the pan effect on, CommonPanAttenuation compares the volumes of all panned parts, so
      // one volume can change the level of the others.
      if (panEffect) {
        RefreshAllLevels();
      } else {
        RelevelPart(part);
      }
      return true;
    case Kind::NoteShift:
      pp.noteShift = static_cast<uint8_t>(value);
      RetunePart(part);
      RelevelPart(part);
      return true;
    case Kind::Detune:
      pp.detune = static_cast<uint8_t>(value);
      RepitchPart(part);
      return true;
    case Kind::MicroTune:
      if (value == 1 && ((mPced.microTuneTable == 0 && !mTuning.octavePresent) ||
                         (mPced.microTuneTable == 1 && !mTuning.fullPresent))) {
        return false;
      }
      pp.microTune = static_cast<uint8_t>(value);
      RetunePart(part);
      return true;
    case Kind::LfoSelect:
      pp.lfoSelect = static_cast<uint8_t>(value);
      WritePartLfoSensitivity(part);
      mVibratoOffset[p] = VibratoOffsetFor(part);
      RepitchPart(part);
      return true;
    case Kind::ReceiveChannel:
      pp.receiveChannel = static_cast<uint8_t>(value);
      mParts[p].performanceVolume = pp.volume;
      ReleasePartNotes(part);
      return true;
    // Notes held under the old key limits are dropped, so none stays on that the new limits would
    // not accept.
    case Kind::LowNote:
    case Kind::HighNote:
      (edit.kind == static_cast<int32_t>(Kind::LowNote) ? pp.lowNote : pp.highNote) = static_cast<uint8_t>(value);
      ReleasePartNotes(part);
      return true;
    case Kind::MaxNotes: {
      PcedData next = mPced;
      const bool wasOff = next.parts[p].maxNotes == 0;
      next.parts[p].maxNotes = static_cast<uint8_t>(value);
      if (!IsValidPcedData(next, kPerformanceMaxVoices) || !TuningAvailable(next, mTuning)) return false;
      // Only reached once the new note count has passed both checks. Notes stop before the
      // channels move to other parts.
      Reset();
      ReallocateChannels(next, false);
      // A part that had no channels had its vibrato increment left at 0, and the reallocation
      // above doesn't restart vibrato when forceLfo is false.
      if (wasOff) ResetVibratoLfo(part);
      return true;
    }
    case Kind::VoiceNumber:
      return LoadVoiceIntoPart(part, value, edit.voice);
    case Kind::Pan: {
      // The edit carries the pan offset by 100: 100 is the middle and 90 becomes -10 before
      // clamping.
      mPans[p] = static_cast<int8_t>(std::clamp(value - 100, -kPerformancePanMax, kPerformancePanMax));
      const uint8_t assign = OutAssignFromPan(mPans[p]);
      // A part that is off stays off; its new pan is remembered and takes effect when it is
      // switched on again.
      if (pp.output != kOutputOff) pp.output = assign;
      if (mLiveOutput[p] != kOutputOff) mLiveOutput[p] = assign;
      ApplyPartOutput(part);
      if (panEffect) RefreshAllLevels();
      return true;
    }
    case Kind::Mute: {
      const uint8_t o = value == 1 ? kOutputOff : OutAssignFromPan(mPans[p]);
      pp.output = o;
      mLiveOutput[p] = o;
      ApplyPartOutput(part);
      if (panEffect) RefreshAllLevels();
      return true;
    }
    case Kind::PartVoiceAndSource:
      return LoadVoiceIntoPart(part, audioRecord.pced.parts[p].voiceNumber, edit.voice);
    case Kind::PartSourceOnly:
    case Kind::NameChar:
    case Kind::ProgramTable:
      return true;  // the record alone carries these
    case Kind::LfoOwn: {
      const uint8_t own = value != 0 ? 1 : 0;
      // Leaves early because SetupOwnLfo would restart a running LFO although nothing changed.
      if (own == mLfoOwn[p]) return true;
      mLfoOwn[p] = own;
      WritePartLfoSensitivity(part);
      mVibratoOffset[p] = VibratoOffsetFor(part);
      SetupOwnLfo(part);
      return true;
    }
    case Kind::MicroTuneTable: {
      PcedData next = mPced;
      next.microTuneTable = static_cast<uint8_t>(value);
      if (!TuningAvailable(next, mTuning)) return false;
      mPced.microTuneTable = next.microTuneTable;
      RetuneAll();
      return true;
    }
    case Kind::AssignMode:
      ResetNotesForModeChange();
      mAlternatePosition = 0;
      mPced.assignMode = static_cast<uint8_t>(value);
      RefreshAllLevels();
      return true;
    case Kind::EffectSelect:
      ResetNotesForModeChange();
      mPced.effectSelect = static_cast<uint8_t>(value);
      RefreshAllLevels();
      return true;
    case Kind::MicroTuneKey:
      mPced.microTuneKey = static_cast<uint8_t>(value);
      RetuneAll();
      return true;
    case Kind::EffectValue:
      return SetEffectValue(edit.index, value);
    case Kind::MultiTimbral:
      return SetMultiTimbral(value != 0);
    case Kind::MicroTuneOctave:
    case Kind::MicroTuneFull: {
      // The entry is changed in a copy, and InstallTuning checks the whole set before it replaces
      // mTuning.
      TuningTables tables = audioRecord.tuning;
      const int32_t kind = edit.kind == static_cast<int32_t>(Kind::MicroTuneOctave) ? kTuningKindOctave : kTuningKindFull;
      if (!SetTuningEntry(tables, kind, edit.index, static_cast<uint32_t>(value))) return false;
      return InstallTuning(tables);
    }
  }
  return false;
}

void PerformanceEngine::RetuneVoice(int32_t part, int32_t voice) {
  VoiceSlot& s = mSlots[VoiceIndex(voice)];
  const double pitch = PartKeyPitch(part, s.note);
  // A voice that glides keeps gliding, toward the new target.
  if (s.currentPitch == s.targetPitch) s.currentPitch = pitch;
  s.targetPitch = pitch;
  UpdateVoicePitch(part, voice);
}

void PerformanceEngine::RetunePart(int32_t part) {
  PartState& ps = mParts[PartIndex(part)];
  // lastPitch follows the new tuning too, so it still matches lastKey; a negative lastKey means
  // there is no earlier key to follow.
  if (ps.lastKey >= 0) ps.lastPitch = PartKeyPitch(part, ps.lastKey);
  const uint32_t mask = ActiveMask(part);
  for (int32_t v = 0; v < kMaxVoices; ++v) {
    if (((mask >> v) & 1u) != 0 && mSlots[VoiceIndex(v)].note >= 0) RetuneVoice(part, v);
  }
}

void PerformanceEngine::RetuneAll() {
  for (int32_t p = 0; p < kPerformancePartCount; ++p) RetunePart(p);
}

void PerformanceEngine::RefreshAllLevels() {
  for (int32_t p = 0; p < kPerformancePartCount; ++p) RelevelPart(p);
}

// Clears the same note state as Reset but doesn't mute the channels, so freed voices can fade
// through their release.
void PerformanceEngine::ResetNotesForModeChange() {
  for (EchoEvent& e : mEchoes) e = EchoEvent{};
  for (ChordEvent& e : mChords) e = ChordEvent{};
  mStartKey.fill(-1);
  mStartChannel.fill(-1);
  mVelocityLevel.fill(-1);
  for (int32_t p = 0; p < kPerformancePartCount; ++p) {
    mHeld[PartIndex(p)].held.fill(0);
    mHeld[PartIndex(p)].count = 0;
    mParts[PartIndex(p)].monoCount = 0;
    mMonoReleased[PartIndex(p)].fill(0);
  }
  for (int32_t v = 0; v < VoiceCount(); ++v) {
    if (mSlots[VoiceIndex(v)].Busy()) FreeVoice(v);
  }
}

bool PerformanceEngine::SetMultiTimbral(bool on) {
  if (on == mMultiTimbral) return true;
  for (int32_t p = 0; p < kPerformancePartCount; ++p) SilencePart(p);
  // Done once after all parts are silent, since the pan levels depend on several parts together.
  if (mPced.effectSelect == 2) RefreshAllLevels();
  mMultiTimbral = on;
  return true;
}

bool PerformanceEngine::InstallTuning(const TuningTables& tables) {
  if (!TuningAvailable(mPced, tables)) return false;
  mTuning = tables;
  RetuneAll();
  return true;
}

bool PerformanceEngine::SetEffectValue(int32_t index, int32_t value) {
  if (index < 0 || index >= kEffectDataSize || value < 0 || value > 127) return false;
  if (!SetEffectEditValue(mEffectData, index, value)) return false;
  // Pan range, select and direction feed into the levels of all parts, so every part is releveled
  // whichever value was set.
  RefreshAllLevels();
  return true;
}

// --- Part voice parameters -------------------------------------------------------------

void PerformanceEngine::ApplyLfoChange(int32_t part, int32_t index) {
  const std::size_t p = PartIndex(part);
  const VoiceParams& v = mParts[p].voice;
  // A wave value of 3 needs a new step when a depth changes; the other waves only restart.
  const bool sampleAndHold = v[kVpLfoWave] == 3;
  if (index == kVpLfoSpeed) mVibratoIncrement[p] = kVibratoIncrementTable[std::clamp(v[kVpLfoSpeed], 0, 99)];
  if (index == kVpLfoDelay) mVibratoDelay[p].SetParameter(v[kVpLfoDelay]);
  for (std::size_t c = 0; c < 2; ++c) {
    if (mChipLfoSource[c] != part) continue;
    // The chip LFO works from its own copy of the voice, so the copy is updated before
    // WriteChipLfoWaves and the depth update read it.
    mChipLfoVoice[c][index] = v[index];
    LfoDriver& driver = mChipLfo[c];
    switch (index) {
      case kVpLfoSpeed:
        mBank.WriteRegisterAll(c == 0 ? 0x18 : 0x16, kSpeedTable[std::clamp(v[kVpLfoSpeed], 0, 99)]);
        driver.Restep();
        break;
      case kVpLfoWave:
        WriteChipLfoWaves();
        driver.Restep();
        break;
      case kVpLfoSync:
        WriteChipLfoWaves();
        break;
      case kVpLfoDelay:
        mChipLfoDelay[c].SetParameter(v[kVpLfoDelay]);
        break;
      default:  // the depths
        if (sampleAndHold) driver.Restep();
        break;
    }
    // Runs after the new step is set, and the depth is written last so that it reflects the
    // restarted LFO.
    driver.Restart();
    UpdateChipLfoDepth(static_cast<int32_t>(c));
  }
  if (HasOwnLfo(part)) {
    LfoDriver& driver = mOwnLfo[p];
    if (index == kVpLfoSpeed || index == kVpLfoWave ||
        ((index == kVpLfoPitchModDepth || index == kVpLfoAmpModDepth) && sampleAndHold)) {
      driver.Restep();
    }
    if (index == kVpLfoDelay) mOwnDelay[p].SetParameter(v[kVpLfoDelay]);
    driver.Restart();
    ApplyOwnLfo(part, true);
  }
}

// The return value says whether the edit was acceptable, not whether anything changed. The clamped
// value is stored first, then only the registers or levels that depend on it are rewritten for the
// part's channels.
bool PerformanceEngine::SetPartVoiceParam(int32_t part, int32_t index, int32_t value) {
  if (part < 0 || part >= kPerformancePartCount || !IsPartVoiceParamEditable(index)) return false;
  const std::size_t p = PartIndex(part);
  VoiceParams& v = mParts[p].voice;
  // When the setter reports false there is nothing to send to the chips, so the edit ends here as
  // handled.
  if (!SetVoiceParamClamped(v, index, value)) return true;
  const uint32_t mask = ActiveMask(part);
  if (index < kVoiceCommonParamBase) {
    // Operator parameters lie in equal rows, so the quotient picks the operator, counted from 1,
    // and the remainder the parameter within it.
    const int32_t op = index / kVoiceOperatorRowCount + 1;
    switch (index % kVoiceOperatorRowCount) {
      case kOpOperatorEnable:
        // Busy voices are keyed on again so that the changed operator switch reaches notes already
        // playing; idle voices need nothing now.
        for (int32_t k = 0; k < kMaxVoices; ++k) {
          if (((mask >> k) & 1u) != 0 && mSlots[VoiceIndex(k)].Busy()) KeyOnVoice(part, k);
        }
        break;
      case kOpWaveform:
      case kOpFrequencyFine:
        for (int32_t k = 0; k < kMaxVoices; ++k) {
          if (((mask >> k) & 1u) == 0) continue;
          mBank.Chip(k >> 3).WriteWaveformFine(k & 7, op, v.Op(op, kOpWaveform), v.Op(op, kOpFrequencyFine));
        }
        break;
      // Two registers depend on this switch, so both bytes are rebuilt from the updated voice.
      case kOpFixedFrequency:
        mBank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(v, op));
        mBank.WriteOperatorVoices(mask, op, 0x80, MakeRateScalingAttackByte(v, op));
        break;
      case kOpFixedFrequencyRange:
      case kOpDetune:
        mBank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(v, op));
        break;
      case kOpFrequency:
        mBank.WriteOperatorVoices(mask, op, 0x40, MakeDetuneMultipleByte(v, op));
        mBank.WriteOperatorVoices(mask, op, 0xC0, MakeDetune2Decay2Byte(v, op));
        break;
      case kOpAttackRate:
      case kOpRateScaling:
        mBank.WriteOperatorVoices(mask, op, 0x80, MakeRateScalingAttackByte(v, op));
        break;
      case kOpDecay1Rate:
      case kOpAmplitudeModEnable:
        mBank.WriteOperatorVoices(mask, op, 0xA0, MakeAmDecay1Byte(v, op));
        break;
      case kOpDecay2Rate:
        mBank.WriteOperatorVoices(mask, op, 0xC0, MakeDetune2Decay2Byte(v, op));
        break;
      case kOpDecay1Level:
      case kOpReleaseRate:
        mBank.WriteOperatorVoices(mask, op, 0xE0, MakeSustainReleaseByte(v, op));
        break;
      case kOpEgShift:
        for (int32_t k = 0; k < kMaxVoices; ++k) {
          if (((mask >> k) & 1u) == 0) continue;
          // EG shift and reverb rate are written together, so the unchanged reverb rate is passed
          // along; otherwise it would be lost.
          mBank.Chip(k >> 3).WriteEgShiftReverb(k & 7, op, v.Op(op, kOpEgShift), v[kVpReverbRate]);
        }
        break;
      default:  // output level, velocity sensitivity, level scaling, EG bias sensitivity
        RelevelPart(part);
        break;
    }
    return true;
  }
  switch (index) {
    case kVpAlgorithm:
    case kVpFeedback:
      mBank.WriteChannelVoices(mask, 0x20, MakeFeedbackAlgorithmByte(v));
      ApplyPartOutput(part);  // puts the part's output switches back
      // The algorithm decides which operators are heard directly, so their levels are recomputed;
      // feedback leaves that arrangement alone.
      if (index == kVpAlgorithm) RelevelPart(part);
      break;
    case kVpLfoWave:
    case kVpLfoSync:
    case kVpLfoSpeed:
    case kVpLfoDelay:
    case kVpLfoPitchModDepth:
    case kVpLfoAmpModDepth:
      ApplyLfoChange(part, index);
      break;
    case kVpPitchModSensitivity:
    case kVpAmpModSensitivity:
      WritePartLfoSensitivity(part);
      ApplyOwnLfo(part, true);
      break;
    case kVpModWheelPitch:
    case kVpModWheelAmplitude:
    case kVpFootPitch:
    case kVpFootAmplitude:
    case kVpBreathPitch:
    case kVpBreathAmplitude:
      // Controller depths matter here only if this part drives a chip LFO; the value is stored in
      // the voice either way.
      for (int32_t c = 0; c < 2; ++c) {
        if (mChipLfoSource[static_cast<std::size_t>(c)] == part) UpdateChipLfoDepth(c);
      }
      break;
    case kVpBreathPitchBias:
    case kVpPitchBendRange:
      RepitchPart(part);
      break;
    case kVpBreathEgBias:
    case kVpFootVolume:
      RelevelPart(part);
      break;
    case kVpTranspose:
      // Transpose moves the target pitch of held notes, so they are retuned rather than only
      // repitched as for a bend range change.
      RetunePart(part);
      break;
    case kVpReverbRate:
      for (int32_t k = 0; k < kMaxVoices; ++k) {
        if (((mask >> k) & 1u) == 0) continue;
        // The reverb rate belongs to the whole voice, yet it is written per operator beside that
        // operator's own EG shift.
        for (int32_t op = 1; op <= 4; ++op) {
          mBank.Chip(k >> 3).WriteEgShiftReverb(k & 7, op, v.Op(op, kOpEgShift), v[kVpReverbRate]);
        }
      }
      break;
    default:  // portamento settings: read at the next note
      break;
  }
  return true;
}

}  // namespace qrvn
