#pragma once

// PerformanceEngine: plays an 8-part TX81Z Performance multi-timbrally on its
// own bank of 1..4 chips. The chip channels are divided among the parts by
// their max notes; incoming MIDI is routed to the parts that listen to it;
// the delay, pan and chord effects are played through notes and levels; two
// parts drive the chips' hardware LFOs and the others run software LFOs
// (vibrato and own LFO) through key codes and total levels. Edits of the
// running Performance change the sounding engine with the least disturbance.
//
// Audio thread only: nothing here locks, allocates, logs or does I/O. Every
// event (delay repeats, strummed chord notes, LFO steps, control ticks) is
// scheduled on an absolute chip-sample clock, so rendering a span in one call
// or in many small ones gives the same samples.

#include <array>
#include <cstdint>

#include "engine/lfo_delay.h"
#include "engine/lfo_driver.h"
#include "engine/opz_chip_bank.h"
#include "engine/part_state.h"
#include "tx81z/performance_edit.h"
#include "tx81z/performance_record.h"
#include "tx81z/tuning_tables.h"
#include "tx81z/voice_params.h"

namespace qrvn {

inline constexpr int32_t kEchoEventCount = 64;
inline constexpr int32_t kChordEventCount = 8;
// A mono part keeps at most this many keys (the single-voice engine keeps 8).
inline constexpr int32_t kPerformanceMonoStackSize = 5;
// Chip samples between the notes of a strummed chord.
inline constexpr int32_t kChordStrumSamples = 23;
// Time step of the delay repeats: the control tick, or a faster one for small
// Performances.
inline constexpr double kRepeatTickNormal = 584.0;
inline constexpr double kRepeatTickFast = 486.6666666666667;

// Results of PerformanceEngine::ApplyEdit.
inline constexpr int32_t kEditApplied = 0;
inline constexpr int32_t kEditStale = 1;    // older generation: drop it
inline constexpr int32_t kEditTooNew = 2;   // newer generation: keep it queued
inline constexpr int32_t kEditRefused = 3;

// Vibrato increment per control tick (16-bit phase) by lfo_speed 0..99.
extern const uint16_t kVibratoIncrementTable[100];
// Delay repeats: attenuation added per repeat by feedback 0..7.
extern const uint8_t kEchoFeedbackTable[8];
// Delay repeats: start attenuation (x 128) by level 0..99.
extern const uint16_t kEchoLevelTable[100];
// Delay repeats: velocity curve (x 128) for velocities 1..127 (entry 0 is velocity 1).
extern const uint16_t kEchoVelocityTable[127];

// Keys held by one part, and what the pan effect latched at its first key.
struct PartHeldNotes {
  std::array<uint8_t, 128> held{};
  int32_t count = 0;
  int32_t firstKey = 64;
  int32_t firstVelocity = 64;
};

// One played note whose delay repeats are pending.
struct EchoEvent {
  uint8_t busy = 0;
  uint8_t stopped = 0;  // no further repeats start
  int32_t part = 0;
  int32_t key = 0;
  int32_t velocity = 0;
  uint64_t startTime = 0;    // chip samples
  int64_t releaseTime = -1;  // -1 while the key is held
  int32_t repeatsStarted = 0;
  int32_t repeatsReleased = 0;
};

// One pending strummed chord note.
struct ChordEvent {
  uint8_t busy = 0;
  int32_t part = 0;
  int32_t channel = 0;
  int32_t playedKey = 0;
  int32_t note = 0;
  int32_t velocity = 0;
  uint64_t startTime = 0;
};

// Chip channels divided among the parts.
struct ChannelAllocation {
  std::array<uint32_t, kPerformancePartCount> masks{};
  std::array<int8_t, kMaxVoices> owners{};
  int32_t count = 0;
};

// Channels handed out in part order (part 1 gets channels 0..m1-1, and so
// on). False, out untouched, when channelCount is above 32, the Performance
// block is invalid, or a part or the sum of all parts needs more channels.
bool AllocateChannels(const PcedData& pced, int32_t channelCount, ChannelAllocation& out);

// A built-in micro-tuning table (3..12) applied to a pitch; other tables
// leave it unchanged. key is the tonic 0..11 of the keyed tables.
double ApplyMicroTuneTable(int32_t table, double pitch, int32_t key);

// Attenuation 0..255 of one side of the pan effect for a key or velocity.
int32_t PanCurve(int32_t range, int32_t value, bool right);

// Sets all 32 entries of a per-voice array (starting keys, MIDI channels).
inline void FillVoiceArray(std::array<int32_t, kMaxVoices>& array, int32_t value) { array.fill(value); }

// Pitch of repeat n of a delayed key, folded into 13..108.
int32_t EchoRepeatKey(int32_t key, int32_t n, int32_t pitchShift);

class PerformanceEngine {
public:
  PerformanceEngine();
  PerformanceEngine(const PerformanceEngine&) = delete;
  PerformanceEngine& operator=(const PerformanceEngine&) = delete;

  // --- Set-up -------------------------------------------------------------
  // 1..4 chips for (voices + 7) / 8. A change silences the engine, resets the
  // chips and divides the channels again.
  void SetPolyphony(int32_t voices);
  int32_t VoiceCount() const { return kVoicesPerChip * mBank.ActiveChipCount(); }
  // Cents; re-pitches every sounding voice.
  void SetMasterTune(double cents);
  double MasterTune() const { return mMasterTune; }
  // -1 for none, or the only part that sounds.
  void SetSoloPart(int32_t part);
  int32_t SoloPart() const { return mSoloPart; }

  // --- Loading ------------------------------------------------------------
  // Loads a whole Performance. A record that fails validation is refused and
  // changes nothing.
  bool ApplyPerformance(const PerformanceRecord& record);
  bool LoadParts(const PerformanceRecord& record);
  void ReallocateChannels(const PcedData& pced, bool forceLfo);
  // Silences every voice and forgets every pending event.
  void Reset();
  bool LoadVoiceIntoPart(int32_t part, int32_t voiceNumber, const VoiceParams& voice);
  void ReleasePartNotes(int32_t part);

  // --- MIDI ---------------------------------------------------------------
  // One short message; false for what it does not handle.
  bool HandleMidi(int32_t status, int32_t data1, int32_t data2);
  // Part mask of the parts that started (or scheduled) the note.
  uint32_t NoteOn(int32_t channel, int32_t key, int32_t velocity);
  void NoteOff(int32_t channel, int32_t key);
  uint32_t PartsForNote(int32_t channel, int32_t key) const;
  bool PartReceivesNoteChannel(int32_t part, int32_t channel) const;
  bool PartReceivesChannel(int32_t part, int32_t channel) const;
  bool ControllerReachesPart(int32_t part, int32_t channel, uint32_t setting) const;
  bool KeyInPartRange(int32_t part, int32_t key) const;
  double PartKeyPitch(int32_t part, double key) const;

  // --- Edits --------------------------------------------------------------
  // kEditApplied, kEditStale, kEditTooNew or kEditRefused. An applied edit
  // is also applied to audioRecord, the record the audio side reports back;
  // enabled and generation are those of that record.
  int32_t ApplyEdit(const PerformanceEdit& edit, PerformanceRecord& audioRecord, bool enabled,
                    uint64_t generation);
  bool SetPartVoiceParam(int32_t part, int32_t index, int32_t value);
  bool SetEffectValue(int32_t index, int32_t value);
  bool SetMultiTimbral(bool on);
  bool InstallTuning(const TuningTables& tables);
  void RetuneAll();
  void RefreshAllLevels();
  void ResetNotesForModeChange();

  // --- Rendering ----------------------------------------------------------
  // count chip-rate samples into two float buffers.
  void Render(float* left, float* right, int32_t count);
  double GetScopeFrequency();

  // --- Voices, levels and LFOs ----------------------------------------------
  void StartVoice(int32_t part, int32_t voice, int32_t note, int32_t velocity, bool retrigger);
  int32_t MonoNoteOn(int32_t part, int32_t note, int32_t velocity, int32_t key);
  int32_t FirstVoiceOfPart(int32_t part) const;
  void UpdateVoiceLevels(int32_t part, int32_t voice);
  void UpdateVoicePitch(int32_t part, int32_t voice);
  void ApplyPartOutput(int32_t part);
  void WritePartLfoSensitivity(int32_t part);
  void UpdateChipLfoDepth(int32_t lfo);
  void UpdateChipLfoDepths();
  int32_t ChipLfoOfPart(int32_t part) const;
  void ApplyOwnLfo(int32_t part, bool force);
  bool HasOwnLfo(int32_t part) const;
  bool UsesVibratoLfo(int32_t part) const;
  void PlayEchoEvents();
  int32_t PanAttenuation(int32_t part) const;
  int32_t CommonPanAttenuation(int32_t part) const;

  // --- Inspection -----------------------------------------------------------
  const OpzChipBank& Bank() const { return mBank; }
  const PcedData& Pced() const { return mPced; }
  const EffectData& Effects() const { return mEffectData; }
  const TuningTables& Tuning() const { return mTuning; }
  bool MultiTimbral() const { return mMultiTimbral; }
  const PartState& Part(int32_t part) const { return mParts[PartIndex(part)]; }
  const PartHeldNotes& HeldNotes(int32_t part) const { return mHeld[PartIndex(part)]; }
  const VoiceSlot& Slot(int32_t voice) const { return mSlots[VoiceIndex(voice)]; }
  int32_t VoiceVelocityLevel(int32_t voice) const { return mVelocityLevel[VoiceIndex(voice)]; }
  uint32_t ChannelMask(int32_t part) const { return mChannelMask[PartIndex(part)]; }
  int32_t ChannelOwner(int32_t channel) const { return mChannelOwner[static_cast<std::size_t>(channel & 31)]; }
  int32_t AllocatedChannels() const { return mAllocatedChannels; }
  uint8_t LiveOutput(int32_t part) const { return mLiveOutput[PartIndex(part)]; }
  int32_t Pan(int32_t part) const { return mPans[PartIndex(part)]; }
  int32_t ChipLfoSource(int32_t lfo) const { return mChipLfoSource[static_cast<std::size_t>(lfo & 1)]; }
  const LfoDelay& ChipLfoDelay(int32_t lfo) const { return mChipLfoDelay[static_cast<std::size_t>(lfo & 1)]; }
  uint16_t VibratoPhase(int32_t part) const { return mVibratoPhase[PartIndex(part)]; }
  uint16_t VibratoIncrement(int32_t part) const { return mVibratoIncrement[PartIndex(part)]; }
  int32_t VibratoPitchOffset(int32_t part) const { return mVibratoOffset[PartIndex(part)]; }
  int32_t OwnLfoPitchOffset(int32_t part) const { return mOwnPitchOffset[PartIndex(part)]; }
  int32_t OwnLfoLevelOffset(int32_t part) const { return mOwnLevelOffset[PartIndex(part)]; }
  double RepeatTick() const { return mRepeatTick; }
  uint64_t SampleCounter() const { return mSampleCounter; }
  const EchoEvent& Echo(int32_t index) const { return mEchoes[static_cast<std::size_t>(index & 63)]; }
  const ChordEvent& Chord(int32_t index) const { return mChords[static_cast<std::size_t>(index & 7)]; }

private:
  static std::size_t PartIndex(int32_t part) { return static_cast<std::size_t>(part & 7); }
  static std::size_t VoiceIndex(int32_t voice) { return static_cast<std::size_t>(voice & 31); }
  uint32_t ActiveMask(int32_t part) const { return mChannelMask[PartIndex(part)] & mBank.ActiveVoiceMask(); }
  bool PartActive(int32_t part) const { return mPced.parts[PartIndex(part)].maxNotes > 0; }
  bool PartHasChannels(int32_t part) const { return ActiveMask(part) != 0; }
  bool IsMonoPart(int32_t part) const { return mParts[PartIndex(part)].voice[kVpPolyMono] != 0; }
  bool TuningAvailable(const PcedData& pced, const TuningTables& tuning) const;
  int32_t VibratoOffsetFor(int32_t part) const;

  // Loading helpers.
  void TakeAllocation(const PcedData& pced);
  void SetupChipLfos();
  void WriteChipLfoWaves();
  void ResetVibratoLfo(int32_t part);
  void ResetVibratoLfos();
  void SetupOwnLfo(int32_t part);
  void SetupOwnLfos();
  void UpdateRepeatTick();
  void SilenceChannels(uint32_t mask);
  void FreeVoice(int32_t voice);
  void ReleaseVoice(int32_t part, int32_t voice);
  void KeyOnVoice(int32_t part, int32_t voice);
  void SilencePart(int32_t part);
  void ForgetHeldKeys(int32_t part);

  // MIDI helpers.
  uint32_t StartNoteInPart(int32_t part, int32_t note, int32_t velocity, int32_t key, int32_t* voiceOut);
  void HoldKey(int32_t part, int32_t key, int32_t velocity);
  void MonoStackInsert(int32_t part, int32_t note, int32_t played);
  bool MonoStackRemove(int32_t part, int32_t played, bool* wasTop);
  void MonoAfterRemoval(int32_t part, bool wasTop, int32_t releasedNote);
  void ReleasePartKey(int32_t part, int32_t key);
  void ChordNoteOff(int32_t channel, int32_t key);
  void SetSustain(int32_t part, bool on);
  void AllNotesOff(int32_t part);
  // Every voice of the part silent at once (no release), its held keys
  // and repeats dropped.
  void AllSoundOff(int32_t part);
  // The controllers back to where they rest: modulation, breath, pitch
  // bend, sustain and portamento switch (volume and pan stay).
  void ResetControllers(int32_t part);
  void SetBreath(int32_t part, double value);
  void SetFoot(int32_t part, double value);
  void SetVolumeController(int32_t part, int32_t value);
  void SetPortamentoSwitch(int32_t part, bool on);
  void SetPitchBend(int32_t part, double bend);
  bool ControllerReaches(int32_t part, int32_t channel, uint32_t setting) const;

  // Edit helpers.
  bool ApplyEngineAction(const PerformanceEdit& edit, const PerformanceRecord& audioRecord);
  void RetuneVoice(int32_t part, int32_t voice);
  void RetunePart(int32_t part);
  void RelevelPart(int32_t part);
  void RepitchPart(int32_t part);
  void ApplyLfoChange(int32_t part, int32_t index);

  // Render helpers.
  int64_t SamplesToNextEcho() const;
  int64_t SamplesToNextChord() const;
  void PlayDueChords();
  void ControlTick();
  void VibratoTick();
  void Glide(int32_t part);
  void EchoStart(EchoEvent& e, int32_t n);
  void EchoRelease(EchoEvent& e, int32_t m);

  OpzChipBank mBank;
  double mMasterTune = 0.0;

  PcedData mPced{};
  EffectData mEffectData{};
  TuningTables mTuning{};
  bool mMultiTimbral = true;
  uint32_t mControllerReceive = 1;
  uint32_t mPitchBendReceive = 1;

  std::array<uint32_t, kPerformancePartCount> mChannelMask{};
  std::array<int8_t, kMaxVoices> mChannelOwner{};
  int32_t mAllocatedChannels = 0;
  std::array<uint8_t, kPerformancePartCount> mLiveOutput{};
  std::array<int8_t, kPerformancePartCount> mPans{};
  std::array<uint8_t, kPerformancePartCount> mLfoOwn{};
  int32_t mSoloPart = -1;
  int32_t mAlternatePosition = 0;

  std::array<PartState, kPerformancePartCount> mParts{};
  // Mono stack entries released while the pedal held them (chord mode).
  std::array<std::array<uint8_t, kMonoKeyStackSize>, kPerformancePartCount> mMonoReleased{};
  std::array<PartHeldNotes, kPerformancePartCount> mHeld{};
  std::array<EffectData, kPerformancePartCount> mEffectSnapshot{};

  // Chip LFO 1 and 2: source part, the voice the driver reads, driver, delay.
  std::array<int32_t, 2> mChipLfoSource{-1, -1};
  std::array<VoiceParams, 2> mChipLfoVoice{kInitVoiceParams, kInitVoiceParams};
  std::array<LfoDriver, 2> mChipLfo;
  // The chip LFOs' steps of one stretch of a render (see Render), each
  // driver's, then both in order: two a step of at least 8 samples over a
  // control tick, with room to spare.
  static constexpr std::size_t kLfoStepCapacity = 2 * (kControlTick / 8) + 16;
  // A driver steps at most once every 8 samples and looks ahead once a
  // step, and RunAhead stops short only with fewer than two places left:
  // then it always covers a whole stretch, as both drivers must.
  static_assert(kLfoStepCapacity >= 2 * (kControlTick / 8 + 2) + 2);
  std::array<std::array<opz::LfoPhaseStep, kLfoStepCapacity>, 2> mChipLfoSteps{};
  std::array<opz::LfoPhaseStep, 2 * kLfoStepCapacity> mMergedLfoSteps{};
  uint32_t MergeLfoSteps(const uint32_t* stepCount);
  std::array<LfoDelay, 2> mChipLfoDelay{};

  // Per part software LFOs.
  std::array<LfoDelay, kPerformancePartCount> mVibratoDelay{};
  std::array<uint16_t, kPerformancePartCount> mVibratoPhase{};
  std::array<uint16_t, kPerformancePartCount> mVibratoIncrement{};
  std::array<int32_t, kPerformancePartCount> mVibratoOffset{};
  std::array<LfoDriver, kPerformancePartCount> mOwnLfo;
  std::array<LfoDelay, kPerformancePartCount> mOwnDelay{};
  std::array<int32_t, kPerformancePartCount> mOwnPitchOffset{};
  std::array<int32_t, kPerformancePartCount> mOwnLevelOffset{};

  std::array<VoiceSlot, kMaxVoices> mSlots{};
  std::array<int32_t, kMaxVoices> mStartKey{};
  std::array<int32_t, kMaxVoices> mStartChannel{};
  std::array<int32_t, kMaxVoices> mVelocityLevel{};

  std::array<EchoEvent, kEchoEventCount> mEchoes{};
  std::array<ChordEvent, kChordEventCount> mChords{};

  uint64_t mSampleCounter = 0;
  double mRepeatTick = kRepeatTickNormal;
  int32_t mControlTick = 0;
  uint64_t mNoteCounter = 0;
  int32_t mScopeVoice = -1;
};

}  // namespace qrvn
