#pragma once

// LfoDriver: a software LFO that runs beside the chips and sets the position
// of one chip LFO on every active chip of a bank through the LFO phase
// overrides, so all chips play one LFO in phase. It reproduces the chip's own
// LFO stepping (one position every 2^shift samples, plus one more on a
// fraction of the steps given by the rate nibble), can restart at a key-on,
// and runs sample-and-hold from its own random source. A driver serving a
// part's own LFO ("own") is silent and read by its engine instead.
// Audio thread only.

#include <cstdint>

#include "engine/opz_registers.h"
#include "tx81z/voice_params.h"

namespace qrvn {

class OpzChipBank;

class LfoDriver {
public:
  LfoDriver(OpzChipBank* bank, const VoiceParams* voice);

  void SetVoice(const VoiceParams* voice) { mVoice = voice; }
  void SetChipLfo(uint8_t lfo) { mChipLfo = lfo; }
  void SetSilent(bool silent) { mSilent = silent ? 1 : 0; }
  void SetOwn(bool own) { mOwn = own ? 1 : 0; }

  // Counters, random source and steps cleared; value 255.
  void Reset();

  bool SampleAndHold() const;
  // One step takes 2^StepShift() chip samples.
  int32_t StepShift() const;
  // Rate nibble of the current settings.
  int32_t CurrentRateNibble() const;

  uint8_t NextValue(bool sampleAndHold, uint8_t stepIndex, int32_t rateNibble, uint32_t lfsr,
                    uint32_t held, uint8_t counter, uint8_t previousValue) const;

  // Longest sub-block the render loop may run now: never past the next step,
  // and stopping 5 samples before it so the lookahead runs exactly there.
  int32_t SubBlockLimit();
  // Runs the random source for length samples, advances the sample counter
  // and steps when a step boundary was crossed.
  void Advance(int32_t length);

  // Runs the driver over the next length samples as a render loop cut at
  // every SubBlockLimit would (SubBlockLimit, then Advance over each piece),
  // but instead of setting the chips' LFO positions between the pieces it
  // stores each one in steps with the sample it takes effect at, for the
  // chips to set in their sample loop (OpzChipBank::SetLfoSteps). The last
  // piece's Advance is left to the caller, after the render, where the loop
  // did it: Advance(last). Stops early rather than store more than capacity
  // (at least 2) steps; returns the samples it covered (at least 1) and
  // their step count in stepCount.
  int32_t RunAhead(int32_t length, opz::LfoPhaseStep* steps, uint32_t capacity, uint32_t& stepCount,
                   int32_t& last);

  void Lookahead();
  void Apply();
  // After a change of lfo_wave or lfo_speed.
  void Restep();
  // Restart after a wave or speed change: phases from the current value.
  void Restart();
  // Key sync at a key-on (the caller checks lfo_sync); does nothing for an
  // own driver or the sample-and-hold wave.
  void KeySync();

  uint8_t Value() const { return mValue; }
  uint8_t AmPhase() const { return mAmPhase; }
  uint8_t PmPhase() const { return mPmPhase; }
  uint32_t SampleCounter() const { return mSampleCounter; }
  uint32_t Lfsr() const { return mLfsr; }
  uint32_t HeldValue() const { return mHeld; }
  uint8_t Counter() const { return mCounter; }
  uint8_t StepIndex() const { return mStepIndex; }
  bool LookaheadDone() const { return mLookaheadDone != 0; }
  bool Stepped() const { return mStepped != 0; }

  // One sample of the random source on the given state.
  static void ClockRandom(uint32_t& lfsr, uint32_t& held, uint8_t& counter);
  // LFSR after one shift.
  static uint32_t ShiftLfsr(uint32_t lfsr);
  // The same as count single shifts or samples, in closed form.
  static uint32_t ShiftLfsr(uint32_t lfsr, uint32_t count);
  static void ClockRandom(uint32_t& lfsr, uint32_t& held, uint8_t& counter, uint32_t count);

private:
  uint8_t PhaseOf(uint8_t value) const;
  void Step();

  OpzChipBank* mBank;
  const VoiceParams* mVoice;
  // An own sample-and-hold driver draws a new value at each step whose
  // reversed index is below this: with 16, at every step.
  static constexpr uint8_t kThreshold = 16;
  uint8_t mChipLfo = 0;
  uint8_t mSilent = 0;
  uint32_t mSampleCounter = 0;
  uint32_t mLfsr = 0;
  uint32_t mHeld = 0;
  uint8_t mCounter = 0;
  uint8_t mOwn = 0;
  uint8_t mValue = 255;
  uint8_t mStepIndex = 0;
  uint8_t mAmPhase = 0;
  uint8_t mPmPhase = 0;
  uint8_t mLookaheadDone = 0;
  uint8_t mStepped = 0;
  uint8_t mPreviousValue = 0;
  uint8_t mPreviousStepIndex = 0;
  int32_t mRateNibble = 0;
  // Set only inside RunAhead: where Apply stores, and the sample it is at.
  opz::LfoPhaseStep* mSteps = nullptr;
  uint32_t mStepCount = 0;
  uint32_t mStepAt = 0;
};

}  // namespace qrvn
