#pragma once

// SingleVoiceEngine: plays one voice polyphonically (8, 16, 24 or 32 voices on
// 1..4 chips) or monophonically, the sound of the plug-in when no Performance
// is active. Notes, controllers and voice-parameter changes become chip
// register writes; portamento, the LFO delay and the LFO driver run at fixed
// control ticks of 584 chip samples. Audio thread only: nothing here locks,
// allocates or logs.

#include <array>
#include <cstdint>

#include "engine/lfo_delay.h"
#include "engine/lfo_driver.h"
#include "engine/opz_chip_bank.h"
#include "engine/part_state.h"
#include "tx81z/voice_params.h"

namespace qrvn {

// Portamento step per control tick (256ths of a semitone) by portamento time 0..99.
extern const uint8_t kPortamentoTable[100];

class SingleVoiceEngine {
public:
  SingleVoiceEngine();
  SingleVoiceEngine(const SingleVoiceEngine&) = delete;
  SingleVoiceEngine& operator=(const SingleVoiceEngine&) = delete;

  void Reset();
  // No voice sounds (every chip at rest).
  bool AtRest() const { return mBank.AtRest(); }
  // A key is held, by a finger or the sustain pedal.
  bool KeysHeld() const;
  // Only while no key is held: the engine starts again as a reset leaves it,
  // the voice and the controllers kept. The clocks that run by themselves
  // (the chips', the software LFO, the LFO delay, the control tick) go back
  // to fixed positions, what is left of released notes (envelopes still
  // running down, however far below hearing) ends, and so does the note
  // history (voice allocation, the pitch portamento starts from). Two runs
  // that re-anchor at one point of the host's timeline and then get the
  // same input play the same samples.
  void ReAnchorClocks();
  // 1..4 chips for (voices + 7) / 8; keeps the voice and the controllers.
  void SetPolyphony(int32_t voices);
  // index 0..103; the value is limited to the parameter's range.
  void SetVoiceParameter(int32_t index, int32_t value);

  void NoteOn(int32_t key, int32_t velocity);
  void NoteOff(int32_t key);
  void AllVoicesOff();
  // Every voice silent at once, without its release.
  void AllSoundOff();
  // The controllers back to where they rest: modulation, breath, foot,
  // pitch bend, sustain and portamento switch (volume stays).
  void ResetControllers();

  void SetPitchBend(double bend);      // -1..1
  void SetModWheel(double value);      // 0..1
  void SetFoot(double value);          // 0..1
  void SetBreath(double value);        // 0..1
  void SetVolume(double value);        // 0..1
  void SetMasterTune(double cents);
  void SetSustain(bool on);
  void SetPortamentoSwitch(bool on);

  // count chip-rate samples into two float buffers.
  void Render(float* left, float* right, int32_t count);

  // Frequency in Hz of the most recent sounding voice (0 when none).
  double GetScopeFrequency();

  // Inspection.
  const VoiceParams& Voice() const { return mPart.voice; }
  const PartState& Part() const { return mPart; }
  const VoiceSlot& Slot(int32_t voice) const { return mSlots[static_cast<std::size_t>(voice & 31)]; }
  const OpzChipBank& Bank() const { return mBank; }
  OpzChipBank& Bank() { return mBank; }
  const LfoDriver& Lfo() const { return mLfo; }
  int32_t VoiceCount() const { return kVoicesPerChip * mBank.ActiveChipCount(); }
  int32_t LfoDepthScale() const { return mDelay.depthScale; }
  int32_t LfoDelayParameter() const { return mDelay.parameter; }
  double MasterTune() const { return mMasterTune; }

private:
  void WriteAllRegisters();
  void UpdateVoiceLevels(int32_t voice);
  void UpdateAllLevels();
  void UpdateVoicePitch(int32_t voice);
  void UpdateAllPitches();
  void UpdateLfoDepths();
  void KeyOnVoice(int32_t voice);
  void KeyOffVoice(int32_t voice);
  void ApplyOperatorParameter(int32_t op, int32_t row);
  void ApplyCommonParameter(int32_t index);
  double PlayedPitch(int32_t key) const;
  void Glide();

  OpzChipBank mBank;
  PartState mPart;
  LfoDriver mLfo;
  // The LFO's steps of one stretch of a render (see Render): two a step of
  // at least 8 samples over a control tick, with room to spare.
  std::array<opz::LfoPhaseStep, 2 * (kControlTick / 8) + 16> mLfoSteps{};
  std::array<VoiceSlot, kMaxVoices> mSlots{};
  uint64_t mNoteCounter = 0;
  double mMasterTune = 0.0;
  // LFO delay: a countdown silences the LFO at each new phrase, then a ramp
  // brings it back in.
  LfoDelay mDelay;
  int32_t mPortamentoTick = 0;
  int32_t mScopeVoice = -1;
};

}  // namespace qrvn
