#include "engine/lfo_driver.h"

#include <algorithm>

#include "engine/opz_chip_bank.h"
#include "engine/voice_mapping.h"

namespace qrvn {

namespace {

uint8_t Reverse4(uint32_t x) {
  return static_cast<uint8_t>(((x & 1u) << 3) | ((x & 2u) << 1) | ((x & 4u) >> 1) | ((x & 8u) >> 3));
}

constexpr int32_t kLookaheadSamples = 5;

}  // namespace

LfoDriver::LfoDriver(OpzChipBank* bank, const VoiceParams* voice) : mBank(bank), mVoice(voice) {}

void LfoDriver::Reset() {
  mSampleCounter = 0;
  mLfsr = 0;
  mHeld = 0;
  mCounter = 0;
  mValue = 255;
  mStepIndex = 0;
  mAmPhase = 0;
  mPmPhase = 0;
  mLookaheadDone = 0;
  mStepped = 0;
  mPreviousValue = 0;
  mPreviousStepIndex = 0;
  mRateNibble = 0;
}

bool LfoDriver::SampleAndHold() const {
  return mOwn != 0 || (mVoice != nullptr && (*mVoice)[kVpLfoWave] == 3);
}

namespace {
int32_t Speed(const VoiceParams* voice) {
  return voice != nullptr ? std::clamp((*voice)[kVpLfoSpeed], 0, 99) : 0;
}
}  // namespace

int32_t LfoDriver::StepShift() const {
  const int32_t s = Speed(mVoice);
  const int32_t shift = SampleAndHold() ? 18 - ((s * 660) >> 12) : 18 - (kSpeedTable[s] >> 4);
  return std::max(shift, 3);
}

int32_t LfoDriver::CurrentRateNibble() const {
  const int32_t s = Speed(mVoice);
  return SampleAndHold() ? ((s * 660) >> 8) & 15 : kSpeedTable[s] & 15;
}

uint32_t LfoDriver::ShiftLfsr(uint32_t lfsr) {
  const uint32_t feedback = 1u ^ (lfsr & 1u) ^ ((lfsr >> 3) & 1u);
  return (lfsr >> 1) | (feedback << 16);
}

void LfoDriver::ClockRandom(uint32_t& lfsr, uint32_t& held, uint8_t& counter) {
  lfsr = ShiftLfsr(lfsr);
  counter = static_cast<uint8_t>((counter + 1) & 15);
  if (counter == 0) held = lfsr;
}

uint32_t LfoDriver::ShiftLfsr(uint32_t lfsr, uint32_t count) {
  // While i < 14, the bit that lands in bit 3 at shift i is still one of the
  // register's own bits (i + 3 <= 16), so fourteen shifts at a time only
  // need the register as it was: feedback bit i = 1 ^ bit i ^ bit i + 3,
  // and it ends in bit 3 + i.
  for (; count >= 14; count -= 14) {
    const uint32_t feedback = ~(lfsr ^ (lfsr >> 3)) & 0x3FFFu;
    lfsr = (lfsr >> 14) | (feedback << 3);
  }
  for (; count > 0; --count) lfsr = ShiftLfsr(lfsr);
  return lfsr;
}

void LfoDriver::ClockRandom(uint32_t& lfsr, uint32_t& held, uint8_t& counter, uint32_t count) {
  // The held value is the register as it was at the last wrap of the
  // counter within these samples (if any).
  const uint32_t toWrap = (16u - counter) & 15u;
  const uint32_t firstWrap = toWrap == 0 ? 16u : toWrap;
  if (count >= firstWrap) {
    const uint32_t lastWrap = firstWrap + ((count - firstWrap) & ~15u);
    held = ShiftLfsr(lfsr, lastWrap);
    lfsr = ShiftLfsr(held, count - lastWrap);
  } else {
    lfsr = ShiftLfsr(lfsr, count);
  }
  counter = static_cast<uint8_t>((counter + count) & 15u);
}

uint8_t LfoDriver::NextValue(bool sampleAndHold, uint8_t stepIndex, int32_t rateNibble, uint32_t lfsr,
                             uint32_t held, uint8_t counter, uint8_t previousValue) const {
  // The lowest bit that changes as the step index counts up, reversed: over
  // 16 steps the extra step lands on exactly rate-nibble of them.
  const uint32_t k = stepIndex & 15u;
  const uint32_t ruler = (k + 1u) & ~k & 15u;
  const int32_t extra = (static_cast<uint32_t>(rateNibble) & Reverse4(ruler)) != 0 ? 1 : 0;
  if (!sampleAndHold) return static_cast<uint8_t>((previousValue - extra - 1) & 0xFF);

  const uint32_t x = mOwn != 0 ? lfsr : held;
  const bool advance = mOwn != 0 ? Reverse4(k) < kThreshold : ((counter & 8u) != 0 || extra != 0);
  if (!advance) return static_cast<uint8_t>((x >> 9) & 0xFFu);
  uint32_t x2 = x;
  for (int i = 0; i < 16; ++i) x2 = ShiftLfsr(x2);
  return static_cast<uint8_t>(((x >> 9) & 0xFCu) | ((x2 >> 9) & 3u));
}

uint8_t LfoDriver::PhaseOf(uint8_t value) const {
  // The driver's value counts down while the chip's position counts up.
  return SampleAndHold() ? value : static_cast<uint8_t>(255 - value);
}

void LfoDriver::Apply() {
  if (mSilent != 0 || mBank == nullptr) return;
  if (mSteps != nullptr) {
    mSteps[mStepCount++] = opz::LfoPhaseStep{mStepAt, mChipLfo, mAmPhase, mPmPhase};
    return;
  }
  const int32_t count = mBank->ActiveChipCount();
  for (int32_t i = 0; i < count; ++i) {
    if (mChipLfo == 0) {
      mBank->Chip(i).SetLfo1Phase(true, mAmPhase, mPmPhase);
    } else {
      mBank->Chip(i).SetLfo2Phase(true, mAmPhase, mPmPhase);
    }
  }
}

int32_t LfoDriver::RunAhead(int32_t length, opz::LfoPhaseStep* steps, uint32_t capacity, uint32_t& stepCount,
                           int32_t& last) {
  mSteps = steps;
  mStepCount = 0;
  int32_t done = 0;
  last = 0;
  // A piece stores at most two steps: the lookahead at its start, the step
  // at its end.
  while (done < length && mStepCount + 2 <= capacity) {
    mStepAt = static_cast<uint32_t>(done);
    const int32_t n = std::min(SubBlockLimit(), length - done);
    if (done + n == length) {
      last = n;
      done = length;
      break;
    }
    mStepAt = static_cast<uint32_t>(done + n);
    Advance(n);
    done += n;
  }
  stepCount = mStepCount;
  mSteps = nullptr;
  return done;
}

int32_t LfoDriver::SubBlockLimit() {
  const uint32_t period = 1u << StepShift();
  int32_t e = static_cast<int32_t>(period - (mSampleCounter & (period - 1u)));
  if (mLookaheadDone == 0 && e <= kLookaheadSamples) Lookahead();
  if (mLookaheadDone == 0) e -= kLookaheadSamples;
  return e;
}

void LfoDriver::Advance(int32_t length) {
  if (length <= 0) return;
  ClockRandom(mLfsr, mHeld, mCounter, static_cast<uint32_t>(length));
  const int32_t shift = StepShift();
  const uint32_t before = mSampleCounter;
  mSampleCounter += static_cast<uint32_t>(length);
  if ((before >> shift) != (mSampleCounter >> shift)) {
    Step();
  } else {
    mStepped = 0;
  }
}

void LfoDriver::Step() {
  mPreviousValue = mValue;
  mPreviousStepIndex = mStepIndex;
  mStepIndex = static_cast<uint8_t>((mStepIndex + 1) & 15);
  mRateNibble = CurrentRateNibble();
  mStepped = 1;
  mValue = NextValue(SampleAndHold(), mPreviousStepIndex, mRateNibble, mLfsr, mHeld, mCounter,
                     mPreviousValue);
  mLookaheadDone = 0;
  mAmPhase = mPmPhase = PhaseOf(mValue);
  Apply();
}

void LfoDriver::Lookahead() {
  const uint32_t period = 1u << StepShift();
  const uint32_t e = period - (mSampleCounter & (period - 1u));
  uint32_t lfsr = mLfsr;
  uint32_t held = mHeld;
  uint8_t counter = mCounter;
  ClockRandom(lfsr, held, counter, e);
  const uint8_t next =
      NextValue(SampleAndHold(), mStepIndex, CurrentRateNibble(), lfsr, held, counter, mValue);
  // Amplitude moves ahead of pitch; the PM phase changes at the step itself.
  mAmPhase = PhaseOf(next);
  Apply();
  mLookaheadDone = 1;
}

void LfoDriver::Restep() {
  if (mStepped != 0) {
    const bool sh = SampleAndHold();
    mValue = NextValue(sh, mPreviousStepIndex, sh ? CurrentRateNibble() : mRateNibble, mLfsr, mHeld,
                       mCounter, mPreviousValue);
    mStepped = 0;
  }
  mLookaheadDone = 0;
  mSampleCounter = mOwn != 0 ? 0u : static_cast<uint32_t>(mCounter & 7);
}

void LfoDriver::Restart() {
  mLookaheadDone = 0;
  mAmPhase = mPmPhase = PhaseOf(mValue);
  Apply();
}

void LfoDriver::KeySync() {
  if (mOwn != 0 || (mVoice != nullptr && (*mVoice)[kVpLfoWave] == 3)) return;
  mLookaheadDone = 0;
  mStepped = 0;
  mValue = 255;
  mAmPhase = mPmPhase = 0;
  Apply();
}

}  // namespace qrvn
